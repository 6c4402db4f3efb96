// rawtotag end to end: the p-tile pre-scan (-RE 1 and 2), its histogram
// listing and cut level (-P), and the bilevel file thresholded with it.
#include <gtest/gtest.h>

#include <cstdio>

#include "rawtotag_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

std::string listing(const std::vector<unsigned>& bins) {
  std::string s;
  char cell[16];
  for (int i = 0; i < 256; ++i) {
    if (i % 8 == 0) s += "\n";
    std::snprintf(cell, sizeof cell, "%6u ", bins[static_cast<size_t>(i)]);
    s += cell;
  }
  return s + "\n";
}

std::string header(int w, int h, const char* cls) {
  return "RAWTOTAG v1.15  raw RGB image to TIFF converter\n"
         "Input file       : img.Q0+(.fal)\n"
         "Image size       : " + std::to_string(w) + " x " + std::to_string(h) + "\n"
         "Output file      : img.TIF\n"
         "Tiff Class       : " + cls + "\n";
}

// Grey levels (v, v, v) in the given counts, interleaved so that no row is
// uniform.
Bytes mixture(const std::vector<std::pair<uint8_t, int>>& parts) {
  std::vector<uint8_t> levels;
  std::vector<int> left;
  for (const auto& p : parts) left.push_back(p.second);
  for (bool more = true; more;) {
    more = false;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (left[k] > 0) {
        levels.push_back(parts[k].first);
        --left[k];
        more = true;
      }
    }
  }
  return greyPixels(levels);
}

struct PtileCase {
  const char* name;
  std::vector<std::pair<uint8_t, int>> parts;  // 100 pixels in all, 10 x 10
  int mode;
  // the expected cut level from the grey levels ga < gb < gc of the parts
  int (*cut)(int ga, int gb, int gc);
};

void PrintTo(const PtileCase& c, std::ostream* os) { *os << c.name; }

const PtileCase kPtileCases[] = {
    // half of the pixels lie at or below the second level
    {"first_cut", {{60, 40}, {120, 30}, {200, 30}}, 1, [](int, int gb, int) { return gb - 1; }},
    // the second search runs on from the first cut: halfway to the third level
    {"second_cut", {{60, 40}, {120, 30}, {200, 30}}, 2, [](int, int gb, int gc) { return gb - 1 + (gc - gb) / 2; }},
    // a level holding half of the pixels is taken out; half of the rest counts
    {"dominant_level", {{60, 60}, {120, 20}, {200, 20}}, 1, [](int, int gb, int) { return gb - 1; }},
};

class RawtotagPtile : public ::testing::TestWithParam<PtileCase> {};

TEST_P(RawtotagPtile, FindsTheCutLevelAndThresholdsWithIt) {
  const PtileCase& c = GetParam();
  TempDir dir;
  Bytes rgb = mixture(c.parts);
  writeFile(dir / "img.Q0", rgb);
  writeText(dir / "img.FAL", falText(10, 10));
  const std::string mode = "-RE" + std::to_string(c.mode);
  RunResult r = runProgram("rawtotag", {"-CB", mode, "-P", "img.Q0"}, dir.path(), {{"USER", "tester"}});
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<unsigned> bins(256, 0);
  std::vector<int> g;
  for (const auto& p : c.parts) {
    g.push_back(greyLevel(p.first, p.first, p.first));
    bins[static_cast<size_t>(g.back())] += static_cast<unsigned>(p.second);
  }
  const int cut = c.cut(g[0], g[1], g[2]);
  ASSERT_GT(cut, 0);
  EXPECT_EQ(r.out, sjis(header(10, 10, "Class B") + listing(bins) + "\ncut level " + std::to_string(cut) +
                        "\n\ncomplete.\n"));
  EXPECT_EQ(r.err, "");  // the pre-scan's label belongs to the meter, drawn only on a terminal

  TiffFile t;
  ASSERT_TRUE(readTiff(readFile(dir / "img.TIF"), &t));
  PackSpec ps;
  ps.cls = 1;
  ps.width = 10;
  ps.cutLevel = cut;
  EXPECT_EQ(t.strips, packImage(ps, rgb, 10));
}

