// tagaudit on files written by the peer tools (raw2tiff, tiffcp): every
// file dumps without a message, the checker finds no error in them, its
// warnings are only the known ones, and the quiet status carries the class,
// the byte order and the directory position of each file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "tagaudit_fixtures.h"

using namespace twtest;

namespace {

// Builds a set of small TIFFs with raw2tiff and tiffcp, some straight from raw pixels and some
// rewritten from images made here, and records for each the class tagaudit should report. A single
// loop then runs tagaudit on each recorded file: plain dumps, the full check, and the quiet check.
// The text of the full check decides which exit status the quiet one must give. The peer tools run
// through the shell with their output dropped, so just their success counts.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Keeps a path with spaces as one shell word; the text must not itself contain a single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

// The code is the class number that the quiet status carries multiplied by 16; className is the
// text the report prints before its verdict.
struct PeerFile {
  std::string name;
  int code;
  const char* className;
};

// Warnings the checker gives on sound peer files: SampleFormat is not in
// its type table, the peer writes no subfile type, and raw2tiff writes no
// resolution.
bool knownWarning(const std::string& previous, const std::string& line) {
  // This warning does not name its tag, so it is accepted only directly below the SampleFormat
  // line.
  if (line == sjis("Warning : 規定外もしくは拡張されたTagIDが指定されています。"))
    return previous == "SampleFormat Tag(153)";
  return line == sjis("Warning : ファイル属性が新・旧どちらの形式でも指定されていません");
}

// Compares whole lines, leading blank and item number included, so a change in the report's
// spacing fails here too.
bool knownLostOrMissing(const std::string& line) {
  static const std::set<std::string> known = {
      "Lost    : SubfileType Tag(ff)", "Lost    : NewSubfileType Tag(fe)", " 0) XResolution Tag(11a)",
      " 1) YResolution Tag(11b)",      " 2) Resolution Unit Tag(128)",
  };
  return known.count(line) != 0;
}

class InteropTagaudit : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!onPath("raw2tiff") || !onPath("tiffcp")) GTEST_SKIP() << "raw2tiff or tiffcp not installed";
  }
  TempDir dir;
};

