// PackBits decoding: the run kinds, the row count that ends a strip, and
// malformed strips.
#include <gtest/gtest.h>

#include "strip/tw_codec.h"
#include "strip_fixtures.h"

using namespace twtest;

namespace {

// Feeds hand-made PackBits strips straight to decode_packbits, without an image handle, and checks
// both what reached the strip image and how much input was taken. Each Case gives the coded bytes,
// the limits of the strip and the expected result; decode wires them into a source, a sink and a
// job, and hands back the image with its guard for the tests to compare.
struct Case {
  const char* name;
  Bytes in;
  uint32_t byteCount;
  uint32_t rowBytes;
  uint32_t rowsPerStrip;
  Bytes out;        // what reaches the strip image
  size_t consumed;  // input bytes taken
};

// Decodes the case's strip into a strip image of rowBytes x rowsPerStrip
// bytes with guard bytes behind it; the image with its guard, and the input
// bytes taken.
Bytes decode(const Case& c, size_t* consumed) {
  const size_t room = static_cast<size_t>(c.rowBytes) * c.rowsPerStrip;
  // 0xCC marks bytes the decoder left alone. The sink ends at room, so a write into the last 32
  // bytes shows up as a changed guard.
  Bytes image(room + 32, 0xCC);
  TW_SOURCE src = {c.in.data(), c.in.data() + c.in.size(), nullptr};
  TW_SINK sink = {image.data(), image.data() + room, nullptr};
  TW_STRIPJOB job{.img = nullptr, .src = &src, .sink = &sink, .byteCount = c.byteCount, .width = 0,
                  .rowBytes = c.rowBytes, .rows = c.rowsPerStrip, .strip = 0, .state = nullptr};
  // Malformed strips pass through here too, so cut or overlong input still has to return 0.
  EXPECT_EQ(decode_packbits(&job), 0);
  *consumed = static_cast<size_t>(src.pos - c.in.data());
  return image;
}

Bytes rep(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PackBits, Runs) {
  // A count byte n above 0x80 repeats the next byte 257 - n times: 0xFE gives 3 copies, 0x81 gives
  // 128. Below 0x80, n + 1 literal bytes follow, so 0x02 takes 3.
  const Case cases[] = {
      {"literal", {0x02, 0x41, 0x42, 0x43}, 4, 3, 1, {0x41, 0x42, 0x43}, 4},
      {"repeat", {0xFE, 0x5A}, 2, 3, 1, {0x5A, 0x5A, 0x5A}, 2},
      {"no-operation", {0x80, 0x02, 0x41, 0x42, 0x43}, 5, 3, 1, {0x41, 0x42, 0x43}, 5},
      {"longest runs", cat({0x81, 0x07, 0x7F}, rep(128, 0x09)), 131, 256, 1, cat(rep(128, 0x07), rep(128, 0x09)),
       131},
      {"ends after RowsPerStrip rows", {0xFE, 0x00, 0xFE, 0x01, 0xFE, 0x02}, 6, 3, 2,
       {0x00, 0x00, 0x00, 0x01, 0x01, 0x01}, 4},
      {"runs across rows", {0x03, 1, 2, 3, 4, 0xFD, 5}, 7, 3, 2, {1, 2, 3, 4, 5, 5, 5, 5}, 7},
      {"a long run counts one row", {0x81, 0x07, 0x81, 0x08}, 4, 10, 30, cat(rep(128, 0x07), rep(128, 0x08)), 4},
      {"byte count 0", {0x02, 0x41, 0x42, 0x43}, 0, 3, 1, {}, 0},
      {"ends by the byte count", {0x00, 0x41, 0x00, 0x42, 0x00, 0x43}, 4, 1, 100, {0x41, 0x42}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    const Bytes image = decode(c, &consumed);
    EXPECT_EQ(consumed, c.consumed);
    const size_t room = static_cast<size_t>(c.rowBytes) * c.rowsPerStrip;
    // out may list more than the image holds: "runs across rows" decodes 8 bytes into 3 x 2 = 6,
    // so just the first 6 are compared.
    size_t kept = c.out.size() < room ? c.out.size() : room;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(kept)),
              Bytes(c.out.begin(), c.out.begin() + static_cast<long>(kept)));
    EXPECT_EQ(Bytes(image.begin() + static_cast<long>(kept), image.end()), Bytes(image.size() - kept, 0xCC));
  }
}

TEST(PackBits, MalformedStrips) {
  // Here out is already cut to what fits: 0x81 0x11 stands for 128 bytes, the 3 x 2 image takes 6,
  // and the second run is consumed without being stored.
  const Case cases[] = {
      {"literal cut by the end of input", {0x05, 0x41, 0x42}, 3, 8, 1, {0x41, 0x42}, 3},
      {"repeat without its byte", {0x00, 0x41, 0xFE}, 3, 8, 1, {0x41}, 3},
      {"byte count beyond the input", {0xFE, 0x33}, 1000, 8, 1, {0x33, 0x33, 0x33}, 2},
      {"runs past the strip image", {0x81, 0x11, 0x81, 0x22}, 4, 3, 2, rep(6, 0x11), 4},
      {"only no-operations", rep(50, 0x80), 50, 8, 1, {}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    const Bytes image = decode(c, &consumed);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(c.out.size())), c.out);
    EXPECT_EQ(Bytes(image.begin() + static_cast<long>(c.out.size()), image.end()),
              Bytes(image.size() - c.out.size(), 0xCC));
  }
}

}  // namespace
