// LZW and fax files written by libtiff's tools, converted by tagtoraw: the
// Q0 pixels must be the ones libtiff itself decodes (and the ones the files
// were made from). Group 4 and two-dimensional Group 3 files are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "test_support.h"
#include "tiff_builder.h"
#include "strip/tw_codec.h"

namespace {

using twtest::Bytes;
using twtest::TempDir;
using twtest::TiffBuilder;
using twtest::toolPath;

// Pixels of the test images.
Bytes rgbPicture(uint16_t w, uint16_t h, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      bool noisy = (x / 37 + y / 23) % 3 == 0;
      p[0] = static_cast<uint8_t>(noisy ? gen() : x * 3 + y);
      p[1] = static_cast<uint8_t>(noisy ? gen() & 0xF0 : y * 2);
      p[2] = static_cast<uint8_t>(((x ^ y) & 0x20) ? 200 : 17);
    }
  return px;
}

// Packed 1-bit rows, most significant bit first: blocks of black like
// lines of text, a black row, single-pixel noise, a white row.
Bytes bilevelPicture(uint16_t w, uint16_t h, unsigned seed) {
  std::mt19937 gen(seed);
  size_t rowBytes = (w + 7u) / 8u;
  Bytes bits(rowBytes * h, 0);
  auto set = [&](uint32_t x, uint32_t y) { bits[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); };
  for (uint32_t y = 0; y < h; ++y) {
    if (y % 17 == 5) {
      for (uint32_t x = 0; x < w; ++x) set(x, y);
    } else if (y % 17 == 9) {
      for (uint32_t x = 0; x < w; ++x)
        if (gen() % 5 == 0) set(x, y);
    } else if (y % 17 != 13) {
      for (uint32_t x = 0; x < w;) {
        uint32_t gap = gen() % (y % 2 ? 3000 : 40), run = 1 + gen() % (y % 3 ? 9 : 200);
        x += gap;
        for (uint32_t i = 0; i < run && x < w; ++i, ++x) set(x, y);
      }
    }
  }
  return bits;
}

// The Q0 pixels of a bilevel image: a set bit is black in WhiteIsZero and
// white in BlackIsZero.
Bytes bilevelRgb(const Bytes& bits, uint16_t w, uint16_t h, bool blackIsZero) {
  size_t rowBytes = (w + 7u) / 8u;
  Bytes px;
  px.reserve(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool set = bits[y * rowBytes + x / 8] & (0x80 >> (x % 8));
      uint8_t v = (set != blackIsZero) ? 0 : 255;
      px.insert(px.end(), {v, v, v});
    }
  return px;
}

class InteropCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    tiffcp = toolPath("tiffcp");
    if (tiffcp.empty()) GTEST_SKIP() << "libtiff tools not installed";
    if (!std::filesystem::exists(twtest::binPath("tagtoraw"))) GTEST_SKIP() << "tagtoraw not built";
  }
  // tiffcp with the options, from one file of the folder to another.
  void libtiffCopy(const std::vector<std::string>& options, const std::string& from, const std::string& to) {
    std::vector<std::string> args = options;
    args.push_back(dir / from);
    args.push_back(dir / to);
    auto r = twtest::runProgram(tiffcp, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The Q0 file tagtoraw writes for a file of the folder (empty on failure).
  Bytes q0(const std::string& name, std::string* err = nullptr) {
    std::string out = name + ".q0";
    std::filesystem::remove(dir / out);
    auto r = twtest::runProgram("tagtoraw", {name, out}, dir.path());
    if (err) *err = r.err;
    if (!twtest::fileExists(dir / out)) return {};
    return twtest::readFile(dir / out);
  }
  // The Q0 of `name` and of libtiff's own decoding of it (tiffcp -c none).
  // An empty `expected` checks against libtiff's decoding only.
  void expectSameAsLibtiff(const std::string& name, const Bytes& expected, const std::string& what) {
    Bytes ours = q0(name);
    EXPECT_FALSE(ours.empty()) << what;
    if (!expected.empty()) {
      EXPECT_EQ(ours.size(), expected.size()) << what;
      EXPECT_TRUE(ours == expected) << what;
    }
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", "none"}, name, name + ".dec.tif"));
    Bytes theirs = q0(name + ".dec.tif");
    EXPECT_TRUE(ours == theirs) << what << " (libtiff's decoding)";
  }
  std::string tiffcp;
  TempDir dir;
};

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
  int n = 0;
  for (const auto& p : pictures) {
    Bytes px = rgbPicture(p.w, p.h, 11u + p.w);
    Bytes expected;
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
    Bytes bits = bilevelPicture(p.w, p.h, 5u + p.w);
    std::string src = "src" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / src, twtest::simpleImage(p.w, p.h, 1, 1, 0, bits).build());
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
    for (uint32_t y = firstRow; y < firstRow + rows; ++y) {
      uint32_t x = 0;
      int colour = 0;
      while (x < w) {
        uint32_t run = 0;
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
  void put(Code c) {
    for (int i = c.length - 1; i >= 0; --i) bit((c.value >> i) & 1);
  }
  void putRun(int colour, uint32_t run) {
    while (run >= 2560 + 64) {
      put(codes_[colour][2560]);
      run -= 2560;
    }
    if (run >= 64) {
      put(codes_[colour][run / 64 * 64]);
      run %= 64;
    }
    put(codes_[colour][run]);
  }
  void bit(bool b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  std::map<uint32_t, Code> codes_[2];
  Bytes out_;
  size_t n_ = 0;
};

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
      Bytes strip = mh.encode(bits, c.w, y, std::min<uint32_t>(c.rowsPerStrip, c.h - y));
      if (c.fillOrder == 2) strip = reverseBits(strip);
      counts.push_back(static_cast<uint32_t>(strip.size()));
      blobs.push_back(b.blob(strip));
    }
    b.longVal(254, 0).shortVal(256, c.w).shortVal(257, c.h).shortVal(258, 1).shortVal(259, 2);
    b.shortVal(262, 0).shortVal(266, c.fillOrder).stripOffsets(blobs).shortVal(277, 1);
    b.longVal(278, c.rowsPerStrip).longs(279, counts);
    std::string name = "mh" + std::to_string(n++) + ".tif";
    twtest::writeFile(dir / name, b.build());
    expectSameAsLibtiff(name, bilevelRgb(bits, c.w, c.h, false), c.what);
  }
}

