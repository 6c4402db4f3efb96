// The pictures and the fixture of the interoperability tests of the
// decoders: files written by libtiff's tiffcp from pictures made here,
// converted by tagtoraw, and compared with the pictures and with libtiff's
// own decoding of the same files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace twtest {

// An RGB picture: gradients and blocks of noise.
inline Bytes rgbPicture(uint16_t w, uint16_t h, unsigned seed) {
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

// Packed 1-bit rows, most significant bit first: blocks of set bits like
// lines of text, a row of set bits, single-pixel noise, a clear row.
inline Bytes bilevelPicture(uint16_t w, uint16_t h, unsigned seed) {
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
inline Bytes bilevelRgb(const Bytes& bits, uint16_t w, uint16_t h, bool blackIsZero) {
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
    tiff2rgba = toolPath("tiff2rgba");
    if (tiffcp.empty() || tiff2rgba.empty()) GTEST_SKIP() << "libtiff tools not installed";
    if (!std::filesystem::exists(binPath("tagtoraw"))) GTEST_SKIP() << "tagtoraw not built";
  }
  // tiffcp with the options, from one file of the folder to another.
  void libtiffCopy(const std::vector<std::string>& options, const std::string& from, const std::string& to) {
    std::vector<std::string> args = options;
    args.push_back(dir / from);
    args.push_back(dir / to);
    auto r = runProgram(tiffcp, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The Q0 file tagtoraw writes for a file of the folder (empty on failure).
  Bytes q0(const std::string& name, std::string* err = nullptr) {
    std::string out = name + ".q0";
    std::filesystem::remove(dir / out);
    auto r = runProgram("tagtoraw", {name, out}, dir.path());
    if (err) *err = r.err;
    if (!fileExists(dir / out)) return {};
    return readFile(dir / out);
  }
  // The Q0 of `name`, against `expected` (unless it is empty) and against
  // libtiff's decoding of it: its stored samples (tiffcp -c none, converted
  // here) and, unless `samplesOnly`, its RGB (tiff2rgba -n).
  void expectSameAsLibtiff(const std::string& name, const Bytes& expected, const std::string& what,
                           bool samplesOnly = false) {
    Bytes ours = q0(name);
    EXPECT_FALSE(ours.empty()) << what;
    if (!expected.empty()) {
      EXPECT_EQ(ours.size(), expected.size()) << what;
      EXPECT_TRUE(ours == expected) << what;
    }
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", "none"}, name, name + ".dec.tif"));
    EXPECT_TRUE(ours == q0(name + ".dec.tif")) << what << " (libtiff's samples)";
    if (samplesOnly) return;
    auto r = runProgram(tiff2rgba, {"-n", dir / name, dir / (name + ".rgba.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    // tiff2rgba keeps a FillOrder of 2, and libtiff then reverses the bits
    // of every byte it writes, 8-bit samples included; tiffcp turns them
    // back.
    ASSERT_NO_FATAL_FAILURE(libtiffCopy({"-c", "none", "-f", "msb2lsb"}, name + ".rgba.tif", name + ".rgb.tif"));
    EXPECT_TRUE(ours == q0(name + ".rgb.tif")) << what << " (libtiff's RGB)";
  }
  std::string tiffcp, tiff2rgba;
  TempDir dir;
};

}  // namespace twtest
