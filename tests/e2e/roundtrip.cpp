// Round trips between the two converters: rawtotag writes a TIFF file from
// a Q0 (or DJP) image, tagtoraw turns it back into a Q0 file with its side
// file. Full colour and separated images come back byte for byte; grey,
// bilevel and palette images come back as the colours their samples mean.
#include <gtest/gtest.h>

#include "rawtotag_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

enum class Back { Same, Grey8, Grey4, Bilevel, Palette };

struct RoundCase {
  const char* name;
  std::vector<std::string> options;
  int width, height;
  Back back;
  int cls = 0;  // for the samples of the grey and bilevel cases
  int photometric = 1;
};

void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

const RoundCase kCases[] = {
    {"rgb", {"-CR"}, 37, 11, Back::Same},
    {"rgb_ii_head", {"-CR", "-B1", "-I1"}, 37, 11, Back::Same},
    {"rgb_fill2", {"-CR", "-F1"}, 5, 3, Back::Same},
    {"rgb_wide_rows", {"-CR", "-I1"}, 7000, 3, Back::Same},
    {"rgb_one_pixel", {"-CR"}, 1, 1, Back::Same},
    {"cmyk", {"-CS"}, 29, 7, Back::Same},
    {"cmyk_ii_head", {"-CS", "-B1", "-I1"}, 29, 7, Back::Same},
    {"grey8", {"-CG"}, 31, 7, Back::Grey8, 4},
    {"grey8_white_is_zero", {"-CG", "-O1", "-B1"}, 31, 7, Back::Grey8, 4, 0},
    {"grey8_fill2", {"-CG", "-F1"}, 31, 7, Back::Grey8, 4},
    {"grey4_white_is_zero_fill2", {"-CG", "-S4", "-O1", "-F1"}, 31, 7, Back::Grey4, 3, 0},
    {"grey4", {"-CG", "-S4"}, 31, 7, Back::Grey4, 3},
    {"grey4_white_is_zero_head", {"-CG", "-S4", "-O1", "-I1"}, 31, 7, Back::Grey4, 3, 0},
    {"bilevel", {"-CB"}, 37, 9, Back::Bilevel, 1},
    {"bilevel_fill2_ii", {"-CB", "-F1", "-B1"}, 37, 9, Back::Bilevel, 1},
    {"palette8", {"-CA"}, 23, 6, Back::Palette, 9},
    {"palette4_head", {"-CP", "-I1", "-B1"}, 23, 6, Back::Palette, 8},
    {"palette4_fill2", {"-CP", "-F1"}, 23, 6, Back::Palette, 8},
    {"palette8_fill2", {"-CA", "-F1"}, 23, 6, Back::Palette, 9},
    // more than 32768 rows, up to the longest image there is
    {"rgb_tall", {"-CR"}, 1, 40000, Back::Same},
    {"rgb_tallest_ii_head", {"-CR", "-B1", "-I1"}, 2, 65535, Back::Same},
    {"grey8_tall_head", {"-CG", "-I1"}, 3, 32769, Back::Grey8, 4},
    {"bilevel_tall", {"-CB"}, 9, 40000, Back::Bilevel, 1},
};

Palette palette(bool fourBits) {
  Palette p(256, {0, 0, 0});
  for (int i = 1; i < 256; ++i) {
    if (fourBits && i == 16) continue;
    p[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i ^ 0xA5), static_cast<uint8_t>(255 - i)};
  }
  return p;
}

