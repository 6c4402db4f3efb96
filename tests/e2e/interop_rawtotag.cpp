// rawtotag against libtiff's tools: tiffinfo reads every file rawtotag
// writes without a warning, and libtiff's decoding (tiffcp -c none,
// tiff2rgba) gives the samples and the pixels the packer meant.
#include <gtest/gtest.h>

#include "rawtotag_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

// One run of rawtotag. The fields after the options repeat what those options and the input should
// lead to; the test builds its expected samples from them, so the two must be changed together.
struct InteropCase {
  const char* name;
  std::vector<std::string> options;
  int cls;
  int width, height;
  int fillOrder;
  int photometric;
  bool palette;  // DJP type 0 input
  bool pixelsExact = true;  // tiff2rgba gives exactly the colours of the samples
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of its raw bytes.
void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

// In this table -F1 goes with fillOrder 2 and -O1 with photometric 0. The classes 8 and 9 share
// the option -CP: only the palette and the indices of the input tell them apart. Names become part
// of the test names, so they must be unique and hold just letters, digits and underscores.
const InteropCase kCases[] = {
    {"rgb", {}, 5, 33, 7, 1, 2, false},
    {"rgb_ii_head", {"-B1", "-I1"}, 5, 33, 7, 1, 2, false},
    {"rgb_fill2", {"-F1"}, 5, 9, 3, 2, 2, false},
    {"rgb_wide_rows", {}, 5, 7000, 3, 1, 2, false},
    {"grey8", {"-CG"}, 4, 31, 9, 1, 1, false},
    {"grey8_white_is_zero_ii", {"-CG", "-O1", "-B1"}, 4, 31, 9, 1, 0, false},
    {"grey8_fill2", {"-CG", "-F1"}, 4, 31, 9, 2, 1, false},
    {"grey4_odd", {"-CG", "-S4"}, 3, 31, 9, 1, 1, false},
    {"grey4_white_is_zero_fill2", {"-CG", "-S4", "-O1", "-F1"}, 3, 31, 9, 2, 0, false},
    {"grey4_white_is_zero_head", {"-CG", "-S4", "-O1", "-I1"}, 3, 31, 9, 1, 0, false},
    {"bilevel", {"-CB"}, 1, 37, 9, 1, 1, false},
    {"bilevel_fill2_ii_head", {"-CB", "-F1", "-B1", "-I1"}, 1, 37, 9, 2, 1, false},
    {"bilevel_white_is_zero", {"-CB", "-O1"}, 1, 37, 9, 1, 0, false},
    // separated images: libtiff's own CMYK to RGB rule differs; samples only
    {"cmyk", {"-CS"}, 13, 17, 5, 1, 5, false, false},
    {"cmyk_ii_head", {"-CS", "-B1", "-I1"}, 13, 17, 5, 1, 5, false, false},
    {"cmyk_fill2", {"-CS", "-F1"}, 13, 17, 5, 2, 5, false, false},
    {"palette8", {"-CP"}, 9, 23, 6, 1, 3, true},
    {"palette8_ii_head_fill2", {"-CP", "-B1", "-I1", "-F1"}, 9, 23, 6, 2, 3, true},
    {"palette4_odd", {"-CP"}, 8, 23, 6, 1, 3, true},
    {"palette4_fill2", {"-CP", "-F1"}, 8, 23, 6, 2, 3, true},
    {"palette4_ii_head", {"-CP", "-B1", "-I1"}, 8, 23, 6, 1, 3, true},
};

Palette makePalette(bool fourBits) {
  Palette p(256, {0, 0, 0});
  // a 4-bit palette: 15 colours, the entries from 16 on black
  for (int i = 1; i < (fourBits ? 16 : 256); ++i) {
    // The products wrap at 256: entry 200 is 88, 55, 152. The middle byte differs for every i, so
    // no two of these colours are equal and a wrong index shows.
    p[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11)};
  }
  return p;
}

// The colour of each pixel of the packed samples, as a TIFF reader shows it.
Bytes showSamples(const InteropCase& c, const Bytes& samples, const Palette& pal) {
  Bytes out;
  const int w = c.width;
  // Rows start on a byte boundary, so the size is rounded up: 37 bilevel pixels take 5 bytes, and
  // 31 pixels of 4 bits take 16, the last half byte being padding.
  const size_t rowBytes = c.cls == 1 ? static_cast<size_t>((w + 7) / 8)
                          : c.cls == 3 || c.cls == 8 ? static_cast<size_t>((w + 1) / 2)
                          : c.cls == 5 ? static_cast<size_t>(3 * w)
                                       : static_cast<size_t>(w);
  // The samples as they mean, whatever the order of the stored bits.
  const Bytes plain = c.fillOrder == 2 ? reverseBits(samples) : samples;
  for (int y = 0; y < c.height; ++y) {
    const uint8_t* row = plain.data() + rowBytes * static_cast<size_t>(y);
    for (int x = 0; x < w; ++x) {
      int s = 0;
      switch (c.cls) {
        case 1: {
          s = (row[x / 8] & (0x80 >> (x & 7))) ? 1 : 0;
          // With photometric 0 the bit is flipped first, so a 0 bit comes out as 255.
          const uint8_t v = static_cast<uint8_t>((s ^ (c.photometric == 0 ? 1 : 0)) ? 255 : 0);
          out.insert(out.end(), {v, v, v});
          // This continues the pixel loop, not the switch, and so skips the grey and palette step
          // below; RGB pixels do the same.
          continue;
        }
        case 3:
        case 8:
          // The even pixel is in the high half of the byte, the odd one in the low half.
          s = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
          break;
        case 5:
          out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
          continue;
        default:
          s = row[x];
          break;
      }
      if (c.cls == 3 || c.cls == 4) {
        // WhiteIsZero is undone in the sample's own range before scaling. Multiplying by 17
        // stretches 0..15 to 0..255: a 4-bit sample of 3 becomes 12, then 204.
        if (c.photometric == 0) s = (c.cls == 3 ? 15 : 255) - s;
        const uint8_t v = static_cast<uint8_t>(c.cls == 3 ? s * 17 : s);
        out.insert(out.end(), {v, v, v});
      } else {
        out.insert(out.end(), pal[static_cast<size_t>(s)].begin(), pal[static_cast<size_t>(s)].end());
      }
    }
  }
  return out;
}

