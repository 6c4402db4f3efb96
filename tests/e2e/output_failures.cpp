// Outputs are all or nothing, end to end: every program that writes a file,
// failing in each way a real run fails (a full disk, an input that ends
// part-way, a SIGTERM in the middle), leaves its folder exactly as it was:
// an earlier file of the output's name byte for byte, a link still a link,
// a device still a device, no temporary beside the output or in TMP. And
// the runs that must still work: closed standard descriptors, report modes
// that lose their standard output, the wildcard names refused before
// anything is written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "rawtotag_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"

extern char** environ;

using namespace twtest;

namespace {

// ---- running a program under the conditions of a failure ----

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::string tmp;              // TIFF_TEMP, TMP and TMPDIR
  long fileLimit = 0;           // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0: none
  std::vector<int> closed;      // standard descriptors closed at start
  std::string stdoutPath = "/dev/null";
  std::function<bool()> termWhen;  // traced: SIGTERM at the first system call where it holds
};

Launch plain(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const std::string& tmp) {
  Launch l;
  l.program = program;
  l.args = args;
  l.cwd = cwd;
  l.tmp = tmp;
  return l;
}

constexpr int kNoTrace = 121;     // the child could not be traced
constexpr int kFinishedFirst = -2;  // the program ended before termWhen held

int launch(const Launch& l) {
  std::vector<std::string> argStrings{binPath(l.program)};
  argStrings.insert(argStrings.end(), l.args.begin(), l.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::vector<std::string> set = {"TAGWORK_CHARSET=SJIS", "TIFF_TEMP=" + l.tmp, "TMP=" + l.tmp,
                                        "TMPDIR=" + l.tmp};
  std::vector<std::string> envStrings = set;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    bool replaced = false;
    for (const std::string& v : set) replaced = replaced || s.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    if (!replaced) envStrings.push_back(s);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const bool traced = static_cast<bool>(l.termWhen);

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) ::_exit(120);
    const int in = ::open("/dev/null", O_RDONLY), out = ::open(l.stdoutPath.c_str(), O_WRONLY),
              err = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd : {in, out, err})
      if (fd > 2) ::close(fd);
    for (int fd : l.closed) ::close(fd);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.fileLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {static_cast<rlim_t>(l.fileLimit), static_cast<rlim_t>(l.fileLimit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (traced) {
    ::waitpid(pid, &status, 0);  // stopped at the exec, or ended
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    long deliver = 0;
    for (;;) {
      ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver));
      deliver = 0;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status) || WIFSIGNALED(status)) return kFinishedFirst;
      if (!WIFSTOPPED(status)) continue;
      if (status >> 16) continue;  // an event (a later exec): nothing to deliver
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        deliver = WSTOPSIG(status);  // a signal of its own: pass it on
        continue;
      }
      if (l.termWhen()) break;
    }
    ::kill(pid, SIGTERM);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- what a folder holds ----

// Kind, mode and content (size and hash of a file, target of a link).
using Entry = std::tuple<char, unsigned, std::string>;
using Snapshot = std::map<std::string, Entry>;

std::string digest(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return std::to_string(b.size()) + ":" + std::to_string(h);
}

void snap(const std::string& root, const std::string& rel, Snapshot& out) {
  DIR* d = ::opendir((root + rel).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string name = rel + "/" + n, path = root + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const unsigned mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      out[name] = Entry{'d', mode, ""};
      snap(root, name, out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t k = ::readlink(path.c_str(), target, sizeof target);
      out[name] = Entry{'l', 0, std::string(target, k > 0 ? static_cast<size_t>(k) : 0)};
    } else if (S_ISREG(st.st_mode)) {
      out[name] = Entry{'f', mode, digest(readFile(path))};
    } else {
      out[name] = Entry{S_ISCHR(st.st_mode) ? 'c' : 'o', mode, ""};
    }
  }
  ::closedir(d);
}

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  snap(root, "", s);
  return s;
}

