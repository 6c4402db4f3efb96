// tagtoraw on tiled files, files of separate planes and files of many
// strips as libtiff's tiffcp writes them, against libtiff's own decoding
// (tiff2rgba -n: alpha composited over black, as tagtoraw does) or, where
// libtiff's RGBA rendering follows other rules, against Pillow, as each
// source says why.
#include <gtest/gtest.h>

#include <algorithm>

#include "layout_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

enum class Reference {
  tiff2rgba,
  // Pillow's RGB: 16-bit samples by their high byte, where libtiff rounds
  // (v / 257) and in tiles of 16-bit grey places the edge tiles' rows
  // wrongly.
  pillowRgb,
  // Pillow's CMYK samples turned into RGB by tagtoraw's rule: libtiff and
  // Pillow both weigh the black ink otherwise.
  pillowCmyk,
  // Pillow's grey and alpha samples composited over black as tagtoraw
  // does: neither libtiff's RGBA path for contiguous samples nor Pillow
  // composites grey (in separate planes libtiff does, and Pillow reads
  // none).
  pillowGreyAlpha,
};

struct Source {
  const char* what;
  ImageData data;
  Reference reference;
  bool predictor;  // its samples take Predictor 2 (8 or 16 bits)
  bool planes;     // tiffcp writes it in separate planes (8-bit samples, more than one)
  Reference planesReference = Reference::tiff2rgba;
};

std::vector<Source> sources(uint16_t w, uint16_t h) {
  return {
      {"RGB", rgbImage(w, h), Reference::tiff2rgba, true, true},
      {"RGB with alpha", rgbImage(w, h, 3), Reference::tiff2rgba, true, true},
      {"grey", greyImage(w, h, 8, 1), Reference::tiff2rgba, true, false},
      {"grey with alpha", greyAlphaImage(w, h), Reference::pillowGreyAlpha, true, true, Reference::tiff2rgba},
      {"bilevel", bilevelImage(w, h, 0, 1), Reference::tiff2rgba, false, false},
      {"4-bit palette", paletteImage(w, h, 4), Reference::tiff2rgba, false, false},
      {"8-bit palette", paletteImage(w, h, 8), Reference::tiff2rgba, false, false},
      {"CMYK", cmykImage(w, h), Reference::pillowCmyk, true, true, Reference::pillowCmyk},
      {"16-bit grey", sixteenBitImage(w, h, Kind16::grey, false), Reference::pillowRgb, true, false},
      {"16-bit RGB", sixteenBitImage(w, h, Kind16::rgb, false), Reference::pillowRgb, true, false},
  };
}

class InteropLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    tiffcp_ = toolPath("tiffcp");
    tiff2rgba_ = toolPath("tiff2rgba");
    if (tiffcp_.empty() || tiff2rgba_.empty()) GTEST_SKIP() << "libtiff's tools (tiffcp, tiff2rgba) are not installed";
  }

  // Has tiffcp rewrite the source with `options`, converts the copy and
  // compares the Q0 with the reference's pixels.
  void check(const Source& s, const std::vector<std::string>& options, bool planes = false) {
    const Reference reference = planes ? s.planesReference : s.reference;
    std::string label = s.what;
    for (const auto& o : options) label += " " + o;
    SCOPED_TRACE(label);
    TempDir dir;
    writeFile(dir / "src.tif", buildFixtureTiff(s.data, StripLayout{}));
    std::vector<std::string> args = options;
    args.insert(args.end(), {dir / "src.tif", dir / "f.tif"});
    ASSERT_EQ(runProgram(tiffcp_, args).status, 0);
    RunResult r = runProgram("tagtoraw", {"f.tif"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Bytes q0 = readFile(dir / "f.Q0");

    Bytes expected;
    std::string why;
    switch (reference) {
      case Reference::tiff2rgba:
        ASSERT_EQ(runProgram(tiff2rgba_, {"-c", "none", "-n", dir / "f.tif", dir / "ref.tif"}).status, 0);
        expected = tiffStripData(readFile(dir / "ref.tif"));
        break;
      default: {
        Bytes got;
        const PillowResult p = reference == Reference::pillowRgb ? pillowRgb(dir / "f.tif", &got, &why)
                                                                  : pillowSamples(dir / "f.tif", &got, &why);
        if (p == PillowResult::unavailable) {
          pillowMissing_ = true;
          EXPECT_TRUE(q0 == s.data.rgb) << "Q0 differs from the picture";
          return;
        }
        ASSERT_EQ(p, PillowResult::ok) << why;
        if (reference == Reference::pillowRgb) {
          expected = got;
        } else if (reference == Reference::pillowCmyk) {
          for (size_t i = 0; i + 3 < got.size(); i += 4)
            for (size_t k = 0; k < 3; ++k)
              expected.push_back(static_cast<uint8_t>(255 - std::min(got[i + k] + got[i + 3], 255)));
        } else {
          for (size_t i = 0; i + 1 < got.size(); i += 2)
            expected.insert(expected.end(), 3, static_cast<uint8_t>((got[i] * got[i + 1] + 127) / 255));
        }
        break;
      }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(q0 == expected) << "Q0 differs from the reference's pixels";
    // and both are the picture the source holds, unless the compression
    // loses some of it
    const bool lossy = std::find(options.begin(), options.end(), "jpeg") != options.end() ||
                       std::find(options.begin(), options.end(), "jpeg:r") != options.end();
    if (!lossy) {
      EXPECT_TRUE(q0 == s.data.rgb) << "Q0 differs from the picture";
    }
  }

  void TearDown() override {
    if (pillowMissing_) GTEST_SKIP() << "Pillow is not installed: CMYK, grey with alpha and 16-bit samples checked against the picture only";
  }

  std::string tiffcp_, tiff2rgba_;
  bool pillowMissing_ = false;
};

// 150 x 97 pixels in tiles of 64 x 64: the right column and the bottom
// row of tiles reach past the image.
TEST_F(InteropLayouts, TiledFiles) {
  for (const Source& s : sources(150, 97)) {
    for (const char* c : {"none", "packbits", "lzw", "zip"}) check(s, {"-c", c, "-t", "-w", "64", "-l", "64"});
    if (s.predictor) {
      check(s, {"-c", "lzw:2", "-t", "-w", "64", "-l", "64"});
      check(s, {"-B", "-c", "zip:2", "-t", "-w", "32", "-l", "16"});
    }
    check(s, {"-B", "-c", "lzw", "-t", "-w", "16", "-l", "32"});
  }
}

// Every tile a JPEG stream of its own (YCbCr with 2 x 2 subsampling, RGB,
// grey), and bilevel tiles in Group 4 and two-dimensional Group 3: each
// codec decodes a tile as it does a strip.
TEST_F(InteropLayouts, TiledFilesOfJpegAndFax) {
  for (const Source& s : sources(150, 97)) {
    const std::string what = s.what;
    if (what == "RGB") {
      check(s, {"-c", "jpeg", "-t", "-w", "64", "-l", "64"});
      check(s, {"-c", "jpeg:r", "-t", "-w", "32", "-l", "16"});
    }
    if (what == "grey") check(s, {"-c", "jpeg", "-t", "-w", "64", "-l", "64"});
    if (what == "bilevel") {
      check(s, {"-c", "g4", "-t", "-w", "64", "-l", "64"});
      check(s, {"-c", "g3:2d", "-t", "-w", "32", "-l", "16"});
    }
  }
}

TEST_F(InteropLayouts, SeparatePlanes) {
  for (const Source& s : sources(61, 43)) {
    if (!s.planes) continue;
    check(s, {"-p", "separate"}, true);
    check(s, {"-p", "separate", "-c", "packbits", "-r", "5"}, true);
    check(s, {"-B", "-p", "separate", "-c", "lzw:2", "-r", "7"}, true);
    check(s, {"-p", "separate", "-c", "lzw", "-t", "-w", "32", "-l", "16"}, true);
  }
}

// One row a strip, as libtiff writes RGB rows of more than 8 KB: 9000
// strips, and 27000 in separate planes.
TEST_F(InteropLayouts, TallFileOfOneRowPerStrip) {
  const Source s{"tall RGB", rgbImage(16, 9000), Reference::tiff2rgba, true, true};
  check(s, {"-r", "1"});
  check(s, {"-p", "separate", "-c", "lzw", "-r", "1"}, true);
}

}  // namespace
