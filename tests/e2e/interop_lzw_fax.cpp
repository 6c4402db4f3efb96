// LZW and one-dimensional fax files written by libtiff's tools, converted
// by tagtoraw: the Q0 pixels must be the ones libtiff itself decodes (and
// the ones the files were made from).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "interop_fixtures.h"
#include "strip/tw_codec.h"
#include "test_support.h"
#include "tiff_builder.h"

namespace {

using twtest::bilevelPicture;
using twtest::bilevelRgb;
using twtest::Bytes;
using twtest::InteropCodec;
using twtest::rgbPicture;
using twtest::TempDir;
using twtest::TiffBuilder;

// Each source is written uncompressed, recompressed by tiffcp once per variant, and the result
// converted by tagtoraw. LZW loses nothing, so the Q0 must match both libtiff's decoding and the
// pixels the source was made from.
TEST_F(InteropCodec, LzwFilesOfLibtiff) {
  struct Picture {
    uint16_t w, h;
    uint16_t samples;
  } pictures[] = {{257, 131, 3}, {700, 120, 3}, {333, 90, 1}};
  struct Variant {
    const char* what;
    std::vector<std::string> options;
  } variants[] = {
      {"lzw", {"-c", "lzw"}},
      {"lzw, predictor", {"-c", "lzw:2"}},
      {"lzw, strips of 5 rows", {"-c", "lzw", "-r", "5"}},
      {"lzw, one strip", {"-c", "lzw", "-r", "1000"}},
      {"lzw, predictor, big-endian", {"-c", "lzw:2", "-B", "-r", "7"}},
      {"lzw, little-endian", {"-c", "lzw", "-L", "-r", "16"}},
  };
  // One counter numbers sources and copies alike, so no name repeats in the shared directory:
  // src0, lzw1 to lzw6, then src7.
  int n = 0;
  for (const auto& p : pictures) {
    Bytes px = rgbPicture(p.w, p.h, 11u + p.w);
    Bytes expected;
    // The grey file stores one sample a pixel, here the red of the picture, but a Q0 holds three
    // bytes a pixel, so the expected pixels repeat each sample three times.
    if (p.samples == 1) {
      Bytes grey;
      for (size_t i = 0; i < px.size(); i += 3) {
        grey.push_back(px[i]);
        expected.insert(expected.end(), {px[i], px[i], px[i]});
      }
      px = grey;
    } else {
      expected = px;
    }
    std::string src = "src" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / src,
                      twtest::simpleImage(p.w, p.h, 8, p.samples, p.samples == 3 ? 2 : 1, px).build());
    for (const auto& v : variants) {
      std::string what = std::string(v.what) + " " + std::to_string(p.w) + "x" + std::to_string(p.h);
      std::string name = "lzw" + std::to_string(n++) + ".tif";
      // A fatal failure inside the helper returns only from the helper. The wrapper ends the test
      // as well, so no comparison runs on a copy that was not made.
      ASSERT_NO_FATAL_FAILURE(libtiffCopy(v.options, src, name));
      expectSameAsLibtiff(name, expected, what);
    }
  }
}

TEST_F(InteropCodec, Group3FilesOfLibtiff) {
  struct Picture {
    uint16_t w, h;
  } pictures[] = {{1728, 80}, {61, 37}, {2480, 40}};
  struct Variant {
    const char* what;
    std::vector<std::string> options;
  } variants[] = {
      {"g3 1d", {"-c", "g3:1d"}},
      {"g3 1d, fill bits", {"-c", "g3:1d:fill"}},
      {"g3 1d, strips of 10 rows", {"-c", "g3:1d", "-r", "10"}},
      {"g3 1d, FillOrder 2", {"-c", "g3:1d", "-f", "lsb2msb"}},
      {"g3 1d, fill bits, FillOrder 2, big-endian", {"-c", "g3:1d:fill", "-f", "lsb2msb", "-B", "-r", "7"}},
      {"g3 1d, little-endian, one strip", {"-c", "g3:1d", "-L", "-r", "1000"}},
  };
  int n = 0;
  for (const auto& p : pictures) {
    // The seed depends on the width, so each size gets its own picture and the same one on every
    // run.
    Bytes bits = bilevelPicture(p.w, p.h, 5u + p.w);
    std::string src = "src" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / src, twtest::simpleImage(p.w, p.h, 1, 1, 0, bits).build());
    // The source has PhotometricInterpretation 0, so a set bit is expected black; hence the false
    // here.
    Bytes expected = bilevelRgb(bits, p.w, p.h, false);
    for (const auto& v : variants) {
      std::string what = std::string(v.what) + " " + std::to_string(p.w) + "x" + std::to_string(p.h);
      std::string name = "g3_" + std::to_string(n++) + ".tif";
      ASSERT_NO_FATAL_FAILURE(libtiffCopy(v.options, src, name));
      expectSameAsLibtiff(name, expected, what);
    }
  }
}