// A file that was not there before holds at least `bytes`: a temporary
// output part-way through its conversion.
bool newFileHolds(const std::string& root, const Snapshot& before, off_t bytes) {
  for (const std::string rel : {"", "/real"}) {
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) continue;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
      const std::string name = rel + "/" + e->d_name;
      struct stat st;
      if (before.count(name) || ::lstat((root + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_size >= bytes) found = true;
    }
    ::closedir(d);
    if (found) return true;
  }
  return false;
}

// ---- the programs that write files ----

Bytes bilevelTiff(uint16_t w, uint16_t h, bool cut) {
  Bytes strip(static_cast<size_t>(w / 8) * h);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
  // The directory first, so that a file cut short loses rows, not its tags.
  TiffBuilder t = simpleImage(w, h, 1, 1, 0, strip);
  t.ifdAtHead(true).truncate(cut ? strip.size() / 2 : 0);
  return t.build();
}

Bytes greyTiff(bool cut) {
  TiffBuilder t = simpleImage(4, 2, 8, 1, 1, {0, 40, 80, 120, 160, 200, 240, 255});
  return t.ifdAtHead(true).truncate(cut ? 4 : 0).build();
}

void rawInput(const std::string& dir, bool cut) {
  Bytes q0 = rgbPattern(512, 512, 3);
  if (cut) q0.resize(q0.size() / 2);
  writeFile(dir + "/in.Q0", q0);
  writeText(dir + "/in.FAL", falText(512, 512));
}

// A palette image: in the default layout its colour map is the last thing
// written, at the close.
void paletteInput(const std::string& dir, bool cut) {
  Bytes palette(768), pixels(256 * 256);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 5 + 1);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
  if (cut) pixels.resize(pixels.size() / 2);
  writeFile(dir + "/in.DJP", djpFile(256, 256, 0, palette, pixels));
}

struct Job {
  const char* name;
  const char* program;
  std::vector<std::string> args;     // "@" stands for the output's name
  std::vector<std::string> outputs;  // what a run writes, the named one first
  bool large;                        // big enough to be stopped part-way
  std::function<void(const std::string& dir, bool cut)> inputs;
  bool tiff;  // the output is a TIFF (DateTime differs between runs)
};

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = {
      {"tagtoraw", "tagtoraw", {"in.tif", "@"}, {"out.Q0", "out.FAL"}, true,
       [](const std::string& d, bool cut) { writeFile(d + "/in.tif", bilevelTiff(2048, 512, cut)); }, false},
      // A Q0 smaller than its side file: a size limit fails the side file alone.
      {"tagtoraw_small", "tagtoraw", {"in.tif", "@"}, {"out.Q0", "out.FAL"}, false,
       [](const std::string& d, bool cut) { writeFile(d + "/in.tif", greyTiff(cut)); }, false},
      {"rawtotag_tail", "rawtotag", {"in.Q0", "@"}, {"out.tif"}, true, rawInput, true},
      {"rawtotag_head", "rawtotag", {"-I1", "in.Q0", "@"}, {"out.tif"}, true, rawInput, true},
      {"rawtotag_palette", "rawtotag", {"-CP", "in.DJP", "@"}, {"out.tif"}, false, paletteInput, true},
      {"roz_arid", "roz_arid", {"DJ505JC", "in.tif", "@"}, {"out.djp"}, true,
       [](const std::string& d, bool cut) { writeFile(d + "/in.tif", bilevelTiff(2048, 512, cut)); }, false},
  };
  return all;
}

std::vector<std::string> argsFor(const Job& j, const std::string& output) {
  std::vector<std::string> a = j.args;
  for (auto& s : a)
    if (s == "@") s = output;
  return a;
}

// The outputs of a normal run, DateTime masked.
std::vector<Bytes> reference(const Job& j) {
  TempDir dir, tmp;
  j.inputs(dir.path(), false);
  const int status = launch(plain(j.program, argsFor(j, j.outputs[0]), dir.path(), tmp.path()));
  EXPECT_EQ(status, 0) << j.name;
  std::vector<Bytes> out;
  for (const auto& name : j.outputs) {
    out.push_back(readFile(dir / name));
    if (j.tiff) maskDateTime(out.back());
  }
  return out;
}