INSTANTIATE_TEST_SUITE_P(Modes, RawtotagPtile, ::testing::ValuesIn(kPtileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A uniform white image: its one level is dominant, nothing is left, the cut
// level is 0 and the image is dithered exactly as without the pre-scan.
TEST(RawtotagPtile, UniformWhiteFallsBackToTheDither) {
  TempDir dir;
  Bytes white(100 * 100 * 3, 255);
  writeFile(dir / "img.Q0", white);
  writeText(dir / "img.FAL", falText(100, 100));
  RunResult r = runProgram("rawtotag", {"-CB", "-RE1", "-P", "img.Q0"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<unsigned> bins(256, 0);
  bins[254] = 10000;
  EXPECT_EQ(r.out, sjis(header(100, 100, "Class B") + listing(bins) + "\ncut level 0\n\ncomplete.\n"));
  const Bytes withScan = readFile(dir / "img.TIF");
  ASSERT_EQ(runProgram("rawtotag", {"-CB", "img.Q0", "plain"}, dir.path()).status, 0);
  TiffFile a, b;
  ASSERT_TRUE(readTiff(withScan, &a));
  ASSERT_TRUE(readTiff(readFile(dir / "plain.TIF"), &b));
  EXPECT_EQ(a.strips, b.strips);
}

// The bins are 16-bit counters: 90000 pixels of one level wrap to 24464,
// which is no longer half of the image, and no cut level is found.
TEST(RawtotagPtile, HistogramBinsWrapAtSixteenBits) {
  TempDir dir;
  writeFile(dir / "img.Q0", Bytes(300 * 300 * 3, 255));
  writeText(dir / "img.FAL", falText(300, 300));
  RunResult r = runProgram("rawtotag", {"-CB", "-RE2", "-P", "img.Q0"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<unsigned> bins(256, 0);
  bins[254] = 90000 - 65536;
  EXPECT_EQ(r.out, sjis(header(300, 300, "Class B") + listing(bins) + "\ncut level 0\n\ncomplete.\n"));
}

// Grey and separated classes have the tables the pre-scan needs: it runs
// and lists, and the samples are those of the plain conversion. In a
// separated image only the inverted red decides the level.
TEST(RawtotagPtile, GreyAndSeparatedClassesPreScanWithoutChangingTheSamples) {
  struct {
    std::vector<std::string> options;
    const char* cls;
    int bin;
  } cases[] = {
      {{"-CG"}, "Class G 8 BitsSample", greyLevel(100, 40, 220)},
      {{"-CS"}, "Class S", (255 - 100) >> 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Bytes rgb;
    for (int i = 0; i < 6; ++i) rgb.insert(rgb.end(), {100, 40, 220});
    writeFile(dir / "img.Q0", rgb);
    writeText(dir / "img.FAL", falText(3, 2));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-RE1", "-P", "img.Q0"});
    RunResult r = runProgram("rawtotag", args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<unsigned> bins(256, 0);
    bins[static_cast<size_t>(c.bin)] = 6;
    EXPECT_EQ(r.out, sjis(header(3, 2, c.cls) + listing(bins) + "\ncut level 0\n\ncomplete.\n"));
    std::vector<std::string> plain = c.options;
    plain.insert(plain.end(), {"img.Q0", "plain"});
    ASSERT_EQ(runProgram("rawtotag", plain, dir.path()).status, 0);
    TiffFile a, b;
    ASSERT_TRUE(readTiff(readFile(dir / "img.TIF"), &a));
    ASSERT_TRUE(readTiff(readFile(dir / "plain.TIF"), &b));
    EXPECT_EQ(a.strips, b.strips);
  }
}

}  // namespace