// BlackIsZero fax files: a white run is white (the code's colour names
// the pixel's colour), so the Q0 is the picture with its bits read as
// WhiteIsZero; libtiff puts out the run's bits as they stand instead.
TEST_F(InteropCodec, BlackIsZeroFaxKeepsWhiteRunsWhite) {
  const uint16_t w = 1728, h = 40;
  Bytes bits = bilevelPicture(w, h, 9);
  twtest::writeFile(dir / "biz.tif", twtest::simpleImage(w, h, 1, 1, 1, bits).build());
  // The uncompressed file reads with a set bit white.
  EXPECT_TRUE(q0("biz.tif") == bilevelRgb(bits, w, h, true));
  for (const char* opt : {"g3:1d", "g3:1d:fill"}) {
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", opt, "-r", "9"}, "biz.tif", "bizfax.tif"));
    // libtiff codes the 0 bits (black here) as white runs, which read white.
    EXPECT_TRUE(q0("bizfax.tif") == bilevelRgb(bits, w, h, false)) << opt;
  }
}

TEST_F(InteropCodec, TwoDimensionalCodingIsRefused) {
  const uint16_t w = 200, h = 30;
  Bytes bits = bilevelPicture(w, h, 4);
  twtest::writeFile(dir / "src.tif", twtest::simpleImage(w, h, 1, 1, 0, bits).build());
  struct Case {
    const char* option;
    const char* name;
  } cases[] = {{"g4", "Group 4 Fax"}, {"g3:2d", "Group 3 Fax"}, {"g3:2d:fill", "Group 3 Fax"}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", c.option}, "src.tif", "twod.tif"));
    std::string err;
    Bytes out = q0("twod.tif", &err);
    EXPECT_TRUE(out.empty()) << c.option;
    std::string message = twtest::sjis(std::string(" ") + c.name + "で圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません");
    EXPECT_NE(err.find(message), std::string::npos) << c.option << ": " << err;
  }
}

// Files written by other programs.
TEST_F(InteropCodec, CorpusFiles) {
  const std::string corpus = TW_CORPUS_DIR;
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
  auto b = twtest::simpleImage(1, 1, 8, 1, 1, strip).remove(259).shortVal(259, 5).sorted();
  twtest::writeFile(dir / "old.tif", b.build());
  auto r = twtest::runProgram("tagtoraw", {"old.tif", "old.q0"}, dir.path());
  EXPECT_NE(r.err.find(twtest::sjis(" old-style LZWで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません")), std::string::npos)
      << r.err;
  EXPECT_FALSE(twtest::fileExists(dir / "old.q0"));
}

}  // namespace
