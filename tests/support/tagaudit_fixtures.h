// Fixtures of the tagaudit tests: running the program, the library's
// message line, and clean images of every class.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"
#include "tiff_builder.h"

namespace twtest {

inline RunResult audit(const std::vector<std::string>& args, const std::string& cwd = "") {
  return runProgram(binPath("tagaudit"), args, cwd);
}

// A library message as the default printer writes it, in Shift_JIS.
inline std::string libLine(const std::string& utf8) { return sjis("(TAGWORK v1.30.0) " + utf8 + "\n"); }

inline Bytes rationalBytes(const TiffBuilder& b, uint32_t num, uint32_t den) {
  Bytes out;
  b.put32(out, num);
  b.put32(out, den);
  return out;
}

// Bytes of one row of `width` pixels of `bits` x `samples` bits.
inline size_t rowBytes(uint16_t width, uint16_t bits, uint16_t samples) {
  return (static_cast<size_t>(width) * bits * samples + 7) / 8;
}

// A colour map of 2^bits entries per channel: red i*257*k, green the
// reverse, blue a constant, so that every table shows.
inline std::vector<uint32_t> colourMap(uint16_t bits) {
  const uint32_t n = 1u << bits;
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i * 65535 / (n - 1));
  for (uint32_t i = 0; i < n; ++i) v.push_back((n - 1 - i) * 65535 / (n - 1));
  for (uint32_t i = 0; i < n; ++i) v.push_back(0x8000);
  return v;
}

// A palette image of 8 x 2 pixels with its colour map.
inline TiffBuilder paletteImage(uint16_t bits, bool big = false) {
  TiffBuilder b = simpleImage(8, 2, bits, 1, 3, Bytes(2 * rowBytes(8, bits, 1), 0x11), big);
  b.shorts(320, colourMap(bits));
  return b;
}

// A Towns image: one strip at offset 512, the resolutions at 496 and 504,
// NewSubfileType 0 and MaxSampleValue `maxSample`.
inline TiffBuilder townsImage(uint16_t bits, uint32_t maxSample, uint32_t xNum = 75, uint32_t xDen = 1,
                              bool big = false) {
  TiffBuilder b(big);
  b.blob(Bytes(488, 0));
  int x = b.blob(rationalBytes(b, xNum, xDen));
  int y = b.blob(rationalBytes(b, 75, 1));
  int s = b.blob(Bytes(2 * rowBytes(8, bits, 1), 0x21));
  b.longVal(254, 0);
  b.shortVal(256, 8);
  b.shortVal(257, 2);
  b.shortVal(258, bits);
  b.shortVal(259, 1);
  b.shortVal(262, 1);
  if (bits == 4) b.shortVal(266, 2);
  b.offsetOf(273, 4, 1, s);
  b.shortVal(277, 1);
  b.longVal(278, 2);
  b.longVal(279, static_cast<uint32_t>(2 * rowBytes(8, bits, 1)));
  b.shortVal(281, maxSample);
  b.offsetOf(282, 5, 1, x);
  b.offsetOf(283, 5, 1, y);
  b.shortVal(296, 2);
  return b;
}

struct ClassFixture {
  int code;
  const char* name;
  TiffBuilder builder;
};

// One clean image of each class the checker scores.
inline std::vector<ClassFixture> cleanClassFixtures(bool big = false) {
  return {
      {1, "Class B", simpleImage(16, 2, 1, 1, 0, Bytes(4, 0xF0), big)},
      {2, "Class G 2 BitsSample", simpleImage(8, 2, 2, 1, 1, Bytes(4, 0x1B), big)},
      {3, "Class G 4 BitsSample", simpleImage(8, 2, 4, 1, 1, Bytes(8, 0x3C), big)},
      {4, "Class G 8 BitsSample", simpleImage(8, 2, 8, 1, 1, Bytes(16, 0x80), big)},
      {5, "Class R", simpleImage(4, 2, 8, 3, 2, Bytes(24, 0x40), big)},
      {6, "Class P 1 BitsSample", paletteImage(1, big)},
      {7, "Class P 2 BitsSample", paletteImage(2, big)},
      {8, "Class P 4 BitsSample", paletteImage(4, big)},
      {9, "Class P 8 BitsSample", paletteImage(8, big)},
      {10, "Class Towns  16 Color", townsImage(4, 15, 75, 1, big)},
      {11, "Class Towns 256 Color", townsImage(8, 255, 75, 1, big)},
      {12, "Class Towns 32K Color", townsImage(16, 0x7FFF, 75, 1, big)},
      {13, "Class S", simpleImage(4, 2, 8, 4, 5, Bytes(32, 0x10), big)},
      {14, "Class Y", simpleImage(4, 2, 8, 3, 6, Bytes(24, 0x80), big)},
  };
}

}  // namespace twtest
