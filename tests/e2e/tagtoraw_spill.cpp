// tagtoraw's spill file, the temporary file of strips too large for memory:
// it takes no more of the disk than the decoder produced, it says which
// folder it could not be made in, and nothing of it is left in the folder,
// not even after the program is killed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tagaudit_fixtures.h"
#include "tagtoraw_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"
#include "tw_tiff.h"

using namespace twtest;

namespace {

// A few bytes that declare one PackBits strip of width x 65535 8-bit grey
// pixels: a decoded strip of up to 4 GiB that the file cannot fill.
Bytes forgedStrip(uint16_t width) {
  TiffBuilder b = simpleImage(width, 65535, 8, 1, 1, {0xFE, 0x00});
  b.remove(TW_TAG_COMPRESSION).shortVal(TW_TAG_COMPRESSION, TW_COMPRESSION_PACKBITS);
  return b.sorted().build();
}

// 8-bit grey, `strips` strips of `rowsPerStrip` rows of 3000 pixels (3000 x
// rowsPerStrip bytes each, through the spill file beyond 65535).
Bytes spilledImage(uint16_t rowsPerStrip, uint16_t strips) {
  StripLayout layout;
  layout.rowsPerStrip = rowsPerStrip;
  return buildFixtureTiff(greyImage(3000, static_cast<uint16_t>(rowsPerStrip * strips), 8, 1), layout);
}

// Runs a program under /bin/sh and gives, with its result, the bytes it
// passed to write() in all (the shell's counters hold those of the
// children it waited for).
RunResult runCountingWrites(const std::vector<std::string>& command, const std::string& cwd,
                            const std::map<std::string, std::string>& env, uint64_t* written) {
  std::vector<std::string> args = {"-c", "\"$@\"; s=$?; cat /proc/$$/io >&2; exit $s", "sh"};
  args.insert(args.end(), command.begin(), command.end());
  RunResult r = runProgram("/bin/sh", args, cwd, env);
  const size_t at = r.err.find("wchar: ");
  *written = at == std::string::npos ? UINT64_MAX : std::stoull(r.err.substr(at + 7));
  return r;
}

class TagtorawSpill : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {{"TIFF_TEMP", tmp_.path()}, {"TMP", tmp_.path()}};
  }
  TempDir dir_, tmp_;
  std::map<std::string, std::string> env_;
};

// A strip that declares gigabytes decodes into a spill file holding only
// what the few bytes there are produced: the whole run writes next to
// nothing, whether the image is too wide for an RGB row (refused before any
// spill file is made) or not.
TEST_F(TagtorawSpill, ForgedStripWritesNextToNothing) {
  for (uint16_t width : {65535, 21845}) {
    SCOPED_TRACE(width);
    const Bytes file = forgedStrip(width);
    EXPECT_LT(file.size(), 200u);
    writeFile(dir_ / "in.tif", file);
    uint64_t written = 0;
    RunResult r = runCountingWrites({binPath("tagtoraw"), "in.tif", "out.Q0"}, dir_.path(), env_, &written);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_LT(written, 4u << 20);
    EXPECT_TRUE(tmp_.files().empty());
    EXPECT_TRUE(dir_.files() == std::vector<std::string>{"in.tif"});
  }
}

// A spill folder that does not exist is named; the strip then fails.
TEST_F(TagtorawSpill, FolderThatCannotHoldTheFileIsNamed) {
  writeFile(dir_ / "in.tif", spilledImage(30, 2));
  const std::string missing = dir_ / "no-such-folder";
  RunResult r = runProgram("tagtoraw", {"in.tif", "out.Q0"}, dir_.path(), {{"TIFF_TEMP", missing}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(libLine("作業用ﾌｧｲﾙが作成できません " + missing + "/")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sjis("入力ﾌｧｲﾙが読み込めません(0 strip)")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(sjis("内部ﾊﾞｯﾌｧが取得できません")), std::string::npos) << r.err;
  EXPECT_TRUE(dir_.files() == std::vector<std::string>{"in.tif"});
}

// The free space of the folder decides: a strip larger than what a small
// file system has left is refused before a byte is written, one that fits
// goes through it.
TEST_F(TagtorawSpill, FolderWithoutRoomForOneStrip) {
  const std::string mnt = dir_ / "small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  // tagtoraw in a mount namespace of its own, with a 1 MiB file system on
  // the spill folder.
  auto inSmallFolder = [&](const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                                     "mount -t tmpfs -o size=1m none \"$0\" && exec \"$@\"", mnt};
    args.insert(args.end(), command.begin(), command.end());
    return runProgram("/usr/bin/unshare", args, dir_.path(), {{"TIFF_TEMP", mnt}});
  };
  if (!fileExists("/usr/bin/unshare") || inSmallFolder({"/bin/true"}).status != 0)
    GTEST_SKIP() << "no private mount namespace for a small file system here";

  writeFile(dir_ / "big.tif", spilledImage(500, 2));  // 1.5 MB a strip
  RunResult r = inSmallFolder({binPath("tagtoraw"), "big.tif", "out.Q0"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(libLine("内部ﾊﾞｯﾌｧが取得できません")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sjis("入力ﾌｧｲﾙが読み込めません(0 strip)")), std::string::npos) << r.err;

  writeFile(dir_ / "fits.tif", spilledImage(100, 4));  // 300 kB a strip
  r = inSmallFolder({binPath("tagtoraw"), "fits.tif", "out.Q0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir_ / "out.Q0").size(), 3000u * 400 * 3);
}

// Without TIFF_TEMP and TMP the spill file goes to TMPDIR (not to the
// current folder, which a user may not be able to write); killed while it
// is open, tagtoraw leaves nothing there: the file had no name from the
// start.
TEST_F(TagtorawSpill, NothingIsLeftAfterSigkill) {
  writeFile(dir_ / "in.tif", spilledImage(1000, 8));
  RunningProgram run = startProgram("tagtoraw", {"in.tif", "out.Q0"}, dir_.path(),
                                    {{"TIFF_TEMP", "\x01"}, {"TMP", "\x01"}, {"TMPDIR", tmp_.path()}});
  ASSERT_GT(run.pid, 0);
  // The name the spill file's descriptor leads to, once there is one.
  auto spillFile = [&] {
    const std::string fds = "/proc/" + std::to_string(run.pid) + "/fd";
    std::string found;
    if (DIR* d = ::opendir(fds.c_str())) {
      while (dirent* e = ::readdir(d)) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
        const std::string name = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        if (name.find("/STRIPIMG") != std::string::npos) found = name;
      }
      ::closedir(d);
    }
    return found;
  };
  std::string spill;
  for (int i = 0; i < 20000 && spill.empty(); ++i) {
    spill = spillFile();
    if (spill.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_FALSE(spill.empty()) << "tagtoraw ended before its spill file was seen";
  EXPECT_EQ(spill.rfind(tmp_.path() + "/STRIPIMG", 0), 0u) << spill;
  EXPECT_NE(spill.find("(deleted)"), std::string::npos) << spill;
  ::kill(run.pid, SIGKILL);
  RunResult r = finishProgram(run);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_TRUE(tmp_.files().empty());
}

}  // namespace