class InteropRawtotag : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the body can count on all three tools.
    if (!onPath("tiffinfo") || !onPath("tiffcp") || !onPath("tiff2rgba")) {
      GTEST_SKIP() << "libtiff's tiffinfo, tiffcp or tiff2rgba is not installed";
    }
  }
};

// Checks the file in three steps: tiffinfo must accept it silently, its samples must equal those
// packed here from the same input, and its colours must equal those samples as showSamples reads
// them.
TEST_P(InteropRawtotag, LibtiffReadsTheFileAsMeant) {
  const InteropCase& c = GetParam();
  TempDir dir;
  Bytes rgb;  // as the packer sees the rows
  Palette pal;
  std::string input;
  if (c.palette) {
    pal = makePalette(c.cls == 8);
    Bytes palBytes, idx;
    for (const auto& e : pal) palBytes.insert(palBytes.end(), e.begin(), e.end());
    for (int i = 0; i < c.width * c.height; ++i) {
      // 4-bit images get indices 0..15 only
      idx.push_back(static_cast<uint8_t>(c.cls == 8 ? (i * 7) % 16 : (i * 37) % 256));
      // For palette images the packer takes the index from the red place of each pixel; the other
      // two stay 0.
      rgb.insert(rgb.end(), {idx.back(), 0, 0});
    }
    writeFile(dir / "img.DJP", djpFile(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), 0, palBytes, idx));
    input = "img.DJP";
  } else {
    rgb = rgbPattern(c.width, c.height, 9);
    writeFile(dir / "img.Q0", rgb);
    // The Q0 is bare pixels, so the width and height travel in the FAL file beside it.
    writeText(dir / "img.FAL", falText(c.width, c.height));
    input = "img.Q0";
  }
  std::vector<std::string> args = c.options;
  args.push_back(input);
  RunResult r = runProgram("rawtotag", args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string tif = dir / "img.TIF";

  RunResult info = runProgram(toolPath("tiffinfo"), {tif});
  EXPECT_EQ(info.status, 0);
  // These are expectations, not assertions, so a complaint from tiffinfo does not hide the sample
  // and pixel results below.
  EXPECT_EQ(info.err, "") << "tiffinfo complains";
  EXPECT_EQ(info.out.find("Warning"), std::string::npos) << info.out;

  PackSpec ps;
  ps.cls = c.cls;
  ps.width = c.width;
  ps.fillOrder = c.fillOrder;
  ps.photometric = c.photometric;
  const Bytes samples = packImage(ps, rgb, c.height);

  // tiffcp copies the samples through libtiff's decoder unchanged
  ASSERT_EQ(runProgram(toolPath("tiffcp"), {"-c", "none", tif, dir / "copy.tif"}).status, 0);
  TiffFile copy;
  ASSERT_TRUE(readTiff(readFile(dir / "copy.tif"), &copy));
  // The packed samples are in stored bit order, so for FillOrder 2 the copy has to keep that order
  // too.
  EXPECT_EQ(copy.strips, samples);

  // tiff2rgba shows the pixels
  RunResult rgba = runProgram(toolPath("tiff2rgba"), {"-c", "none", "-n", tif, dir / "rgb.tif"});
  ASSERT_EQ(rgba.status, 0) << rgba.err;
  EXPECT_EQ(rgba.err, "");
  TiffFile shown;
  ASSERT_TRUE(readTiff(readFile(dir / "rgb.tif"), &shown));
  // tiff2rgba keeps the fill order in the file it writes.
  if (shown.find(266) && shown.value(266) == 2) shown.strips = reverseBits(shown.strips);
  // Three bytes a pixel, with no alpha because of -n. The size is checked for CMYK as well, whose
  // colours are not compared: 17 x 5 pixels give 255 bytes.
  ASSERT_EQ(shown.strips.size(), static_cast<size_t>(3 * c.width * c.height));
  if (c.pixelsExact) {
    EXPECT_EQ(shown.strips, showSamples(c, samples, pal));
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, InteropRawtotag, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
