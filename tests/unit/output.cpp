// All-or-nothing outputs and the signal cleanup list of the platform layer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "test_support.h"
#include "tw_cleanup.h"
#include "tw_output.h"

using namespace twtest;

namespace {

// The two contents differ in length as well as in bytes, so a comparison with readFile tells a
// kept file from a replaced one. kNew has 8 bytes, twice the limit the file-size test sets.
const Bytes kOld = {'o', 'l', 'd', '\n'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'd', 'a', 't', 'a'};

// Writes straight to the descriptor, past any stream buffer. A short write counts as failure, and
// the signed cast keeps an error return of -1 from comparing as a huge size.
bool writeAll(PF_OUTPUT& out, const Bytes& data) {
  return ::write(out.fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Follows links and drops the file type bits. A path that cannot be examined gives 0, which
// differs from the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir gives names in no fixed order; sorting lets the tests compare whole listings.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and returns its wait status: for what
// changes the whole process (descriptors, signals, limits).
int inChild(const std::function<int()>& body) {
  // Pending output is flushed first, or the child would start with its own copy of it and could
  // print it a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // _exit skips destructors and exit handlers, so the child cannot remove the parent's TempDir or
  // run the rest of the tests. The body's result becomes the exit status, which holds just eight
  // bits.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Output, NewFileAppearsOnlyAtCommitWithTheUsualMode) {
  TempDir dir;
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    // The mask belongs to the whole process. It stays set until after the commit, so the mode is
    // the same whether it is applied at the open or at the rename.
    const mode_t before = ::umask(mask);
    const std::string name = dir / "new.bin";
    ::unlink(name.c_str());
    PF_OUTPUT out;
    ASSERT_EQ(pf_output_open(&out, name.c_str()), 0);
    EXPECT_EQ(out.direct, 0);
    ASSERT_TRUE(writeAll(out, kNew));
    EXPECT_FALSE(fileExists(name));  // only the temporary so far
    EXPECT_EQ(dir.files().size(), 1u);
    ASSERT_EQ(pf_output_commit(&out), 0);
    ::umask(before);
    EXPECT_EQ(readFile(name), kNew);
    // Mask 022 gives 0644 and mask 077 gives 0600, as for a file made by a plain open.
    EXPECT_EQ(modeOf(name), 0666 & ~mask);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"new.bin"});
  }
}

// The mode 0640 is not what a new file would get under the common mask 022 (0644), so finding it
// after the commit shows it was taken from the replaced file.
TEST(Output, ReplacedFileKeepsItsModeAndAbortKeepsItExactly) {
  TempDir dir;
  const std::string name = dir / "a.bin";
  writeFile(name, kOld);
  ::chmod(name.c_str(), 0640);

  PF_OUTPUT out;
  ASSERT_EQ(pf_output_open(&out, name.c_str()), 0);
  ASSERT_TRUE(writeAll(out, kNew));
  pf_output_abort(&out);
  pf_output_abort(&out);  // repeated: harmless
  EXPECT_EQ(readFile(name), kOld);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.bin"});

  // The same PF_OUTPUT is opened again after its abort. This round writes through the stream and
  // never flushes it, so the commit itself has to bring the buffered bytes to the file.
  ASSERT_EQ(pf_output_open(&out, name.c_str()), 0);
  FILE* f = pf_output_stream(&out);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), f), kNew.size());
  ASSERT_EQ(pf_output_commit(&out), 0);
  pf_output_abort(&out);  // after commit: nothing to undo
  EXPECT_EQ(readFile(name), kNew);
  EXPECT_EQ(modeOf(name), 0640u);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.bin"});
}

TEST(Output, LinkStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  ::mkdir((dir / "real").c_str(), 0777);
  ::mkdir((dir / "links").c_str(), 0777);
  const std::string target = dir / "real/t.bin", link = dir / "links/l.bin";
  writeFile(target, kOld);
  // A relative link target is resolved from the folder of the link, not from the working folder,
  // so both links lead into "real".
  ASSERT_EQ(::symlink("../real/t.bin", link.c_str()), 0);
  const std::string dangling = dir / "links/d.bin";
  ASSERT_EQ(::symlink("../real/later.bin", dangling.c_str()), 0);

  PF_OUTPUT out;
  ASSERT_EQ(pf_output_open(&out, link.c_str()), 0);
  ASSERT_TRUE(writeAll(out, kNew));
  // The temporary is beside the target, where the rename can reach.
  EXPECT_EQ(listFolder(dir / "real").size(), 2u);
  // The two entries are the links themselves; "real" holds the target and the temporary.
  EXPECT_EQ(listFolder(dir / "links").size(), 2u);
  pf_output_abort(&out);
  EXPECT_EQ(readFile(target), kOld);

  ASSERT_EQ(pf_output_open(&out, link.c_str()), 0);
  ASSERT_TRUE(writeAll(out, kNew));
  ASSERT_EQ(pf_output_commit(&out), 0);
  struct stat st;
  // lstat examines the link itself; stat would follow it and report a plain file even if the link
  // were intact.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(target), kNew);

  // A link to a name not there yet creates that name.
  ASSERT_EQ(pf_output_open(&out, dangling.c_str()), 0);
  ASSERT_TRUE(writeAll(out, kOld));
  ASSERT_EQ(pf_output_commit(&out), 0);
  EXPECT_EQ(readFile(dir / "real/later.bin"), kOld);
  ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // One abort and two commits later, no temporary is left beside the targets.
  EXPECT_EQ(listFolder(dir / "real"), (std::vector<std::string>{"later.bin", "t.bin"}));
}