// Modified Huffman files (Compression 2), coded here with the library's own
// code tables, read by libtiff and by tagtoraw.
class MhWriter {
 public:
  // Turns the decoder's lookup round: every colour, length and value is tried, and those that
  // stand for a run (a result of 0 or more) are filed under that run. The length is kept with the
  // value because leading zeros are part of a code.
  MhWriter() {
    for (int colour = 0; colour < 2; ++colour) {
      for (int len = 1; len < 16; ++len)
        for (uint32_t v = 0; v < 256; ++v) {
          const int32_t run = tw_fax_code_run(colour, len, v);
          if (run >= 0) codes_[colour][run] = {static_cast<uint8_t>(v), static_cast<uint8_t>(len)};
        }
    }
  }
  // One strip of packed rows.
  Bytes encode(const Bytes& bits, uint16_t w, uint32_t firstRow, uint32_t rows) {
    out_.clear();
    n_ = 0;
    size_t rowBytes = (w + 7u) / 8u;
    // Rows are coded independently and without end-of-line codes. Each is padded with zero bits to
    // a whole byte, so the next one starts on a byte boundary.
    for (uint32_t y = firstRow; y < firstRow + rows; ++y) {
      uint32_t x = 0;
      // A row begins with a white run even when its first pixel is black. The run is then 0 long
      // and its code is still written, after which the colour flips and the loop moves on.
      int colour = 0;
      while (x < w) {
        uint32_t run = 0;
        // Pixels are read from the high bit down: x + run = 10 is byte 1 of the row, shifted right
        // by 5. The width check comes first, so the run stops at the row's end.
        while (x + run < w && (((bits[y * rowBytes + (x + run) / 8] >> (7 - (x + run) % 8)) & 1) != 0) == (colour == 1))
          ++run;
        putRun(colour, run);
        x += run;
        colour ^= 1;
      }
      while (n_ % 8) bit(false);
    }
    return out_;
  }

