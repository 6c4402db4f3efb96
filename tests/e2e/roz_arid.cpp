// roz_arid end to end: TIFF in, .DJP out.
#include <gtest/gtest.h>

#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

Bytes djpHeader(uint16_t w, uint16_t h, uint16_t type) {
  return {'D', 'J', '5', '0', '5', 'J', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
          static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(type),
          static_cast<uint8_t>(type >> 8)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  TiffBuilder tiff;
  Bytes djp;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Bilevel, WhiteIsZero: a set bit is black.
  out.push_back({"bilevel", simpleImage(4, 2, 1, 1, 0, {0xA0, 0x50}),
                 concat(djpHeader(4, 2, 8), {0, 255, 0, 255, 255, 0, 255, 0})});
  // 8-bit grey keeps its levels.
  out.push_back({"grey8", simpleImage(3, 1, 8, 1, 1, {0, 128, 255}), concat(djpHeader(3, 1, 8), {0, 128, 255})});
  // 16-bit grey by the high byte, in the class of 8-bit grey; big-endian
  // 16-bit RGB likewise.
  out.push_back({"grey16", simpleImage(3, 1, 16, 1, 1, {0x34, 0x12, 0xFF, 0x80, 0xFF, 0xFF}),
                 concat(djpHeader(3, 1, 8), {0x12, 0x80, 0xFF})});
  out.push_back({"rgb16_mm", simpleImage(1, 1, 16, 3, 2, {0x01, 0xFF, 0x80, 0x00, 0xFF, 0x01}, true),
                 concat(djpHeader(1, 1, 24), {0x01, 0x80, 0xFF})});
  // FillOrder 2: the stored bytes bit-reversed, PackBits and all.
  {
    TiffBuilder t = simpleImage(3, 1, 8, 1, 1, reverseBits({0x02, 0, 128, 255}));
    t.remove(259).shortVal(259, 32773).shortVal(266, 2).sorted();
    out.push_back({"grey8_fill2_packbits", t, concat(djpHeader(3, 1, 8), {0, 128, 255})});
  }
  // RGB as it is.
  out.push_back({"rgb", simpleImage(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}), concat(djpHeader(2, 1, 24), {1, 2, 3, 4, 5, 6})});
  // A 2-bit palette image: indices, its four colours, the rest black.
  {
    TiffBuilder t = simpleImage(4, 1, 2, 1, 3, {0x1B});
    std::vector<uint32_t> map(12, 0);
    for (int i = 0; i < 4; ++i) {
      map[i] = static_cast<uint32_t>(0x1100 * (i + 1));       // red
      map[4 + i] = static_cast<uint32_t>(0x2200 * (i + 1));   // green
      map[8 + i] = static_cast<uint32_t>(0x0100 * (i + 10));  // blue
    }
    t.shorts(320, map);
    Bytes d = djpHeader(4, 1, 0);
    Bytes pal(768, 0);
    for (int i = 0; i < 4; ++i) {
      pal[3 * i] = static_cast<uint8_t>(0x11 * (i + 1));
      pal[3 * i + 1] = static_cast<uint8_t>(0x22 * (i + 1));
      pal[3 * i + 2] = static_cast<uint8_t>(i + 10);
    }
    d = concat(concat(d, pal), {0, 1, 2, 3});
    out.push_back({"palette2", t.sorted(), d});
  }
  return out;
}

TEST(RozArid, WritesTheDjpOfEachKindOfImage) {
  TempDir dir;
  for (auto& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string in = dir / (std::string(c.name) + ".tif"), out = dir / (std::string(c.name) + ".djp");
    writeFile(in, c.tiff.build());
    auto r = runProgram("roz_arid", {"DJ505JC", in, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out), c.djp);
  }
}

TEST(RozArid, FailuresLeaveNoOutput) {
  TempDir dir;
  writeFile(dir / "a.tif", simpleImage(2, 1, 8, 1, 1, {1, 2}).build());
  writeText(dir / "junk.tif", "not a tiff file at all");
  // A wrong command line ends with 1, a file that cannot be converted with 2.
  struct {
    std::vector<std::string> args;
    int status;
  } runs[] = {
      {{"DJ505XX", dir / "a.tif", dir / "o.djp"}, 1},    // unknown mode word
      {{"DJ505JC", dir / "none.tif", dir / "o.djp"}, 2},  // missing input
      {{"DJ505JC", dir / "junk.tif", dir / "o.djp"}, 2},  // not TIFF
      {{"DJ505JC", dir / "a.tif"}, 1},                     // missing argument
  };
  for (auto& run : runs) {
    auto r = runProgram("roz_arid", run.args);
    EXPECT_EQ(r.status, run.status) << run.args[1];
    EXPECT_FALSE(fileExists(dir / "o.djp"));
  }
}

}  // namespace
