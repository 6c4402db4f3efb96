// The standard-descriptor guard and the signal cleanup list (POSIX).
#include "tw_cleanup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One listed name. `kind` is written last when a slot is filled and first
// when it is emptied, always with the signals held back, so the handler
// never sees a half-written name.
struct Slot {
  volatile sig_atomic_t kind;  // 0: free, else a PF_CLEANUP_KIND
  char path[PF_CLEANUP_NAME_MAX];
};

Slot slots[PF_CLEANUP_SLOTS];
bool installed = false;
volatile sig_atomic_t child = 0;

void remove_listed(sig_atomic_t kind) {
  for (Slot& s : slots) {
    if (s.kind != kind) continue;
    if (kind == PF_CLEANUP_FILE) ::unlink(s.path);
    else ::rmdir(s.path);
  }
}

// Only async-signal-safe calls from here on.
void on_signal(int sig) {
  if (const pid_t c = child; c > 0) {
    ::kill(c, sig);
    while (::waitpid(c, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  remove_listed(PF_CLEANUP_FILE);
  remove_listed(PF_CLEANUP_FOLDER);  // a folder goes once its files are gone
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // pending until the signal is let through below
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::_exit(128 + sig);  // only if the default action did not end the program
}

}  // namespace

int pf_guard_std_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this one is the lowest free.
    int got = ::open("/dev/null", O_RDWR);
    if (got != fd) {
      if (got >= 0) ::close(got);
      return -1;
    }
  }
  return 0;
}

int pf_cleanup_install() {
  if (installed) return 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);  // one cleanup at a time
  for (int sig : kSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) return -1;
    if (old.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: keep it so
    if (::sigaction(sig, &sa, nullptr) != 0) return -1;
  }
  installed = true;
  return 0;
}

void pf_cleanup_set_child(long pid) {
  // Installed now, so that the child is passed the signal even when no
  // name was listed yet.
  if (pid > 0) pf_cleanup_install();
  child = static_cast<sig_atomic_t>(pid);
}

void pf_cleanup_block(sigset_t* saved) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, saved);
}

void pf_cleanup_unblock(const sigset_t* saved) { ::sigprocmask(SIG_SETMASK, saved, nullptr); }

int pf_cleanup_add(const char* path, PF_CLEANUP_KIND kind) {
  if (!path || pf_cleanup_install() != 0) return -1;
  const size_t n = std::strlen(path);
  if (n >= PF_CLEANUP_NAME_MAX) return -1;
  sigset_t saved;
  pf_cleanup_block(&saved);
  int found = -1;
  for (int i = 0; i < PF_CLEANUP_SLOTS; ++i) {
    if (slots[i].kind != 0) continue;
    std::memcpy(slots[i].path, path, n + 1);
    slots[i].kind = kind;
    found = i;
    break;
  }
  pf_cleanup_unblock(&saved);
  return found;
}

void pf_cleanup_remove(int slot) {
  if (slot < 0 || slot >= PF_CLEANUP_SLOTS) return;
  sigset_t saved;
  pf_cleanup_block(&saved);
  slots[slot].kind = 0;
  pf_cleanup_unblock(&saved);
}