 private:
  struct Code {
    uint8_t value = 0, length = 0;
  };
  // Sends the code's high bit first and counts down from its length, so leading zeros are written
  // too.
  void put(Code c) {
    for (int i = c.length - 1; i >= 0; --i) bit((c.value >> i) & 1);
  }
  // Splits a run into make-up codes (multiples of 64) and one terminating code. A run of 5000
  // becomes 2560, then 2432, then 8.
  void putRun(int colour, uint32_t run) {
    // The loop stops below 2624, so the division that follows gives at most 2560, the largest
    // make-up code. A run of 2600 skips the loop and becomes 2560 and 40.
    while (run >= 2560 + 64) {
      put(codes_[colour][2560]);
      run -= 2560;
    }
    if (run >= 64) {
      put(codes_[colour][run / 64 * 64]);
      run %= 64;
    }
    // The terminating code is written even when nothing is left: a run of 64 is the make-up code
    // 64 followed by the code for 0.
    put(codes_[colour][run]);
  }
  // n_ counts the bits written so far, and a new zero byte is added at each multiple of 8. With n_
  // at 10, a set bit puts 0x20 into the second byte.
  void bit(bool b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  // Indexed by colour, 0 white and 1 black. Looking up an absent run would add a Code of length 0,
  // which writes nothing, so the constructor has to find every code putRun asks for.
  std::map<uint32_t, Code> codes_[2];
  Bytes out_;
  size_t n_ = 0;
};

// Mirrors the bits within each byte and leaves the byte order alone: 0xB0 becomes 0x0D. It works
// on its own copy, so the caller's bytes stay as they were.
Bytes reverseBits(Bytes b) {
  for (auto& x : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (x & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    x = r;
  }
  return b;
}

TEST_F(InteropCodec, ModifiedHuffmanFiles) {
  struct Case {
    const char* what;
    uint16_t w, h;
    uint32_t rowsPerStrip;
    uint16_t fillOrder;
    bool bigEndian;
  } cases[] = {
      {"one strip", 1728, 60, 60, 1, false},
      {"strips of 8 rows, FillOrder 2", 1728, 60, 8, 2, false},
      {"wide rows, big-endian", 5000, 20, 7, 1, true},
  };
  MhWriter mh;
  int n = 0;
  for (const auto& c : cases) {
    Bytes bits = bilevelPicture(c.w, c.h, 3u + c.w);
    TiffBuilder b(c.bigEndian);
    std::vector<int> blobs;
    std::vector<uint32_t> counts;
    for (uint32_t y = 0; y < c.h; y += c.rowsPerStrip) {
      // The last strip may be short: 60 rows in strips of 8 leave 4, and the minimum keeps the
      // encoder inside the picture.
      Bytes strip = mh.encode(bits, c.w, y, std::min<uint32_t>(c.rowsPerStrip, c.h - y));
      // The encoder fills bytes from the high bit, which is FillOrder 1; for FillOrder 2 the
      // finished bytes are mirrored.
      if (c.fillOrder == 2) strip = reverseBits(strip);
      counts.push_back(static_cast<uint32_t>(strip.size()));
      blobs.push_back(b.blob(strip));
    }
    // Fields are added in ascending tag order, as a TIFF directory requires, since nothing sorts
    // them here.
    b.longVal(254, 0).shortVal(256, c.w).shortVal(257, c.h).shortVal(258, 1).shortVal(259, 2);
    b.shortVal(262, 0).shortVal(266, c.fillOrder).stripOffsets(blobs).shortVal(277, 1);
    b.longVal(278, c.rowsPerStrip).longs(279, counts);
    std::string name = "mh" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / name, b.build());
    expectSameAsLibtiff(name, bilevelRgb(bits, c.w, c.h, false), c.what);
  }
}

// BlackIsZero fax files: the runs give the bits as coded and
// PhotometricInterpretation their colour, as in the uncompressed file
// they were made from (and as libtiff reads them).
TEST_F(InteropCodec, BlackIsZeroFaxReadsLikeItsUncompressedFile) {
  const uint16_t w = 1728, h = 40;
  Bytes bits = bilevelPicture(w, h, 9);
  twtest::writeFile(dir / "biz.tif", twtest::simpleImage(w, h, 1, 1, 1, bits).build());
  // The uncompressed file reads with a set bit white.
  EXPECT_TRUE(q0("biz.tif") == bilevelRgb(bits, w, h, true));
  int n = 0;
  for (const char* opt : {"g3:1d", "g3:1d:fill"}) {
    std::string name = "bizfax" + std::to_string(n++) + ".tif";
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", opt, "-r", "9"}, "biz.tif", name));
    expectSameAsLibtiff(name, bilevelRgb(bits, w, h, true), opt);
  }
}

// Files written by other programs.
TEST_F(InteropCodec, CorpusFiles) {
  const std::string corpus = TW_CORPUS_DIR;
  // No source pixels exist for these files, so the empty expectation leaves libtiff's decoding as
  // the only reference.
  for (const char* f : {"go-image/blue-purple-pink.lzwcompressed.tiff", "go-image/bw-gopher_ccittGroup3.tiff"}) {
    std::string name = std::filesystem::path(f).filename().string();
    twtest::writeFile(dir / name, twtest::readFile(corpus + "/" + f));
    expectSameAsLibtiff(name, {}, f);
  }
  // An old bit-reversed LZW file (libtiff reads it in a mode of its own).
  twtest::writeFile(dir / "compat.tif", twtest::readFile(corpus + "/libtiff/quad-lzw-compat.tiff"));
  std::string err;
  EXPECT_TRUE(q0("compat.tif", &err).empty());
  EXPECT_NE(err.find(twtest::sjis(" old-style LZWで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません")), std::string::npos)
      << err;
}

// A strip of the old bit-reversed LZW is refused, not turned into a Q0 of
// garbage.
TEST(LzwFiles, OldStyleStripIsRefused) {
  if (!std::filesystem::exists(twtest::binPath("tagtoraw"))) GTEST_SKIP() << "tagtoraw not built";
  TempDir dir;
  // Clear, 'A', end: 9-bit codes least significant bit first.
  Bytes strip = {0x00, 0x83, 0x04, 0x04};
  // Compression is removed and added again as 5, so the fields need sorting afterwards. Read from
  // the low bit, the strip gives 256 (Clear), 65 and 257 (end); read from the high bit, as in
  // current LZW, its first code would be 1.
  auto b = twtest::simpleImage(1, 1, 8, 1, 1, strip).remove(259).shortVal(259, 5).sorted();
  twtest::writeFile(dir / "old.tif", b.build());
  auto r = twtest::runProgram("tagtoraw", {"old.tif", "old.q0"}, dir.path());
  EXPECT_NE(r.err.find(twtest::sjis(" old-style LZWで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません")), std::string::npos)
      << r.err;
  // The message alone is not enough: no output file may be left behind either.
  EXPECT_FALSE(twtest::fileExists(dir / "old.q0"));
}

}  // namespace
