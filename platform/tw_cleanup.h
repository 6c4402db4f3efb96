// Start-up guard of the standard descriptors, and the names removed when
// the program is stopped by SIGINT, SIGTERM or SIGHUP.
//
// How to use it:
//   int main(...) {
//     if (pf_guard_std_fds() < 0) return 2;  // first, before anything opens a file
//     ...
//     int slot = pf_cleanup_add(tempName, PF_CLEANUP_FILE);  // right after creating it
//     ...                                                    // (block the signals around
//     pf_cleanup_remove(slot);                               //  both, see below)
//   }
// The first pf_cleanup_add installs the handlers (pf_cleanup_install does it
// explicitly). On a signal the handler unlinks every listed file, then
// removes every listed folder (rmdir: only once it is empty), then ends the
// program by the same signal with its default action, so the parent sees
// the usual status (128 + n). A signal that was ignored when the program
// started (nohup, a background job) stays ignored.
//
// To make "create, then list" a single step for the handler, do both between
// pf_cleanup_block and pf_cleanup_unblock: a signal that comes meanwhile is
// handled after the name is listed. The list is a fixed array: adding and
// removing never allocate, and a signal that arrives during an edit waits
// until the edit is done.
#pragma once

#include <csignal>
#include <cstddef>

enum PF_CLEANUP_KIND { PF_CLEANUP_FILE = 1, PF_CLEANUP_FOLDER = 2 };

// Room in the list, and for each name (with its NUL).
constexpr int PF_CLEANUP_SLOTS = 32;
constexpr size_t PF_CLEANUP_NAME_MAX = 4096;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later lands on a standard descriptor (where
// console text would be written into it). 0, or -1 when one could not be
// opened (the program should then stop with status 2 before writing).
int pf_guard_std_fds();

// Installs the INT/TERM/HUP handlers; later calls do nothing. 0 or -1.
int pf_cleanup_install();

// Lists a name to remove on a signal; returns its slot (>= 0), or -1 when
// the list is full or the name too long (the name is then not protected).
int pf_cleanup_add(const char* path, PF_CLEANUP_KIND kind);
// Takes a slot off the list (a negative slot is ignored).
void pf_cleanup_remove(int slot);

// The child program being waited for (0: none). On a signal the handler
// first passes the signal on to it and waits until it has ended, so that
// the child has removed its own temporary files, and writes no more into
// ours, before the listed names are removed. pf_run keeps it.
void pf_cleanup_set_child(long pid);

// Holds back INT, TERM and HUP until the matching unblock (which restores
// the mask saved in *saved). Nested use is fine with separate masks.
void pf_cleanup_block(sigset_t* saved);
void pf_cleanup_unblock(const sigset_t* saved);