uint32_t ifdOffsetOf(const Bytes& tiff) {
  if (tiff.size() < 8) return 0;
  if (tiff[0] == 'M')
    return static_cast<uint32_t>(tiff[4]) << 24 | static_cast<uint32_t>(tiff[5]) << 16 | tiff[6] << 8 | tiff[7];
  return static_cast<uint32_t>(tiff[7]) << 24 | static_cast<uint32_t>(tiff[6]) << 16 | tiff[5] << 8 | tiff[4];
}

unsigned umaskNow() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

enum class Earlier { kNone, kFile, kLink };

// Puts what is there before the run: earlier files of the outputs' names
// (mode 0640), the named one behind a link into real/ for kLink.
void placeEarlier(const TempDir& dir, const Job& j, Earlier e) {
  if (e == Earlier::kNone) return;
  for (size_t i = 0; i < j.outputs.size(); ++i) {
    const std::string& name = j.outputs[i];
    std::string path = dir / name;
    if (i == 0 && e == Earlier::kLink) {
      ::mkdir((dir / "real").c_str(), 0755);
      path = dir / ("real/" + name);
      ASSERT_EQ(::symlink(("real/" + name).c_str(), (dir / name).c_str()), 0);
    }
    writeText(path, "earlier " + name + "\n");
    ::chmod(path.c_str(), 0640);
  }
}

const char* earlierName(Earlier e) { return e == Earlier::kNone ? "new" : e == Earlier::kFile ? "file" : "link"; }

enum class Failure { kHeaderLimit, kSizeLimit, kDirectoryLimit, kReadError, kTerm };

const char* failureName(Failure f) {
  switch (f) {
    case Failure::kHeaderLimit: return "size limit below the header";
    case Failure::kSizeLimit: return "size limit";
    case Failure::kDirectoryLimit: return "size limit at the directory";
    case Failure::kReadError: return "input ends part-way";
    default: return "SIGTERM part-way";
  }
}

TEST(OutputFailures, EveryFailureLeavesTheFolderAsItWas) {
  bool traceRefused = false;
  for (const Job& j : jobs()) {
    const std::vector<Bytes> ref = reference(j);
    size_t largest = 0;
    for (const Bytes& b : ref) largest = std::max(largest, b.size());
    std::vector<Failure> failures = {Failure::kHeaderLimit, Failure::kSizeLimit, Failure::kReadError};
    if (std::string(j.name) == "rawtotag_tail") failures.push_back(Failure::kDirectoryLimit);
    if (j.large) failures.push_back(Failure::kTerm);
    for (Failure f : failures) {
      for (Earlier e : {Earlier::kNone, Earlier::kFile, Earlier::kLink}) {
        SCOPED_TRACE(std::string(j.name) + ", " + failureName(f) + ", earlier: " + earlierName(e));
        TempDir dir, tmp;
        j.inputs(dir.path(), f == Failure::kReadError);
        placeEarlier(dir, j, e);
        const Snapshot before = snapshot(dir.path());
        Launch l = plain(j.program, argsFor(j, j.outputs[0]), dir.path(), tmp.path());
        if (f == Failure::kHeaderLimit) l.fileLimit = 4;
        if (f == Failure::kSizeLimit) l.fileLimit = static_cast<long>(largest) - 1;
        if (f == Failure::kDirectoryLimit) l.fileLimit = ifdOffsetOf(ref[0]);
        if (f == Failure::kTerm) l.termWhen = [&] { return newFileHolds(dir.path(), before, 64 * 1024); };
        const int status = launch(l);
        if (status == kNoTrace) {
          traceRefused = true;
          continue;
        }
        EXPECT_NE(status, kFinishedFirst) << "the conversion ended before it could be stopped";
        EXPECT_EQ(status, f == Failure::kTerm ? 128 + SIGTERM : 2);
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_TRUE(tmp.files().empty());
      }
    }
  }
  if (traceRefused) GTEST_SKIP() << "the SIGTERM cases need ptrace, which this system refuses";
}

