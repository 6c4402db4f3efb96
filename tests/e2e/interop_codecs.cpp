// Deflate, JPEG, Group 4 and two-dimensional Group 3 files written by
// libtiff's tiffcp, converted by tagtoraw: the Q0 pixels must be the ones
// libtiff decodes (and, for the lossless codings, the pictures the files
// were made from).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interop_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"

namespace {

using twtest::Bytes;
using twtest::InteropCodec;

struct Variant {
  const char* what;
  std::vector<std::string> options;
};

// Grey pixels of an RGB picture (its red), and their Q0.
void toGrey(Bytes& px, Bytes& q0) {
  Bytes grey;
  q0.clear();
  for (size_t i = 0; i < px.size(); i += 3) {
    grey.push_back(px[i]);
    q0.insert(q0.end(), {px[i], px[i], px[i]});
  }
  px = grey;
}

TEST_F(InteropCodec, DeflateFilesOfLibtiff) {
  struct Picture {
    uint16_t w, h;
    uint16_t samples;
  } pictures[] = {{257, 131, 3}, {700, 120, 3}, {333, 90, 1}};
  const Variant variants[] = {
      {"zip", {"-c", "zip"}},
      {"zip, predictor", {"-c", "zip:2"}},
      {"zip, strips of 5 rows", {"-c", "zip", "-r", "5"}},
      {"zip, one strip", {"-c", "zip", "-r", "1000"}},
      {"zip, predictor, big-endian", {"-c", "zip:2", "-B", "-r", "7"}},
      {"zip level 9, little-endian", {"-c", "zip:p9", "-L", "-r", "16"}},
  };
  int n = 0;
  for (const auto& p : pictures) {
    Bytes px = twtest::rgbPicture(p.w, p.h, 21u + p.w);
    Bytes expected = px;
    if (p.samples == 1) toGrey(px, expected);
    std::string src = "src" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / src, twtest::simpleImage(p.w, p.h, 8, p.samples, p.samples == 3 ? 2 : 1, px).build());
    for (const auto& v : variants) {
      std::string what = std::string(v.what) + " " + std::to_string(p.w) + "x" + std::to_string(p.h);
      std::string name = "zip" + std::to_string(n++) + ".tif";
      ASSERT_NO_FATAL_FAILURE(libtiffCopy(v.options, src, name));
      expectSameAsLibtiff(name, expected, what);
    }
  }
}

// JPEG is lossy: the Q0 is compared with libtiff's decoding only, which
// runs the same libjpeg with the same settings (its default integer IDCT
// and smooth upsampling), so the two are equal to the byte, YCbCr
// included. CMYK is compared by its samples (libtiff's RGB of inks is a
// formula of its own).
TEST_F(InteropCodec, JpegFilesOfLibtiff) {
  struct Picture {
    uint16_t w, h;
    uint16_t samples, photometric;
  } pictures[] = {{301, 77, 3, 2}, {64, 64, 3, 2}, {333, 90, 1, 1}, {45, 50, 4, 5}};
  // The source files have strips of 16 rows, which tiffcp keeps when it
  // is given no -r.
  const Variant variants[] = {
      {"jpeg", {"-c", "jpeg"}},
      {"jpeg, strips of 32 rows, big-endian", {"-c", "jpeg", "-r", "32", "-B"}},
      {"jpeg quality 95, one strip", {"-c", "jpeg:95", "-r", "1024"}},
      {"jpeg, RGB", {"-c", "jpeg:r"}},
      {"jpeg, RGB, strips of 8 rows, little-endian", {"-c", "jpeg:r", "-r", "8", "-L"}},
      // libtiff never reverses the bits of JPEG data, whatever FillOrder says
      {"jpeg, FillOrder 2", {"-c", "jpeg", "-f", "lsb2msb"}},
  };
  int n = 0;
  for (const auto& p : pictures) {
    Bytes px = twtest::rgbPicture(p.w, p.h, 5u + p.w);
    if (p.samples == 1) {
      Bytes unused;
      toGrey(px, unused);
    } else if (p.samples == 4) {
      Bytes inks;
      for (size_t i = 0; i < px.size(); i += 3) inks.insert(inks.end(), {px[i], px[i + 1], px[i + 2], static_cast<uint8_t>(px[i] / 4)});
      px = inks;
    }
    std::string one = "one" + std::to_string(n) + ".tif";
    std::string src = "src" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / one, twtest::simpleImage(p.w, p.h, 8, p.samples, p.photometric, px).build());
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-r", "16"}, one, src));
    for (const auto& v : variants) {
      std::string what = std::string(v.what) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) + ", " +
                         std::to_string(p.samples) + " samples";
      std::string name = "jpeg" + std::to_string(n++) + ".tif";
      ASSERT_NO_FATAL_FAILURE(libtiffCopy(v.options, src, name));
      expectSameAsLibtiff(name, {}, what, p.samples == 4);
    }
  }
}