TEST_F(InteropTagaudit, PeerFilesDumpAndCheckWithoutErrors) {
  Bytes grey(64 * 32), rgb(64 * 32 * 3), cmyk(64 * 32 * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i * 5);
  writeFile(dir / "grey.raw", grey);
  writeFile(dir / "rgb.raw", rgb);
  writeFile(dir / "cmyk.raw", cmyk);

  std::vector<PeerFile> files;
  // The assertion returns from the lambda alone: a failed conversion is not recorded, and the test
  // goes on to the next one.
  auto raw2tiff = [&](const std::string& out, const std::string& opts, const std::string& in, int code,
                      const char* cls) {
    ASSERT_TRUE(run("raw2tiff -w 64 -l 32 " + opts + " " + q(dir / in) + " " + q(dir / out))) << out;
    files.push_back({out, code, cls});
  };
  raw2tiff("g8.tif", "", "grey.raw", 4, "Class G 8 BitsSample");
  raw2tiff("g8w.tif", "-p miniswhite -c none -M", "grey.raw", 4, "Class G 8 BitsSample");
  raw2tiff("rgb.tif", "-b 3 -p rgb", "rgb.raw", 5, "Class R");
  raw2tiff("rgblzw.tif", "-b 3 -p rgb -c lzw -r 5", "rgb.raw", 5, "Class R");
  raw2tiff("cmyk.tif", "-b 4 -p cmyk -c none", "cmyk.raw", 13, "Class S");

  // Depths raw2tiff cannot write: our images, rewritten by tiffcp.
  struct Ours {
    std::string name;
    TiffBuilder builder;
    int code;
    const char* cls;
  };
  // Data sizes are row bytes times 32 rows: 64 pixels take 8 bytes at 1 bit, 16 at 2 and 32 at 4.
  std::vector<Ours> ours = {
      {"b1", simpleImage(64, 32, 1, 1, 0, Bytes(8 * 32, 0x5A)), 1, "Class B"},
      {"g2", simpleImage(64, 32, 2, 1, 1, Bytes(16 * 32, 0x1B)), 2, "Class G 2 BitsSample"},
      {"g4", simpleImage(64, 32, 4, 1, 1, Bytes(32 * 32, 0x4C)), 3, "Class G 4 BitsSample"},
  };
  for (uint16_t bits : {1, 2, 4, 8}) {
    TiffBuilder b = simpleImage(64, 32, bits, 1, 3, Bytes(rowBytes(64, bits, 1) * 32, 0x33));
    b.shorts(320, colourMap(bits));
    // Palette codes run from 6 to 9 for 1, 2, 4 and 8 bits.
    ours.push_back({"p" + std::to_string(bits), b, 5 + (bits == 1 ? 1 : bits == 2 ? 2 : bits == 4 ? 3 : 4),
                    bits == 1   ? "Class P 1 BitsSample"
                    : bits == 2 ? "Class P 2 BitsSample"
                    : bits == 4 ? "Class P 4 BitsSample"
                                : "Class P 8 BitsSample"});
  }
  for (auto& o : ours) {
    writeFile(dir / (o.name + "-src.tif"), o.builder.build());
    for (const char* opts : {"-c none", "-c lzw -B", "-c packbits -r 8"}) {
      // The running count keeps names unique: five files exist before this loop, so the first is
      // b1-5.tif.
      std::string out = o.name + "-" + std::to_string(files.size()) + ".tif";
      ASSERT_TRUE(run(std::string("tiffcp ") + opts + " " + q(dir / (o.name + "-src.tif")) + " " + q(dir / out)));
      files.push_back({out, o.code, o.cls});
    }
  }
  for (const char* opts : {"-c g3", "-c g4"}) {
    // Skipping four characters of "-c g3" leaves "3", giving fax-3.tif. The source, b1-src.tif,
    // must already have been written by the loop above.
    std::string out = std::string("fax-") + (opts + 4) + ".tif";
    ASSERT_TRUE(run(std::string("tiffcp ") + opts + " " + q(dir / "b1-src.tif") + " " + q(dir / out)));
    files.push_back({out, 1, "Class B"});
  }
  ASSERT_TRUE(run("tiffcp -B -c lzw " + q(dir / "rgb.tif") + " " + q(dir / "rgb-mm.tif")));
  files.push_back({"rgb-mm.tif", 5, "Class R"});

  for (const PeerFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir / f.name;
    for (const char* level : {"-d0", "-d1", "-d2"}) {
      RunResult r = audit({"-nl", level, path});
      EXPECT_EQ(r.status, 0) << level;
      EXPECT_EQ(r.err, "") << level;
    }

    RunResult r = audit({"-nl", "-c", path});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(sjis(std::string(f.className) + " として認識可能なファイルです")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total   : 0 Error(s)"), std::string::npos) << r.out;
    // The structure check may only name SampleFormat.
    const std::string structure = r.out.substr(0, r.out.find(sjis("- Tag 相関関係検査 -")));
    // The totals line itself contains "Error", so the search has to stop at the heading of the
    // next section.
    EXPECT_EQ(structure.find("Error"), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    std::string line, previous;
    while (std::getline(lines, line)) {
      if (line.rfind("Warning : ", 0) == 0) {
        EXPECT_TRUE(knownWarning(previous, line)) << line;
      }
      if (line.rfind("Lost    : ", 0) == 0 || line.rfind(" 0) ", 0) == 0 || line.rfind(" 1) ", 0) == 0 ||
          line.rfind(" 2) ", 0) == 0) {
        EXPECT_TRUE(knownLostOrMissing(line)) << line;
      }
      // Must stay last in the loop, since knownWarning needs the line before the current one.
      previous = line;
    }

    // The quiet status: 0 without findings, else class, placement and order.
    Bytes bytes = readFile(path);
    const bool intel = bytes[0] == 'I';
    // The top byte is cast first because shifting it by 24 as an int could reach the sign bit.
    const uint32_t ifd = intel ? (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24)
                               : (bytes[7] | bytes[6] << 8 | bytes[5] << 16 | static_cast<uint32_t>(bytes[4]) << 24);
    RunResult quiet = audit({"-nl", "-c1", path});
    const bool findings = r.out.find("Total   : 0 Error(s) 0 Warning(s)") == std::string::npos;
    // Warnings alone count as findings. An RGB file in Intel order whose directory is not at
    // offset 8 gives 5 * 16 + 4 = 84; the largest code, 13, gives at most 220, which fits an exit
    // status.
    EXPECT_EQ(quiet.status, findings ? f.code * 16 + (ifd == 8 ? 8 : 0) + (intel ? 4 : 0) : 0);
    EXPECT_EQ(quiet.out, "");
  }
}

}  // namespace