TEST(OutputFailures, SuccessReplacesTheTargetAndKeepsLinksAndModes) {
  for (const Job& j : jobs()) {
    const std::vector<Bytes> ref = reference(j);
    for (Earlier e : {Earlier::kNone, Earlier::kFile, Earlier::kLink}) {
      SCOPED_TRACE(std::string(j.name) + ", earlier: " + earlierName(e));
      TempDir dir, tmp;
      j.inputs(dir.path(), false);
      placeEarlier(dir, j, e);
      std::set<std::string> names;
      for (const auto& [name, entry] : snapshot(dir.path())) names.insert(name);
      ASSERT_EQ(launch(plain(j.program, argsFor(j, j.outputs[0]), dir.path(), tmp.path())), 0);
      const Snapshot after = snapshot(dir.path());
      for (size_t i = 0; i < j.outputs.size(); ++i) {
        std::string where = j.outputs[i];
        names.insert("/" + where);
        if (i == 0 && e == Earlier::kLink) {
          EXPECT_EQ(std::get<0>(after.at("/" + where)), 'l');
          where = "real/" + where;
        }
        Bytes got = readFile(dir / where);
        if (j.tiff) maskDateTime(got);
        EXPECT_EQ(got, ref[i]) << where;
        // A new file gets the usual mode, a replaced one keeps its own.
        EXPECT_EQ(std::get<1>(after.at("/" + where)), e == Earlier::kNone ? 0666u & ~umaskNow() : 0640u) << where;
      }
      std::set<std::string> afterNames;
      for (const auto& [name, entry] : after) afterNames.insert(name);
      EXPECT_EQ(afterNames, names);  // no temporary left
      EXPECT_TRUE(tmp.files().empty());
    }
  }
}

TEST(OutputFailures, DevicesAreWrittenInPlaceAndNeverRemoved) {
  for (const Job& j : jobs()) {
    SCOPED_TRACE(j.name);
    TempDir dir, tmp;
    j.inputs(dir.path(), false);
    // The test's own device nodes: a full one and a null one.
    if (::mknod((dir / "full.dev").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
        ::mknod((dir / "null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      GTEST_SKIP() << "no device node can be made here";
    const Snapshot before = snapshot(dir.path());
    EXPECT_EQ(launch(plain(j.program, argsFor(j, "full.dev"), dir.path(), tmp.path())), 2);
    EXPECT_EQ(snapshot(dir.path()), before);
    // A dry run into the null device works (tagtoraw's side file is a file).
    EXPECT_EQ(launch(plain(j.program, argsFor(j, "null.dev"), dir.path(), tmp.path())), 0);
    Snapshot after = snapshot(dir.path());
    after.erase("/null.FAL");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(tmp.files().empty());
  }
}

// With standard descriptors closed at start, the output files would take
// their numbers and get the console text written into them.
TEST(OutputFailures, ClosedStandardDescriptorsGiveTheSameFiles) {
  for (const Job& j : jobs()) {
    const std::vector<Bytes> ref = reference(j);
    for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{1, 2}, std::vector<int>{0, 2}}) {
      SCOPED_TRACE(std::string(j.name) + " without " + std::to_string(closed[0]) + " and " +
                   std::to_string(closed[1]));
      TempDir dir, tmp;
      j.inputs(dir.path(), false);
      Launch l = plain(j.program, argsFor(j, j.outputs[0]), dir.path(), tmp.path());
      l.closed = closed;
      EXPECT_EQ(launch(l), 0);
      for (size_t i = 0; i < j.outputs.size(); ++i) {
        Bytes got = readFile(dir / j.outputs[i]);
        if (j.tiff) maskDateTime(got);
        EXPECT_EQ(got, ref[i]) << j.outputs[i];
      }
    }
  }
}

// Where the text is the product, losing it is a failure.
TEST(OutputFailures, ReportsEndWithTwoWhenStandardOutputIsLost) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir, tmp;
  writeFile(dir / "in.tif", bilevelTiff(64, 16, false));
  rawInput(dir.path(), false);
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"tagaudit", {"in.tif"}},
      {"tagaudit", {"-D2", "in.tif"}},
      {"tagaudit", {"-C", "in.tif"}},
      {"tagtoraw", {"-R2", "in.tif"}},
      {"rawtotag", {"-P", "-RE1", "-CB", "in.Q0", "p.tif"}},
  };
  const Snapshot before = snapshot(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    Launch l = plain(c.program, c.args, dir.path(), tmp.path());
    EXPECT_EQ(launch(l), 0);
    ::unlink((dir / "p.tif").c_str());
    l.stdoutPath = "/dev/full";
    EXPECT_EQ(launch(l), 2);
    EXPECT_EQ(snapshot(dir.path()), before);  // the histogram's TIFF is not kept either
  }
}

