// All-or-nothing output files (POSIX): a temporary beside the final name,
// renamed over it when complete.
#include "tw_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tw_cleanup.h"

namespace {

enum NameKind { kNew, kRegular, kDirect };

constexpr int kMaxLinkHops = 40;
// Room kept for the temporary's own part of the name (".XXXXXXXX.tmp").
constexpr size_t kTempBaseMax = 200;

// Length of the folder part of a name, its last "/" included (0: none).
size_t folder_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Whether the folder of `path` is inside /proc: its links (/proc/self/fd/1,
// reached through /dev/stdout or /dev/fd/1) stand for open descriptors, not
// for names a file can be renamed over.
bool in_proc(const char* path) {
  char folder[PF_OUTPUT_NAME_MAX];
  const size_t n = folder_length(path);
  if (n == 0) {
    std::strcpy(folder, ".");
  } else {
    std::memcpy(folder, path, n);
    folder[n] = '\0';
  }
  char real[PATH_MAX];
  if (!::realpath(folder, real)) return false;
  return std::strncmp(real, "/proc/", 6) == 0 || std::strcmp(real, "/proc") == 0;
}

// Follows `path` through its symbolic links to the name that would get the
// data, and says what is there. -1 with errno for a folder, a loop or a
// name too long.
int resolve(const char* path, char* target, NameKind* kind, struct stat* st) {
  if (std::strlen(path) >= PF_OUTPUT_NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(target, path);
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (::lstat(target, st) != 0) {
      if (errno != ENOENT) return -1;
      *kind = kNew;  // a new name, or a link to a name not yet there
      return 0;
    }
    if (S_ISDIR(st->st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (!S_ISLNK(st->st_mode)) {
      *kind = S_ISREG(st->st_mode) && !in_proc(target) ? kRegular : kDirect;
      return 0;
    }
    if (in_proc(target)) {
      *kind = kDirect;
      return 0;
    }
    char link[PF_OUTPUT_NAME_MAX];
    const ssize_t len = ::readlink(target, link, sizeof link - 1);
    if (len < 0) return -1;
    link[len] = '\0';
    const size_t keep = link[0] == '/' ? 0 : folder_length(target);
    if (keep + static_cast<size_t>(len) >= PF_OUTPUT_NAME_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(target + keep, link, static_cast<size_t>(len) + 1);
  }
  errno = ELOOP;
  return -1;
}

// A part of a temporary's name that no other run is likely to choose.
unsigned long unique_number() {
  static unsigned long counter = 0;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long x = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(ts.tv_sec) << 20) ^
                    (static_cast<unsigned long>(::getpid()) << 8) ^ (++counter * 0x9E3779B97F4A7C15ul);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ul;
  x ^= x >> 32;
  return x;
}

// Creates the temporary beside out->target, listed for signal cleanup
// before a signal can see it; the descriptor, or -1.
int create_temporary(PF_OUTPUT* out) {
  const size_t folder = folder_length(out->target);
  size_t base = std::strlen(out->target) - folder;
  if (base > kTempBaseMax) base = kTempBaseMax;
  if (folder + base + 32 > PF_OUTPUT_NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(out->temp, out->target, folder + base);
    std::snprintf(out->temp + folder + base, 32, ".%08lx.tmp", unique_number() & 0xFFFFFFFFul);
    sigset_t saved;
    pf_cleanup_block(&saved);
    // 0666: the kernel takes the umask off, as for any new file.
    int fd = ::open(out->temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = errno;
    if (fd >= 0) out->slot = pf_cleanup_add(out->temp, PF_CLEANUP_FILE);
    pf_cleanup_unblock(&saved);
    if (fd >= 0) return fd;
    if (err != EEXIST) {
      errno = err;
      break;
    }
  }
  out->temp[0] = '\0';
  return -1;
}

int open_direct(const char* path, const struct stat& st) {
  // A FIFO is opened for writing only, so that the open waits for a reader
  // as for any writer; anything else read-write where it may be (the TIFF
  // writer reads back), else write-only.
  int fd = -1;
  if (!S_ISFIFO(st.st_mode)) fd = ::open(path, O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd < 0) fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  return fd;
}

void close_record(PF_OUTPUT* out, bool* ok) {
  if (out->stream) {
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) *ok = false;
    if (std::fclose(out->stream) != 0) *ok = false;
  } else if (out->fd >= 0) {
    if (::close(out->fd) != 0) *ok = false;
  }
  out->stream = nullptr;
  out->fd = -1;
}

// Renames a finished output into place; signals are held back by the
// caller, so the cleanup list and the folder agree at every moment.
int rename_into_place(PF_OUTPUT* out) {
  if (!out->direct) {
    if (::rename(out->temp, out->target) != 0) return -1;
    pf_cleanup_remove(out->slot);
    out->slot = -1;
    out->temp[0] = '\0';
  }
  out->state = 0;
  return 0;
}

}  // namespace

int pf_output_open(PF_OUTPUT* out, const char* path) {
  *out = PF_OUTPUT{};
  NameKind kind;
  struct stat st;
  if (!path || resolve(path, out->target, &kind, &st) != 0) return -1;
  if (kind == kDirect) {
    out->direct = 1;
    out->fd = open_direct(path, st);
    if (out->fd < 0) return -1;
    out->state = 1;
    return 0;
  }
  out->fd = create_temporary(out);
  if (out->fd < 0) return -1;
  out->state = 1;
  if (kind == kRegular) {
    // The replacement is the same file to its users: same mode, and the same
    // owner where we are allowed to give it (the mode after the owner, which
    // clears set-id bits).
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(out->fd, st.st_uid, st.st_gid) != 0) {
        // not ours to give: the new file stays ours, as any rewrite makes it
      }
    }
    if (::fchmod(out->fd, st.st_mode & 07777) != 0) {
      const int err = errno;
      pf_output_abort(out);
      errno = err;
      return -1;
    }
  }
  return 0;
}

FILE* pf_output_stream(PF_OUTPUT* out) {
  if (out->stream || out->state != 1 || out->fd < 0) return out->stream;
  const int access = ::fcntl(out->fd, F_GETFL) & O_ACCMODE;
  out->stream = ::fdopen(out->fd, access == O_RDWR ? "w+b" : "wb");
  return out->stream;
}

int pf_output_finish(PF_OUTPUT* out) {
  if (out->state == 2) return 0;
  if (out->state != 1) return -1;
  bool ok = true;
  close_record(out, &ok);
  if (!ok) {
    const int err = errno;
    pf_output_abort(out);
    errno = err;
    return -1;
  }
  out->state = 2;
  return 0;
}

int pf_output_commit(PF_OUTPUT* out) {
  PF_OUTPUT* one[] = {out};
  return pf_output_commit_all(one, 1);
}

int pf_output_commit_all(PF_OUTPUT* const outs[], int n) {
  bool ok = true;
  for (int i = 0; i < n; ++i)
    if (pf_output_finish(outs[i]) != 0) ok = false;
  int err = errno;
  if (ok) {
    sigset_t saved;
    pf_cleanup_block(&saved);
    for (int i = 0; i < n && ok; ++i) {
      if (rename_into_place(outs[i]) != 0) {
        err = errno;
        ok = false;
      }
    }
    pf_cleanup_unblock(&saved);
  }
  if (ok) return 0;
  for (int i = 0; i < n; ++i) pf_output_abort(outs[i]);
  errno = err;
  return -1;
}

void pf_output_abort(PF_OUTPUT* out) {
  if (out->state == 0) return;
  bool ignored = true;
  close_record(out, &ignored);
  if (!out->direct && out->temp[0]) ::unlink(out->temp);
  pf_cleanup_remove(out->slot);
  out->slot = -1;
  out->temp[0] = '\0';
  out->state = 0;
}
