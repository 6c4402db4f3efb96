#include "fuzz_common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <filesystem>
#include <system_error>

#include "tw_platform.h"

namespace fuzzenv {
namespace {

std::string workFolder;

}  // namespace

void init() {
  if (!workFolder.empty()) return;
  // A name unique to this process: an exclusively created marker file in
  // the system's temporary folder gives the stem of the folder.
  std::error_code ec;
  std::string tmp = std::filesystem::temp_directory_path(ec).string();
  if (ec || tmp.empty()) tmp = "/tmp";
  if (tmp.back() != '/') tmp += '/';
  char marker[512];
  FILE* f = pf_create_unique(tmp.c_str(), "twfuzz", ".lck", marker, sizeof marker);
  if (!f) {
    std::fprintf(stderr, "fuzz: cannot create a work file in %s\n", tmp.c_str());
    std::abort();
  }
  std::fclose(f);
  workFolder = std::string(marker) + ".d/";
  std::filesystem::create_directory(workFolder, ec);
  if (ec) {
    std::fprintf(stderr, "fuzz: cannot create %s\n", workFolder.c_str());
    std::abort();
  }
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(workFolder, e);
    std::string m = workFolder.substr(0, workFolder.size() - 3);
    std::filesystem::remove(m, e);
  });
  // A few bytes can declare a strip of gigabytes, whose spill file (and
  // the trial write that checks the disk can take it) is the library's
  // design, not a fault: writes past 256 MiB fail here (EFBIG), as on a
  // full disk, so that such an input ends quickly through the library's
  // own failure path. (Run the targets with -handle_xfsz=0, or libFuzzer
  // takes the signal for a finding.)
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit fsize = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_FSIZE, &fsize);
  setenv("TIFF_TEMP", workFolder.c_str(), 1);
  setenv("TMP", workFolder.c_str(), 1);
  setenv("TAGWORK_CHARSET", "SJIS", 1);
  // The programs' report lines are of no interest here; library messages
  // go to the standard error stream and are silenced by -close_fd_mask.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

const std::string& folder() { return workFolder; }

std::string put(const char* name, const uint8_t* data, size_t size) {
  std::string path = workFolder + name;
  FILE* f = pf_fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

void drop(const char* name) { pf_remove((workFolder + name).c_str()); }

void expect_only(const char* const* keep) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(workFolder, ec)) {
    std::string n = entry.path().filename().string();
    bool listed = false;
    for (const char* const* k = keep; *k; ++k) listed = listed || n == *k;
    if (!listed) {
      std::fprintf(stderr, "fuzz: left behind in the work folder: %s\n", n.c_str());
      std::abort();
    }
  }
}

}  // namespace fuzzenv
