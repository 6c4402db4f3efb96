// The inputs the fuzzers found (tests/data/regress), each kept with the
// fault it showed: every reader and every program must take them calmly.
// Names begin with the kind of input: side_* is a side file (first byte:
// 0 .FAL, 1 .IPR, 2 .DJP, 3 .fal), header_* is a file for tagmend's header
// search (first byte: count of 160-byte fillers in front), anything else
// is a TIFF file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "test_support.h"
#include "tiff_builder.h"
#include "tw_image.h"

using namespace twtest;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> regressionFiles(const std::string& prefix, bool tiff) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(std::string(TW_SOURCE_DIR) + "/tests/data/regress", ec)) {
    const std::string n = e.path().filename().string();
    const bool special = n.rfind("side_", 0) == 0 || n.rfind("header_", 0) == 0;
    if (tiff ? !special : n.rfind(prefix, 0) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool sanitizerReport(const std::string& err) {
  for (const char* m : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
    if (err.find(m) != std::string::npos) return true;
  return false;
}

// The whole read path in the library, lax and strict: every block it sizes
// from the file stays within the library's limits, and every strip that
// decodes hands out its rows.
TEST(Regressions, LibraryReadsEachFoundTiffWithinItsLimits) {
  MessageRecorder quiet;
  for (const auto& file : regressionFiles("", true)) {
    for (int16_t mode : {1, 0}) {
      SCOPED_TRACE(file.filename().string() + " class mode " + std::to_string(mode));
      TIFFIMG* img = TwOpen(file.c_str(), TW_MODE_READ);
      if (!img) continue;
      TW_ROWREADER rows;
      if (TwGetClass(img, mode) >= 0 && TwBeginRows(&rows, img, TW_ROWS_RGB) == 0) {
        const STRIPINFO* si = img->stripInfo;
        EXPECT_LE(si->rowBytes, TW_ALLOC_LIMIT);
        EXPECT_LE(si->stripBufferSize, TW_ALLOC_LIMIT);
        while (TwNextRow(&rows)) {
        }
        EXPECT_NE(rows.status, TW_ROWS_READING);
        TwEndRows(&rows);
      }
      TwClose(img);
    }
  }
}

class RegressionPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    env_["TIFF_TEMP"] = temp_.path();
    env_["TMP"] = temp_.path();
    const char* path = std::getenv("PATH");
    env_["PATH"] = std::string(TW_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  }
  RunResult run(const std::string& program, const std::vector<std::string>& args, const TempDir& cwd,
                const std::set<std::string>& mayStay, const std::string& what) {
    RunResult r = runProgram(program, args, cwd.path(), env_);
    EXPECT_TRUE(r.status >= 0 && r.status < 256) << what;
    EXPECT_FALSE(sanitizerReport(r.err)) << what << "\n" << r.err;
    EXPECT_TRUE(temp_.files().empty()) << what << ": left in the temporary folder";
    for (const auto& n : cwd.files()) EXPECT_TRUE(mayStay.count(n)) << what << ": left behind: " << n;
    return r;
  }
  TempDir temp_;
  std::map<std::string, std::string> env_;
};

TEST_F(RegressionPrograms, EveryProgramTakesEachFoundTiff) {
  for (const auto& file : regressionFiles("", true)) {
    const std::string name = file.filename().string();
    TempDir dir;
    fs::copy_file(file, dir / "in.tif");
    const std::set<std::string> input{"in.tif"};
    for (const char* opt : {"-D2", "-C", "-C1"}) run("tagaudit", {opt, "in.tif"}, dir, input, name + " tagaudit " + opt);
    RunResult r = run("tagtoraw", {"-R2", "in.tif"}, dir, input, name + " tagtoraw -R2");
    EXPECT_TRUE(r.status == 0 || r.status == 2) << name;
    r = run("tagtoraw", {"in.tif", "out.Q0"}, dir, {"in.tif", "out.Q0", "out.FAL"}, name + " tagtoraw");
    EXPECT_TRUE(r.status == 0 || r.status == 2) << name;
    if (r.status == 2) {
      EXPECT_FALSE(fileExists(dir / "out.Q0")) << name;
    }
    run("roz_arid", {"DJ505JC", "in.tif", "out.DJP"}, dir, {"in.tif", "out.Q0", "out.FAL", "out.DJP"},
        name + " roz_arid");
    run("tagmend", {"in.tif", "-W"}, dir, {"in.tif", "out.Q0", "out.FAL", "out.DJP", "in.ORG", "in.ERR"},
        name + " tagmend -W");
  }
}

TEST_F(RegressionPrograms, RawtotagTakesEachFoundSideFile) {
  static const char* const kNames[] = {"in.FAL", "in.IPR", "in.DJP", "in.fal"};
  for (const auto& file : regressionFiles("side_", false)) {
    const Bytes data = readFile(file.string());
    if (data.empty()) continue;
    TempDir dir;
    const std::string side = kNames[data[0] & 3];
    writeFile(dir / side, Bytes(data.begin() + 1, data.end()));
    writeFile(dir / "in.Q0", Bytes(64 * 3, 0x80));
    run("rawtotag", {"in.Q0", "out.TIF"}, dir, {side, "in.Q0", "out.TIF"}, file.filename().string());
  }
}

TEST_F(RegressionPrograms, TagmendTakesEachFoundHeaderCase) {
  for (const auto& file : regressionFiles("header_", false)) {
    const Bytes data = readFile(file.string());
    if (data.empty()) continue;
    TempDir dir;
    Bytes content(static_cast<size_t>(data[0]) * 160, 'x');
    content.insert(content.end(), data.begin() + 1, data.end());
    writeFile(dir / "in.tif", content);
    run("tagmend", {"in.tif"}, dir, {"in.tif", "in.ORG"}, file.filename().string());
  }
}

// A single uncompressed strip that the file ends inside (the directory is in
// front, so the strip is the end of the file): the rows the file
// still holds come out, the rest is not made up from the row buffer, and
// the conversion fails instead of reporting a complete picture.
TEST_F(RegressionPrograms, ImageCutShortInsideItsOnlyStripIsRefused) {
  Bytes strip(16 * 10);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 7);
  TempDir dir;
  writeFile(dir / "in.tif", simpleImage(16, 2000, 8, 1, 1, strip).ifdAtHead(true).build());
  RunResult r = run("tagtoraw", {"in.tif", "out.Q0"}, dir, {"in.tif"}, "cut-short strip");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(sjis("入力ﾌｧｲﾙが読み込めません(10 line)")), std::string::npos) << r.err;

  // In the library: ten rows as stored, then no more.
  MessageRecorder quiet;
  TIFFIMG* img = TwOpen((dir / "in.tif").c_str(), TW_MODE_READ);
  ASSERT_NE(img, nullptr);
  ASSERT_GE(TwGetClass(img, 1), 0);
  TW_ROWREADER rows;
  ASSERT_EQ(TwBeginRows(&rows, img, TW_ROWS_STORED), 0);
  for (uint16_t k = 0; k < 10; ++k) {
    const uint8_t* row = TwNextRow(&rows);
    ASSERT_NE(row, nullptr) << k;
    EXPECT_EQ(Bytes(row, row + 16), Bytes(strip.begin() + 16 * k, strip.begin() + 16 * (k + 1))) << k;
  }
  EXPECT_EQ(TwNextRow(&rows), nullptr);
  EXPECT_EQ(rows.status, TW_ROWS_BAD_ROW);
  EXPECT_EQ(rows.rowInStrip, 10u);
  TwEndRows(&rows);
  TwClose(img);
}

