// The code tables of the CCITT run-length codes (ITU-T T.4), shared by the
// one-dimensional and the two-dimensional fax decoders: terminating and
// make-up codes of both colours, the 13-bit lookup tables built from them,
// and the bit reversal of FillOrder 2 bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "tw_bitorder.h"
#include "tw_codec.h"

namespace twfax {

struct FaxCode {
  uint8_t value;   // the code's bits as a number, first bit most significant
  uint8_t length;  // number of bits
};

// Terminating codes, indexed by run length 0..63.
inline constexpr FaxCode kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
inline constexpr FaxCode kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes for 64, 128, ... 2624, indexed by run / 64 - 1: the colour's
// own up to 1728, the extended ones shared by both colours from 1792 to
// 2560, and the EOL, taken as a make-up code of 2624.
inline constexpr FaxCode kWhiteMakeup[41] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
    {0x01, 12},
};
inline constexpr FaxCode kBlackMakeup[41] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
    {0x01, 12},
};

inline constexpr uint32_t kEolRun = 2624;
inline constexpr int kLookupBits = 13;  // the longest code

// No code of a colour is the beginning of another: each bit sequence
// decodes one way only.
constexpr bool prefix_free(const FaxCode* term, const FaxCode* makeup) {
  FaxCode all[105] = {};
  for (int i = 0; i < 64; ++i) all[i] = term[i];
  for (int i = 0; i < 41; ++i) all[64 + i] = makeup[i];
  for (int i = 0; i < 105; ++i) {
    if (all[i].length == 0 || all[i].length > kLookupBits || all[i].value >> all[i].length) return false;
    for (int j = 0; j < 105; ++j) {
      if (i == j || all[j].length < all[i].length) continue;
      if ((all[j].value >> (all[j].length - all[i].length)) == all[i].value) return false;
    }
  }
  return true;
}
static_assert(prefix_free(kWhiteTerm, kWhiteMakeup), "white codes");
static_assert(prefix_free(kBlackTerm, kBlackMakeup), "black codes");

// Decoding by lookup: indexed by the next 13 bits, an entry holds the run
// length of the code those bits begin with (high 12 bits) and its length
// (low 4 bits); 0 when they begin with no code.
using FastTable = std::array<uint16_t, 1u << kLookupBits>;
constexpr FastTable make_fast_table(const FaxCode* term, const FaxCode* makeup) {
  FastTable t{};
  auto enter = [&t](FaxCode c, uint32_t run) {
    uint32_t span = 1u << (kLookupBits - c.length);
    uint32_t base = static_cast<uint32_t>(c.value) << (kLookupBits - c.length);
    for (uint32_t i = 0; i < span; ++i) t[base + i] = static_cast<uint16_t>(run << 4 | c.length);
  };
  for (uint32_t r = 0; r < 64; ++r) enter(term[r], r);
  for (uint32_t i = 0; i < 41; ++i) enter(makeup[i], (i + 1) * 64);
  return t;
}
inline constexpr FastTable kFastWhite = make_fast_table(kWhiteTerm, kWhiteMakeup);
inline constexpr FastTable kFastBlack = make_fast_table(kBlackTerm, kBlackMakeup);
inline constexpr const FastTable* kFast[2] = {&kFastWhite, &kFastBlack};

// Sets the pixels [x, x + n) of a zeroed row to the bits of the colour byte.
inline void fill_run(uint8_t* row, uint32_t x, uint32_t n, uint8_t c) {
  if (n == 0 || c == 0) return;
  uint32_t last = x + n - 1;
  uint32_t b0 = x >> 3;
  uint32_t b1 = last >> 3;
  uint8_t lead = static_cast<uint8_t>(0xFFu >> (x & 7));
  uint8_t trail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
  if (b0 == b1) {
    row[b0] |= c & lead & trail;
    return;
  }
  row[b0] |= c & lead;
  if (b1 > b0 + 1) std::memset(row + b0 + 1, c, b1 - b0 - 1);
  row[b1] |= c & trail;
}

// The strip's bits, left-aligned in a 64-bit buffer (the next bit is bit
// 63, bits below the valid ones are 0). Takes at most the strip's byte
// count from the source and nothing after the source's end; bytes of a
// FillOrder 2 strip are reversed as they come in.
struct FaxBits {
  TW_SOURCE* src;
  const uint8_t* p;
  const uint8_t* e;
  uint64_t bits = 0;
  int count = 0;        // valid bits in `bits`
  uint32_t remaining;   // bytes of the strip not yet taken from the source
  bool reverse;

  FaxBits(TW_SOURCE* source, uint32_t byteCount, bool lsbFirst)
      : src(source), p(source->pos), e(source->end), remaining(byteCount), reverse(lsbFirst) {}
  ~FaxBits() { src->pos = p; }
  FaxBits(const FaxBits&) = delete;
  FaxBits& operator=(const FaxBits&) = delete;

  // Tops the buffer up to more than 56 bits while the strip has bytes.
  void fill() {
    while (count <= 56 && remaining) {
      if (p == e) {
        src->pos = p;
        if (!src->refill || src->refill(src) <= 0) {
          p = e = src->pos;
          remaining = 0;  // the file has ended
          return;
        }
        p = src->pos;
        e = src->end;
      }
      uint32_t take = static_cast<uint32_t>(64 - count) >> 3;
      const uint32_t avail = static_cast<uint32_t>(e - p);
      if (take > avail) take = avail;
      if (take > remaining) take = remaining;
      for (uint32_t i = 0; i < take; ++i) {
        const uint8_t b = reverse ? twBitReversal.byte[p[i]] : p[i];
        bits |= static_cast<uint64_t>(b) << (56 - count);
        count += 8;
      }
      p += take;
      remaining -= take;
    }
  }
  void consume(int n) {
    bits = n >= 64 ? 0 : bits << n;
    count -= n;
  }
  // Drops the rest of a partly read byte.
  void align() { consume(count & 7); }
  // Bytes of the strip not yet touched (a byte partly read counts as taken).
  uint32_t untouched() const { return remaining + static_cast<uint32_t>(count >> 3); }
  // The next n bits (1..32) as a number; bits past the valid ones read 0.
  uint32_t peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
};

// At an image's first fax strip: FillOrder 2 data are read least
// significant bit first. The rows leave most significant bit first, so the
// image's FillOrder becomes 1 and the row converters do not reverse them
// again.
inline bool tw_fax_lsb_first(TIFFIMG* img) {
  if (!img || img->fillOrder != 2) return false;
  img->fillOrder = 1;
  return true;
}

// Searches the next EOL: at least 11 zero bits and a 1, with any number of
// zero fill bits before it. A 1 read during the search is matched only
// after 31 zero bits (the search window is 32 bits). False when the strip
// ends first.
inline bool find_eol(FaxBits& in) {
  bool seenOne = false;
  uint32_t zeros = 0;
  for (;;) {
    if (in.count == 0) {
      in.fill();
      if (in.count == 0) return false;
    }
    if (in.bits == 0) {
      zeros += static_cast<uint32_t>(in.count);
      if (zeros > 64) zeros = 64;
      in.consume(in.count);
      continue;
    }
    const int lz = std::countl_zero(in.bits);
    zeros += static_cast<uint32_t>(lz);
    in.consume(lz + 1);
    if (zeros >= 31 || (!seenOne && zeros >= 11)) return true;
    seenOne = true;
    zeros = 0;
  }
}

}  // namespace twfax