TEST(Output, DevicesAndFifosAreWrittenInPlaceAndNeverRemoved) {
  PF_OUTPUT out;
  ASSERT_EQ(pf_output_open(&out, "/dev/null"), 0);
  // A direct output has no temporary and no rename: the bytes go to the named object, so an abort
  // has nothing to delete.
  EXPECT_EQ(out.direct, 1);
  ASSERT_TRUE(writeAll(out, kNew));
  pf_output_abort(&out);
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A full device: the error shows at the flush of the stream, so commit fails.
  if (::access("/dev/full", W_OK) == 0) {
    ASSERT_EQ(pf_output_open(&out, "/dev/full"), 0);
    FILE* f = pf_output_stream(&out);
    ASSERT_NE(f, nullptr);
    std::fwrite(kNew.data(), 1, kNew.size(), f);
    EXPECT_EQ(pf_output_commit(&out), -1);
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader comes first. With O_NONBLOCK its open returns without a writer, and once a reader
  // exists the open for writing does not wait either.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(pf_output_open(&out, fifo.c_str()), 0);
  EXPECT_EQ(out.direct, 1);
  ASSERT_TRUE(writeAll(out, kNew));
  ASSERT_EQ(pf_output_commit(&out), 0);
  Bytes got(kNew.size());
  // The 8 bytes fit in the pipe's buffer, and they stay readable after the writer has closed
  // because this reader is still open.
  EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, kNew);
  ::close(reader);
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"pipe"});
}

TEST(Output, StandardOutputByNameIsTheOpenDescriptorsFile) {
  // /dev/stdout of a program whose output goes to a plain file: the data
  // goes into that file (the shell's), which is never renamed over.
  TempDir dir;
  const std::string file = dir / "shell.out";
  // Descriptor 1 is replaced, so this runs in a child. The statuses 10 to 14 name the step that
  // failed.
  int status = inChild([&] {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) return 10;
    PF_OUTPUT out;
    if (pf_output_open(&out, "/dev/stdout") != 0) return 11;
    if (!out.direct) return 12;
    if (!writeAll(out, kNew)) return 13;
    return pf_output_commit(&out) == 0 ? 0 : 14;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(file), kNew);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"shell.out"});
}

TEST(Output, FoldersAndMissingFoldersAreRefused) {
  TempDir dir;
  PF_OUTPUT out;
  // Both opens fail, so the abort below works on what a failed open leaves in the structure.
  EXPECT_EQ(pf_output_open(&out, dir.path().c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(pf_output_open(&out, (dir / "none/x.bin").c_str()), -1);
  pf_output_abort(&out);  // never opened: harmless
  EXPECT_TRUE(dir.files().empty());
}

TEST(Output, PairIsRenamedOnlyWhenBothClosedWithoutError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to fail the second file";
  TempDir dir;
  const std::string first = dir / "img.Q0";
  writeFile(first, kOld);
  PF_OUTPUT a, b;
  ASSERT_EQ(pf_output_open(&a, first.c_str()), 0);
  ASSERT_EQ(pf_output_open(&b, "/dev/full"), 0);
  ASSERT_TRUE(writeAll(a, kNew));
  FILE* f = pf_output_stream(&b);
  ASSERT_NE(f, nullptr);
  std::fwrite(kNew.data(), 1, kNew.size(), f);
  // The output that fails is second. A commit that finished one output before looking at the next
  // would already have replaced the first file.
  PF_OUTPUT* both[] = {&a, &b};
  EXPECT_EQ(pf_output_commit_all(both, 2), -1);
  EXPECT_EQ(readFile(first), kOld);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"img.Q0"});

  const std::string second = dir / "img.FAL";
  // The array still points at a and b, which are opened afresh after the failed commit.
  ASSERT_EQ(pf_output_open(&a, first.c_str()), 0);
  ASSERT_EQ(pf_output_open(&b, second.c_str()), 0);
  ASSERT_TRUE(writeAll(a, kNew));
  ASSERT_TRUE(writeAll(b, kNew));
  ASSERT_EQ(pf_output_commit_all(both, 2), 0);
  EXPECT_EQ(readFile(first), kNew);
  EXPECT_EQ(readFile(second), kNew);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"img.FAL", "img.Q0"}));
}

