// Platform layer: files, environment, local time, child programs and the
// path rules. Nothing outside this folder calls the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- files (POSIX descriptors; -1 on failure) ----
int pf_open_read(const char* path);          // read-only
int pf_open_rw(const char* path);            // read-write, existing file
int pf_create(const char* path);             // create or truncate, then read-write
int pf_create_exclusive(const char* path);   // new file only, never through a link
long pf_read(int fd, void* buf, size_t n);   // bytes read (short at end of file), -1 on error
long pf_write(int fd, const void* buf, size_t n);  // bytes written, -1 on error
int64_t pf_seek(int fd, int64_t offset, int whence);  // new position, -1 on error
int64_t pf_tell(int fd);
int pf_close(int fd);
int pf_rename(const char* from, const char* to);     // 0 or -1
int pf_remove(const char* path);                     // 0 or -1
int pf_exists(const char* path);                     // 1 when the name exists
int64_t pf_file_size(const char* path);              // -1 when it cannot be read
int pf_same_file(const char* a, const char* b);      // 1 when both names reach one existing file
int pf_is_regular_file(const char* path);            // 1 for an existing plain file (not a device, folder...)
int pf_is_terminal(int fd);                          // 1 when the descriptor is a terminal
// Buffered streams; mode as for fopen ("rb", "wb", "w", "r").  Text mode
// does no translation here: callers write "\r\n" themselves.
FILE* pf_fopen(const char* path, const char* mode);
// Creates a new file exclusively (no existing name or link is reused) in
// `dir` (may be empty: the current folder), named stem + a part unique to
// this run + ext; the name is stored in `out`. Returns the open stream.
FILE* pf_create_unique(const char* dir, const char* stem, const char* ext, char* out, size_t outsz);

// What a file is, for a program that replaces it by a new version.
struct PF_FILE_INFO {
  uint32_t mode;  // permission bits (07777)
  uint32_t uid, gid;
  int64_t size;
};
// Opens an existing file for reading only when it is a plain file (never
// waiting on a FIFO or a device), and describes it. The descriptor, or -1
// when it cannot be opened, or PF_NOT_REGULAR when it is no plain file.
constexpr int PF_NOT_REGULAR = -2;
int pf_open_regular(const char* path, PF_FILE_INFO* info);
// Gives the open file the owner and group of `info` where this process may
// set them, then its mode. 0, or -1 when the mode could not be set.
int pf_apply_file_info(int fd, const PF_FILE_INFO* info);
// Keeps the file `name` also as `backup`, which must not exist yet: a hard
// link, so that `name` still holds the file (PF_KEPT_LINKED), or, where the
// file system has no links, a rename (PF_KEPT_RENAMED: only `backup` holds
// it now). -1 when neither was possible (an existing `backup` included).
constexpr int PF_KEPT_LINKED = 1;
constexpr int PF_KEPT_RENAMED = 2;
int pf_keep_as(const char* name, const char* backup);
// A second name for the file `path` in its own folder: stem + a part unique
// to this run + ext, as a hard link, else as a symbolic link to the file's
// last component. The name is stored in `out`; 0 or -1.
int pf_make_alias(const char* path, const char* stem, const char* ext, char* out, size_t outsz);
// The name that holds the file `path` reaches: `path` itself, or, for a
// symbolic link, the full name of the file at the end of its links. -1 when
// a link leads nowhere or the name does not fit.
int pf_follow_links(const char* path, char* out, size_t outsz);
// The folder of `path` (its text up to the last separator, "." when it has
// none) into `out`; -1 when it does not fit.
int pf_folder_of(char* out, size_t outsz, const char* path);

// ---- folders ----
// Whether a folder may hold this program's temporary folder: 1 when no
// other user can rename what is in it (only its owner, this user or root,
// may write it, or it has the sticky bit), 0 when others may, -1 when it is
// no folder.
int pf_temp_folder_is_private(const char* dir);
// Creates a new folder with mode 0700 in `parent`: stem + a unique part.
// The path is stored in `out`; 0 or -1.
int pf_make_private_folder(const char* parent, const char* stem, char* out, size_t outsz);
int pf_remove_folder(const char* path);  // an empty folder; 0 or -1
// The folder for temporary files: TMP, else TMPDIR, else /tmp (a variable
// set to nothing names no folder).
const char* pf_temp_dir();
// Bytes the files of `dir` may still grow by: what its file system has
// free for this user. -1 when it cannot be told.
int64_t pf_free_space(const char* dir);

// ---- environment and time ----
const char* pf_getenv(const char* name);  // null when unset
struct PF_TIME {
  int year, month, day, hour, minute, second;
};
void pf_localtime(PF_TIME* t);

// ---- child programs ----
// Starts argv[0] through PATH with the argument vector (no shell), standard
// output to the null device when stdout_to_null is set, and waits for it.
// Returns its exit status (0..255), PF_RUN_SIGNALLED when a signal ended it
// (a crash is no status), or -1 when it could not be started.
constexpr int PF_RUN_SIGNALLED = -2;
int pf_run(const char* const argv[], int stdout_to_null);

// ---- path rules ----
int pf_is_separator(char c);                  // '/' or '\\'
const char* pf_last_component(const char* path);
// The last '.' of the last path component, or null.
const char* pf_last_dot(const char* path);
// A name has an extension when the last '.' of its last component is
// followed by a character.
int pf_has_extension(const char* path);
// Copies `path` into out (at most outsz bytes with the NUL); returns -1
// when it does not fit.
int pf_copy(char* out, size_t outsz, const char* path);
// out = path + ext; -1 when it does not fit.
int pf_append(char* out, size_t outsz, const char* path, const char* ext);
// out = path cut at the last '.' of its last component (whole path when
// none) + ext; -1 when it does not fit.
int pf_replace_extension(char* out, size_t outsz, const char* path, const char* ext);
// For a name to which a program adds the upper-case extension `ext_upper`
// (for example ".TIF"): out = path + ext_upper when that file exists, else
// path + the lower-case extension when that exists, else path as typed when
// that exists, else path + ext_upper. -1 when a name does not fit.
int pf_resolve_added_extension(char* out, size_t outsz, const char* path, const char* ext_upper);
// For a side file: out = base + ext_upper when it exists, else base + the
// lower-case extension when it exists, else base + ext_upper.
int pf_resolve_side_file(char* out, size_t outsz, const char* base, const char* ext_upper);