// A compressed strip whose stream ends before its rows do: the rows it
// never produced are not made up from what the strip image or the spill
// file held, in memory mode and in spill mode alike.
TEST_F(RegressionPrograms, CompressedStripThatEndsEarlyIsRefused) {
  struct Case {
    uint16_t width, rows;  // one strip of `rows` rows of 8-bit grey
    uint32_t produced;     // rows the PackBits stream holds
  } cases[] = {{100, 10, 5}, {3000, 30, 7}};  // 1000 bytes in memory; 90000 through the spill file
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // Literal runs, so that the stream is longer than a row and its byte
    // count is taken as it stands.
    Bytes packed;
    for (uint32_t left = c.width * c.produced; left; left -= std::min<uint32_t>(left, 128)) {
      const uint32_t n = std::min<uint32_t>(left, 128);
      packed.push_back(static_cast<uint8_t>(n - 1));
      for (uint32_t i = 0; i < n; ++i) packed.push_back(static_cast<uint8_t>(left + i));
    }
    TiffBuilder b = simpleImage(c.width, c.rows, 8, 1, 1, packed);
    b.remove(259).shortVal(259, 32773).sorted();
    TempDir dir;
    writeFile(dir / "in.tif", b.build());
    RunResult r = run("tagtoraw", {"in.tif", "out.Q0"}, dir, {"in.tif"}, "short compressed strip");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(sjis("入力ﾌｧｲﾙが読み込めません(" + std::to_string(c.produced) + " line)")),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
