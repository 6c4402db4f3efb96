// POSIX implementation of the platform layer.
#include "tw_platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tw_cleanup.h"

// Wraps POSIX calls for descriptors, file replacement, folders, child programs and path text,
// reporting failure through return values and printing nothing. Opens go through one retrying
// helper, except the plain-file open, which has its own loop, and the C library streams. The
// naming functions build their text with the path rules at the end, which check the space first
// and treat both slashes as separators. Running a child shares state with the signal cleanup
// module: the child's number is set and cleared only while signals are blocked.
extern char** environ;

namespace {

// open(2), tried again when a signal interrupts it; -1 for any failure.
int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // Close-on-exec keeps these descriptors out of the programs that pf_run starts.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

}  // namespace

int pf_open_read(const char* path) { return open_retrying(path, O_RDONLY, 0); }

int pf_open_rw(const char* path) { return open_retrying(path, O_RDWR, 0); }

int pf_create(const char* path) { return open_retrying(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }

int pf_create_exclusive(const char* path) {
  // With O_CREAT, O_EXCL makes an existing name fail with EEXIST, which pf_create_unique relies on
  // to try another name. The mode lets only the owner read and write the new file.
  return open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

long pf_read(int fd, void* buf, size_t n) {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  // One read may deliver less than asked, as a pipe does, so the loop goes on until n bytes, end
  // of file or an error.
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are not thrown away: an error after 100 of 500 bytes returns 100, and
      // -1 comes back only when nothing was read.
      return done ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long pf_write(int fd, const void* buf, size_t n) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::write(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were written, such as a full disk, shows only as a short count.
      // A caller must compare the result with n, not just test for -1.
      return done ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

int64_t pf_seek(int fd, int64_t offset, int whence) {
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t pf_tell(int fd) { return pf_seek(fd, 0, SEEK_CUR); }

// The close is not repeated after EINTR: on Linux the number is already free by then, and a second
// close could hit a file opened since.
int pf_close(int fd) { return fd < 0 ? -1 : (::close(fd) == 0 ? 0 : -1); }

int pf_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

int pf_remove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

int pf_exists(const char* path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link that leads nowhere still counts as
  // existing.
  return ::lstat(path, &st) == 0 ? 1 : 0;
}

int64_t pf_file_size(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int pf_is_regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int pf_is_terminal(int fd) { return ::isatty(fd) == 1; }

int pf_same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return 0;
  // An inode number is unique only within its file system, so the device must match too.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FILE* pf_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

FILE* pf_create_unique(const char* dir, const char* stem, const char* ext, char* out, size_t outsz) {
  // Kept between calls, so a later call in this process goes on to fresh numbers instead of trying
  // the earlier names again.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ++counter;
    int n = std::snprintf(out, outsz, "%s%s%ld_%u%s", dir ? dir : "", stem,
                          static_cast<long>(::getpid()), counter, ext);
    // snprintf returns the length without the NUL, so a result equal to outsz was already cut
    // short; a cut name must not be created.
    if (n < 0 || static_cast<size_t>(n) >= outsz) {
      if (outsz) out[0] = '\0';
      return nullptr;
    }
    int fd = pf_create_exclusive(out);
    if (fd >= 0) {
      FILE* f = ::fdopen(fd, "w+b");
      if (!f) {
        ::close(fd);
        ::unlink(out);
        out[0] = '\0';
      }
      return f;
    }
    // Only a taken name is worth another number; a missing folder or a denied permission would
    // fail the same way each time.
    if (errno != EEXIST) break;
  }
  if (outsz) out[0] = '\0';
  return nullptr;
}

int pf_open_regular(const char* path, PF_FILE_INFO* info) {
  // The name is looked at before it is opened, so that a FIFO or a device
  // is never opened at all; the open descriptor is checked again in case
  // the name changed in between.
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return PF_NOT_REGULAR;
  int fd;
  do {
    // If the name has become a FIFO since the stat, O_NONBLOCK keeps this open from waiting for a
    // writer; O_NOCTTY keeps a terminal from becoming the controlling one.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return PF_NOT_REGULAR;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (info) {
    // The mask drops the file type: 0100644 becomes 0644.
    info->mode = static_cast<uint32_t>(st.st_mode & 07777);
    info->uid = static_cast<uint32_t>(st.st_uid);
    info->gid = static_cast<uint32_t>(st.st_gid);
    info->size = static_cast<int64_t>(st.st_size);
  }
  return fd;
}

int pf_apply_file_info(int fd, const PF_FILE_INFO* info) {
  // The owner first: a change of owner may clear the set-id bits, which
  // the mode then sets again where they are allowed. A process that may
  // not give the file away keeps it as its own.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_uid != info->uid || st.st_gid != info->gid)) {
    // An owner of -1 means unchanged, so the second try sets the group alone. Its failure is
    // ignored, as the result of this function tells only about the mode.
    if (::fchown(fd, info->uid, info->gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), info->gid);
  }
  return ::fchmod(fd, static_cast<mode_t>(info->mode)) == 0 ? 0 : -1;
}

int pf_keep_as(const char* name, const char* backup) {
  if (::link(name, backup) == 0) return PF_KEPT_LINKED;
  if (errno == EEXIST) return -1;
  // No hard links here (a file system without them, or a file we may not
  // link): the name itself moves, never over an existing backup.
  if (::renameat2(AT_FDCWD, name, AT_FDCWD, backup, RENAME_NOREPLACE) == 0) return PF_KEPT_RENAMED;
  // Only these two errors, from a file system or kernel without the no-replace flag, lead on to
  // the plain rename; an existing backup ends here with EEXIST.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::lstat(backup, &st) == 0) return -1;
  return ::rename(name, backup) == 0 ? PF_KEPT_RENAMED : -1;
}

int pf_follow_links(const char* path, char* out, size_t outsz) {
  struct stat st;
  // Only a link as the last component is resolved. A name that does not exist yet is copied as it
  // stands, so the name of a new file works too.
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!::realpath(path, real)) return -1;
    return pf_copy(out, outsz, real);
  }
  return pf_copy(out, outsz, path);
}

int pf_folder_of(char* out, size_t outsz, const char* path) {
  const char* last = pf_last_component(path);
  if (last == path) return pf_copy(out, outsz, ".");
  // The separator itself is left out: for "a/b.tif" the last component starts at 2, which gives
  // length 1 and "a". For "/b.tif" the length would be 0, so the slash is kept.
  size_t n = static_cast<size_t>(last - path) - 1;
  if (n == 0) n = 1;  // the root folder
  if (n + 1 > outsz) return -1;
  std::memcpy(out, path, n);
  out[n] = '\0';
  return 0;
}

int pf_make_alias(const char* path, const char* stem, const char* ext, char* out, size_t outsz) {
  static unsigned counter = 0;
  char dir[4096];
  if (pf_folder_of(dir, sizeof dir, path) < 0) return -1;
  bool hard = true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ++counter;
    int n = std::snprintf(out, outsz, "%s/%s%ld_%u%s", dir, stem, static_cast<long>(::getpid()), counter, ext);
    if (n < 0 || static_cast<size_t>(n) >= outsz) break;
    if (hard && ::link(path, out) == 0) return 0;
    // A taken name keeps hard links in use for the next number. Another error gives them up for
    // good, and the symbolic link is tried at once with the same name.
    if (hard && errno != EEXIST) hard = false;
    // The link text is relative to the folder that holds the link, and the alias lies beside the
    // file, so the last component alone reaches it.
    if (!hard && ::symlink(pf_last_component(path), out) == 0) return 0;
    if (errno != EEXIST) break;
  }
  if (outsz) out[0] = '\0';
  return -1;
}

int pf_temp_folder_is_private(const char* dir) {
  struct stat st;
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  // The owner of a folder may rename anything in it, sticky or not.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return 0;
  // Mode 01777 passes because the sticky bit stops users from renaming each other's entries; 0777
  // gives 0.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return 0;
  return 1;
}

int pf_make_private_folder(const char* parent, const char* stem, char* out, size_t outsz) {
  size_t n = std::strlen(parent);
  const char* sep = (n > 0 && parent[n - 1] == '/') ? "" : "/";
  // mkdtemp replaces the six X in place, so they must end the string, and out holds the real name
  // only after that call.
  int w = std::snprintf(out, outsz, "%s%s%sXXXXXX", parent, sep, stem);
  if (w < 0 || static_cast<size_t>(w) >= outsz) {
    if (outsz) out[0] = '\0';
    return -1;
  }
  if (!::mkdtemp(out)) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int pf_remove_folder(const char* path) { return ::rmdir(path) == 0 ? 0 : -1; }

const char* pf_getenv(const char* name) { return std::getenv(name); }

const char* pf_temp_dir() {
  for (const char* var : {"TMP", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "/tmp";
}

int64_t pf_free_space(const char* dir) {
  struct statvfs fs;
  if (::statvfs(dir && *dir ? dir : ".", &fs) != 0) return -1;
  // f_bavail leaves out the blocks reserved for root, and is counted in units of f_frsize, not
  // f_bsize.
  const uint64_t bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

void pf_localtime(PF_TIME* t) {
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  ::localtime_r(&now, &tmv);
  // The C library counts years from 1900 and months from 0, so 124 and 0 become January 2024.
  t->year = tmv.tm_year + 1900;
  t->month = tmv.tm_mon + 1;
  t->day = tmv.tm_mday;
  t->hour = tmv.tm_hour;
  t->minute = tmv.tm_min;
  t->second = tmv.tm_sec;
}

int pf_run(const char* const argv[], int stdout_to_null) {
  if (!argv || !argv[0]) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_to_null) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Text still waiting in our streams is written first, so that it comes before the child's own
  // output.
  std::fflush(nullptr);
  // The child is known to the signal handler from the moment it exists; it
  // starts with the signal mask we had before.
  sigset_t saved;
  pf_cleanup_block(&saved);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &saved);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) pf_cleanup_set_child(pid);
  pf_cleanup_unblock(&saved);
  if (rc != 0) return -1;
  // Waited for without reaping it, so that its number cannot be given to
  // another process while the handler may still pass it a signal.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  pf_cleanup_block(&saved);
  // The number is cleared before the waitpid below releases it, with signals blocked across both
  // steps; the other order would leave a number on record that may already belong to another
  // process.
  pf_cleanup_set_child(0);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pf_cleanup_unblock(&saved);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return PF_RUN_SIGNALLED;
  return -1;
}

int pf_is_separator(char c) { return c == '/' || c == '\\'; }

// Points into path itself, so callers can subtract the two. A path ending in a separator gives an
// empty string, not null.
const char* pf_last_component(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (pf_is_separator(*p)) last = p + 1;
  return last;
}

// Searching from the last component keeps a dot in a folder name out: "v1.2/scan" has none.
const char* pf_last_dot(const char* path) { return std::strrchr(pf_last_component(path), '.'); }

int pf_has_extension(const char* path) {
  const char* dot = pf_last_dot(path);
  return dot && dot[1] != '\0';
}

int pf_copy(char* out, size_t outsz, const char* path) {
  size_t n = std::strlen(path);
  if (n + 1 > outsz) return -1;
  std::memcpy(out, path, n + 1);
  return 0;
}

int pf_append(char* out, size_t outsz, const char* path, const char* ext) {
  size_t a = std::strlen(path), b = std::strlen(ext);
  if (a + b + 1 > outsz) return -1;
  // memmove allows out and path to be the same buffer, for extending a name in place; ext must lie
  // outside it.
  std::memmove(out, path, a);
  std::memcpy(out + a, ext, b + 1);
  return 0;
}

int pf_replace_extension(char* out, size_t outsz, const char* path, const char* ext) {
  const char* dot = pf_last_dot(path);
  // For "a.b/pic.raw" and ".TIF" the cut falls at 7, which gives "a.b/pic.TIF".
  size_t a = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  size_t b = std::strlen(ext);
  if (a + b + 1 > outsz) return -1;
  std::memmove(out, path, a);
  std::memcpy(out + a, ext, b + 1);
  return 0;
}

static void lower_ascii(char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// For "scan" and ".TIF" the order is scan.TIF, scan.tif, scan, then scan.TIF again as the name to
// report or create. Each try overwrites out, so path must not lie in it.
int pf_resolve_added_extension(char* out, size_t outsz, const char* path, const char* ext_upper) {
  // Room for 31 characters and the NUL; a longer extension fails before out is touched.
  char lower[32];
  if (pf_copy(lower, sizeof lower, ext_upper) < 0) return -1;
  lower_ascii(lower);
  if (pf_append(out, outsz, path, ext_upper) < 0) return -1;
  if (pf_exists(out)) return 0;
  if (pf_append(out, outsz, path, lower) < 0) return -1;
  if (pf_exists(out)) return 0;
  if (pf_exists(path)) return pf_copy(out, outsz, path);
  return pf_append(out, outsz, path, ext_upper);
}

int pf_resolve_side_file(char* out, size_t outsz, const char* base, const char* ext_upper) {
  char lower[32];
  if (pf_copy(lower, sizeof lower, ext_upper) < 0) return -1;
  lower_ascii(lower);
  if (pf_append(out, outsz, base, ext_upper) < 0) return -1;
  if (pf_exists(out)) return 0;
  if (pf_append(out, outsz, base, lower) < 0) return -1;
  if (pf_exists(out)) return 0;
  // out holds the lower-case try by now, so the upper-case name is built again.
  return pf_append(out, outsz, base, ext_upper);
}