// What tagtoraw gives back for the samples rawtotag packed from `rgb`.
Bytes expectedBack(const RoundCase& c, const Bytes& rgb) {
  if (c.back == Back::Same || c.back == Back::Palette) return rgb;
  PackSpec ps;
  ps.cls = c.cls;
  ps.width = c.width;
  ps.photometric = c.photometric;  // the samples as they mean, in fill order 1
  Bytes out;
  for (int y = 0; y < c.height; ++y) {
    Bytes row = packRow(ps, rgb.data() + static_cast<size_t>(3 * c.width) * static_cast<size_t>(y), y);
    for (int x = 0; x < c.width; ++x) {
      int v = 0;
      if (c.back == Back::Grey8) {
        v = c.photometric == 0 ? 255 - row[static_cast<size_t>(x)] : row[static_cast<size_t>(x)];
      } else if (c.back == Back::Grey4) {
        int s = (x & 1) ? row[static_cast<size_t>(x / 2)] & 15 : row[static_cast<size_t>(x / 2)] >> 4;
        v = 17 * (c.photometric == 0 ? 15 - s : s);
      } else {
        const bool set = (row[static_cast<size_t>(x / 8)] & (0x80 >> (x & 7))) != 0;
        v = (set != (c.photometric == 0)) ? 255 : 0;
      }
      out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
  }
  return out;
}

class RoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundTrip, TagtorawGivesBackWhatRawtotagWasGiven) {
  const RoundCase& c = GetParam();
  TempDir dir;
  Bytes rgb;  // the image as colours
  std::string input = "img.Q0";
  if (c.back == Back::Palette) {
    const Palette p = palette(c.cls == 8);
    Bytes pal, idx;
    for (const auto& e : p) pal.insert(pal.end(), e.begin(), e.end());
    for (int i = 0; i < c.width * c.height; ++i) {
      idx.push_back(static_cast<uint8_t>(c.cls == 8 ? (i * 5) % 16 : (i * 53) % 256));
      rgb.insert(rgb.end(), p[idx.back()].begin(), p[idx.back()].end());
    }
    writeFile(dir / "img.DJP", djpFile(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), 0, pal, idx));
    input = "img.DJP";
  } else {
    rgb = rgbPattern(c.width, c.height, 4);
    writeFile(dir / "img.Q0", rgb);
    writeText(dir / "img.FAL", falText(c.width, c.height));
  }
  std::vector<std::string> args = c.options;
  args.push_back(input);
  RunResult a = runProgram("rawtotag", args, dir.path());
  ASSERT_EQ(a.status, 0) << a.out;
  RunResult b = runProgram("tagtoraw", {"img.TIF", "back"}, dir.path());
  ASSERT_EQ(b.status, 0) << b.out;
  // Side files keep sizes above 32767 in their signed 16-bit form.
  EXPECT_EQ(readText(dir / "back.FAL"), falText(c.width, static_cast<int16_t>(c.height)));
  const Bytes back = readFile(dir / "back.Q0");
  ASSERT_EQ(back.size(), rgb.size()) << b.out;
  EXPECT_TRUE(back == expectedBack(c, rgb));
}

INSTANTIATE_TEST_SUITE_P(Classes, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A palette image out of a DJP file, back to Q0, then through the
// separated and the full-colour class with .IPR side files: the Q0 bytes
// never change.
TEST(RoundTrip, ThroughSeveralClassesTheQ0BytesStay) {
  TempDir dir;
  const Palette p = palette(false);
  Bytes pal, idx;
  for (const auto& e : p) pal.insert(pal.end(), e.begin(), e.end());
  for (int i = 0; i < 41 * 13; ++i) idx.push_back(static_cast<uint8_t>((i * 29) % 256));
  writeFile(dir / "pic.DJP", djpFile(41, 13, 0, pal, idx));

  ASSERT_EQ(runProgram("rawtotag", {"-CA", "pic.DJP"}, dir.path()).status, 0);
  ASSERT_EQ(runProgram("tagtoraw", {"pic.TIF", "first"}, dir.path()).status, 0);
  const Bytes first = readFile(dir / "first.Q0");
  ASSERT_EQ(first.size(), 41u * 13u * 3u);

  ASSERT_EQ(runProgram("rawtotag", {"-CS", "-B1", "-I1", "first", "cmyk"}, dir.path()).status, 0);
  ASSERT_EQ(runProgram("tagtoraw", {"-I", "cmyk.TIF", "second"}, dir.path()).status, 0);
  EXPECT_EQ(readText(dir / "second.IPR"), iprText(41, 13));
  EXPECT_TRUE(readFile(dir / "second.Q0") == first);

  ASSERT_EQ(runProgram("rawtotag", {"-F1", "second.Q0", "rgb"}, dir.path()).status, 0);
  ASSERT_EQ(runProgram("tagtoraw", {"rgb", "third"}, dir.path()).status, 0);
  EXPECT_TRUE(readFile(dir / "third.Q0") == first);
}

// Marking a bilevel file WhiteIsZero inverts its bits as well: a reader
// shows the picture of the Q0 either way, never its negative.
TEST(RoundTrip, BilevelWhiteIsZeroIsThePictureNotItsNegative) {
  TempDir dir;
  writeFile(dir / "img.Q0", rgbPattern(37, 9, 4));
  writeText(dir / "img.FAL", falText(37, 9));
  ASSERT_EQ(runProgram("rawtotag", {"-CB", "img.Q0", "plain"}, dir.path()).status, 0);
  ASSERT_EQ(runProgram("rawtotag", {"-CB", "-O1", "img.Q0", "white0"}, dir.path()).status, 0);
  TiffFile t;
  ASSERT_TRUE(readTiff(readFile(dir / "white0.TIF"), &t));
  EXPECT_EQ(t.value(262), 0u);
  ASSERT_EQ(runProgram("tagtoraw", {"plain.TIF"}, dir.path()).status, 0);
  ASSERT_EQ(runProgram("tagtoraw", {"white0.TIF"}, dir.path()).status, 0);
  const Bytes plain = readFile(dir / "plain.Q0");
  ASSERT_EQ(plain.size(), 37u * 9u * 3u);
  EXPECT_TRUE(readFile(dir / "white0.Q0") == plain);
}

}  // namespace