TEST(OutputFailures, WildcardNamesThatWouldOverwriteAreRefused) {
  TempDir dir;
  writeFile(dir / "in.tif", bilevelTiff(64, 16, false));
  writeFile(dir / "mm.tif", simpleImage(2, 1, 8, 1, 1, {1, 2}, true).build());
  rawInput(dir.path(), false);
  ASSERT_EQ(::symlink("in.FAL", (dir / "side.tif").c_str()), 0);
  const std::string tiffRefusal = sjis("出力ﾌｧｲﾙはTIFFﾌｧｲﾙのため上書きできません\n");
  const std::string nameRefusal = sjis("出力ﾌｧｲﾙ名の拡張子が正しくありません\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const std::string& message;
  } cases[] = {
      {"tagtoraw", {"in.tif", "mm.tif"}, tiffRefusal},       // tagtoraw *.tif
      {"tagtoraw", {"mm.tif", "-I", "in.tif"}, tiffRefusal},  // little-endian, options around
      {"rawtotag", {"in.Q0", "other.Q0"}, nameRefusal},       // rawtotag *.Q0
      {"rawtotag", {"in.Q0", "other.q0"}, nameRefusal},
      {"rawtotag", {"in.Q0", "x.rgb"}, nameRefusal},
      {"rawtotag", {"in.Q0", "x.Djp"}, nameRefusal},
      {"rawtotag", {"in.Q0", "in.FAL"}, nameRefusal},
      {"rawtotag", {"in.Q0", "x.ipr"}, nameRefusal},
      {"rawtotag", {"in.Q0", "side.tif"}, nameRefusal},  // the input's side file by another name
  };
  const Snapshot before = snapshot(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    RunResult r = runProgram(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(OutputFailures, OneNameTwoNamesAndExplicitOutputsStillWork) {
  TempDir dir;
  writeFile(dir / "in.tif", bilevelTiff(64, 16, false));
  rawInput(dir.path(), false);
  writeText(dir / "old.Q0", "raw rows of an earlier run");
  writeFile(dir / "old.tif", simpleImage(2, 1, 8, 1, 1, {1, 2}).build());
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> written;
  } cases[] = {
      {"tagtoraw", {"in.tif"}, {"in.Q0", "in.FAL"}},
      {"tagtoraw", {"in.tif", "named"}, {"named.Q0", "named.FAL"}},
      {"tagtoraw", {"in.tif", "old.Q0"}, {"old.Q0", "old.FAL"}},  // an earlier Q0 is replaced
      {"rawtotag", {"in.Q0"}, {"in.TIF"}},
      {"rawtotag", {"in.Q0", "named"}, {"named.TIF"}},
      {"rawtotag", {"in.Q0", "old.tif"}, {"old.tif"}},  // and an earlier TIFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    const Bytes before = readFile(dir / c.written[0]);
    RunResult r = runProgram(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& name : c.written) EXPECT_TRUE(fileExists(dir / name)) << name;
    EXPECT_NE(readFile(dir / c.written[0]), before);
  }
}

}  // namespace