// Bits as the coding gives them (a white run 0 bits, a black run 1 bits),
// coloured by PhotometricInterpretation as in an uncompressed file.
TEST_F(InteropCodec, Group4AndTwoDimensionalGroup3FilesOfLibtiff) {
  struct Picture {
    uint16_t w, h;
  } pictures[] = {{1728, 80}, {61, 37}, {2480, 40}};
  const Variant variants[] = {
      {"g4", {"-c", "g4"}},
      {"g4, FillOrder 2", {"-c", "g4", "-f", "lsb2msb"}},
      {"g4, strips of 7 rows, big-endian", {"-c", "g4", "-r", "7", "-B"}},
      {"g3 2d", {"-c", "g3:2d"}},
      {"g3 2d, fill bits", {"-c", "g3:2d:fill"}},
      {"g3 2d, FillOrder 2, strips of 10 rows", {"-c", "g3:2d", "-f", "lsb2msb", "-r", "10"}},
      {"g3 2d, fill bits, FillOrder 2, little-endian, one strip",
       {"-c", "g3:2d:fill", "-f", "lsb2msb", "-L", "-r", "1000"}},
  };
  int n = 0;
  for (const auto& p : pictures) {
    Bytes bits = twtest::bilevelPicture(p.w, p.h, 7u + p.w);
    for (uint16_t photometric : {0, 1}) {
      std::string src = "src" + std::to_string(n++) + ".tif";
      twtest::writeFile(dir / src, twtest::simpleImage(p.w, p.h, 1, 1, photometric, bits).build());
      Bytes expected = twtest::bilevelRgb(bits, p.w, p.h, photometric == 1);
      for (const auto& v : variants) {
        std::string what = std::string(v.what) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) +
                           (photometric ? ", BlackIsZero" : ", WhiteIsZero");
        std::string name = "fax" + std::to_string(n++) + ".tif";
        ASSERT_NO_FATAL_FAILURE(libtiffCopy(v.options, src, name));
        expectSameAsLibtiff(name, expected, what);
      }
    }
  }
}

// Files written by other programs.
TEST_F(InteropCodec, CorpusFilesOfTheNewCompressions) {
  const std::string corpus = TW_CORPUS_DIR;
  for (const char* f : {"go-image/bw-gopher_ccittGroup4.tiff", "go-image/bw-deflate.tiff", "go-image/video-001.tiff",
                        "go-image/video-001-strip-64.tiff"}) {
    std::string name = std::filesystem::path(f).filename().string();
    twtest::writeFile(dir / name, twtest::readFile(corpus + "/" + f));
    expectSameAsLibtiff(name, {}, f);
  }
}

// Old-style JPEG (Compression 6) is still refused with its message.
TEST_F(InteropCodec, OldStyleJpegIsRefused) {
  Bytes strip(64, 0);
  twtest::writeFile(dir / "old.tif", twtest::simpleImage(8, 8, 8, 1, 1, strip).remove(259).shortVal(259, 6).sorted().build());
  std::string err;
  EXPECT_TRUE(q0("old.tif", &err).empty());
  EXPECT_NE(err.find(twtest::sjis(" JPEGで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません")), std::string::npos) << err;
}

}  // namespace