TEST(Output, FileSizeLimitFailsTheCommitAndLeavesTheEarlierFile) {
  TempDir dir;
  const std::string name = dir / "big.bin";
  writeFile(name, kOld);
  int status = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit lets through 4 of the 8 bytes, and with SIGXFSZ ignored the rest fails with an
    // error instead of ending the process. The hard limit drops too, so it must be set in a child.
    struct rlimit lim = {4, 4};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    PF_OUTPUT out;
    if (pf_output_open(&out, name.c_str()) != 0) return 10;
    FILE* f = pf_output_stream(&out);
    if (!f) return 11;
    std::fwrite(kNew.data(), 1, kNew.size(), f);  // buffered: fails at the close
    return pf_output_commit(&out) == -1 ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(name), kOld);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"big.bin"});
}

TEST(Cleanup, ClosedStandardDescriptorsGetTheNullDevice) {
  // Bit n closes descriptor n: 0b101 closes standard input and standard error and leaves standard
  // output open.
  for (int closed : {0b011, 0b110, 0b101, 0b111}) {
    int status = inChild([&] {
      for (int fd = 0; fd < 3; ++fd)
        if (closed & (1 << fd)) ::close(fd);
      if (pf_guard_std_fds() != 0) return 10;
      for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) return 11 + fd;
      // open returns the lowest free descriptor, so a number above 2 confirms that 0, 1 and 2 are
      // all taken.
      int fd = ::open("/dev/null", O_RDONLY);
      return fd > 2 ? 0 : 20;
    });
    ASSERT_TRUE(WIFEXITED(status)) << closed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << closed;
  }
}

TEST(Cleanup, SignalRemovesListedNamesAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const std::string work = dir / "work", kept = dir / "kept", gone = dir / "work/spill";
    const std::string earlier = dir / "out.bin";
    writeFile(earlier, kOld);
    // No pf_cleanup_install is called here: the adds and the open must be enough to have the
    // signal handled. The output's own temporary has to go too, although the test does not list
    // it.
    int status = inChild([&] {
      ::mkdir(work.c_str(), 0700);
      writeFile(gone, kNew);
      writeFile(kept, kNew);
      // The folder is listed first: it still goes after its file.
      if (pf_cleanup_add(work.c_str(), PF_CLEANUP_FOLDER) < 0) return 10;
      if (pf_cleanup_add(gone.c_str(), PF_CLEANUP_FILE) < 0) return 11;
      int slot = pf_cleanup_add(kept.c_str(), PF_CLEANUP_FILE);
      // A name taken off the list must survive the signal, hence "kept" in the final listing.
      pf_cleanup_remove(slot);
      PF_OUTPUT out;
      if (pf_output_open(&out, earlier.c_str()) != 0) return 12;
      writeAll(out, kNew);
      ::raise(sig);
      // Reached only if the signal did not end the child; WIFSIGNALED then fails in the parent.
      return 13;
    });
    SCOPED_TRACE(sig);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(readFile(earlier), kOld);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"kept", "out.bin"}));
  }
}

// A program started under nohup has SIGHUP ignored, and installing the cleanup must not undo that.
// Here raise returns and the child exits with 0; a handler or the default action would end it by
// the signal.
TEST(Cleanup, SignalIgnoredAtStartStaysIgnored) {
  int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    if (pf_cleanup_install() != 0) return 10;
    ::raise(SIGHUP);
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Cleanup, FullListRefusesInsteadOfOverwriting) {
  // The list is shared by the whole process, so it is filled in a child. The names do not exist,
  // so nothing real is at stake.
  int status = inChild([] {
    int last = 0;
    for (int i = 0; i < PF_CLEANUP_SLOTS; ++i)
      if ((last = pf_cleanup_add("/nonexistent/x", PF_CLEANUP_FILE)) < 0) return 10;
    if (pf_cleanup_add("/nonexistent/y", PF_CLEANUP_FILE) != -1) return 11;
    pf_cleanup_remove(last);
    // The slot just released is the one free place, so the new name must get that same number.
    return pf_cleanup_add("/nonexistent/y", PF_CLEANUP_FILE) == last ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
