// All-or-nothing output files: a file appears under its final name only
// when it was written completely; a failure (a full disk, a read error, a
// signal) leaves any earlier file of that name exactly as it was and
// nothing else behind.
//
// How to use it:
//   PF_OUTPUT out;
//   if (pf_output_open(&out, name) < 0) { message; nothing was created }
//   write through out.fd, or through the stream pf_output_stream(&out)
//   on success: if (pf_output_commit(&out) < 0) { message; as after a failure }
//   on failure: pf_output_abort(&out);
// Two files that must appear together (an image and its side file): open
// both, write both, then pf_output_commit_all({&a, &b}, 2): both are closed
// without error before either is renamed into place.
//
// What open does with the name:
//   - new name, or an existing plain file: the data goes to a new temporary
//     file created exclusively beside it (beside the link's target when the
//     name is a symbolic link), listed for removal on INT/TERM/HUP, and
//     commit renames it over the name (over the link's target, so the link
//     stays a link). A new file gets the usual mode (0666 less the umask);
//     a replaced file keeps its mode (and its owner, where we may set it).
//   - an existing file that is not a plain file (a device such as
//     /dev/null, a FIFO, /dev/stdout): written in place, never unlinked.
//   - a folder: open fails (EISDIR).
// Commit does not fsync: a crash of the whole machine may still lose the
// new file, but never leaves a half-written one under the final name of a
// completed run. Every call may be repeated: abort after commit or after a
// failed commit does nothing, and abort of a record never opened is fine.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t PF_OUTPUT_NAME_MAX = 4096;

struct PF_OUTPUT {
  int fd = -1;              // the descriptor (read-write), -1 once closed
  FILE* stream = nullptr;   // the stream of pf_output_stream; owns fd
  int direct = 0;           // 1: written in place (not a plain file)
  int state = 0;            // 0 idle, 1 open, 2 closed without error
  int slot = -1;            // signal cleanup slot of the temporary
  char target[PF_OUTPUT_NAME_MAX] = {};  // the name that gets the data
  char temp[PF_OUTPUT_NAME_MAX] = {};    // the temporary; empty when direct
};

// Opens an output for `path`; 0, or -1 (errno set; nothing created).
int pf_output_open(PF_OUTPUT* out, const char* path);
// A fully buffered stream on the output's descriptor, made on the first
// call; commit and abort close it. Null when it cannot be made.
FILE* pf_output_stream(PF_OUTPUT* out);
// Flushes and closes the output, checking every step; 0, or -1 (the record
// is then aborted). Commit calls it when it was not called before.
int pf_output_finish(PF_OUTPUT* out);
// Finishes the output and renames it over its name; 0, or -1 after the
// output was aborted.
int pf_output_commit(PF_OUTPUT* out);
// Finishes every output; only when all of them closed without error are
// they renamed into place (with the signals held back meanwhile). On a
// failure the outputs not yet renamed are aborted; -1.
int pf_output_commit_all(PF_OUTPUT* const outs[], int n);
// Closes the output and removes its temporary; a direct output is only
// closed.
void pf_output_abort(PF_OUTPUT* out);
