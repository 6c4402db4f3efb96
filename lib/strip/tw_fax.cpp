// CCITT one-dimensional decoders: modified Huffman (Compression 2, every
// row on a byte boundary) and Group 3 (Compression 3, every row after an
// EOL). Rows come out one bit per pixel, most significant bit first.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "colour/tw_colour.h"
#include "tw_codec.h"
#include "tw_console.h"

namespace {

struct FaxCode {
  uint8_t value;   // the code's bits as a number, first bit most significant
  uint8_t length;  // number of bits
};

// Terminating codes, indexed by run length 0..63.
constexpr FaxCode kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr FaxCode kBlackTerm[64] = {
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
constexpr FaxCode kWhiteMakeup[41] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
    {0x01, 12},
};
constexpr FaxCode kBlackMakeup[41] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
    {0x01, 12},
};

constexpr uint32_t kEolRun = 2624;
constexpr int kLookupBits = 13;  // the longest code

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
constexpr FastTable kFastWhite = make_fast_table(kWhiteTerm, kWhiteMakeup);
constexpr FastTable kFastBlack = make_fast_table(kBlackTerm, kBlackMakeup);
constexpr const FastTable* kFast[2] = {&kFastWhite, &kFastBlack};

constexpr std::array<uint8_t, 256> make_reversed() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) v |= 0x80 >> b;
    r[i] = static_cast<uint8_t>(v);
  }
  return r;
}
constexpr std::array<uint8_t, 256> kReversed = make_reversed();

// The decoder's state of one image, set at its first strip: the bit order
// (FillOrder 2 data are read least significant bit first) and the bytes of
// eight white and eight black pixels.
struct FaxState {
  bool lsbFirst;
  uint8_t colourByte[2];  // white, black
};

// The strip's bits, left-aligned in a 64-bit buffer (the next bit is bit
// 63, bits below the valid ones are 0). Never takes more than the strip's
// byte count from the source, nor anything after the source's end.
struct BitReader {
  TW_SOURCE* src;
  const uint8_t* p;
  const uint8_t* e;
  uint64_t bits = 0;
  int count = 0;           // valid bits in `bits`
  uint32_t remaining;      // bytes of the strip not yet taken from the source
  const uint8_t* reverse;  // bit reversal table, or null

  BitReader(TW_SOURCE* source, uint32_t byteCount, bool lsbFirst)
      : src(source), p(source->pos), e(source->end), remaining(byteCount),
        reverse(lsbFirst ? kReversed.data() : nullptr) {}
  ~BitReader() { src->pos = p; }

  // Bytes of the strip not yet touched (a byte partly read counts as taken).
  uint32_t untouched() const { return remaining + static_cast<uint32_t>(count >> 3); }

  void fill() {
    while (count <= 56 && remaining) {
      if (p == e) {
        src->pos = p;
        int b = tw_get_byte(src);
        p = src->pos;
        e = src->end;
        if (b < 0) {
          remaining = 0;  // the file has ended
          return;
        }
        --p;  // tw_get_byte took it; take it again below
      }
      uint32_t avail = static_cast<uint32_t>(e - p);
      uint32_t take = static_cast<uint32_t>(64 - count) >> 3;
      if (take > avail) take = avail;
      if (take > remaining) take = remaining;
      for (uint32_t i = 0; i < take; ++i) {
        uint8_t b = reverse ? reverse[p[i]] : p[i];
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
};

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

enum RowResult { ROW_DONE, ROW_FAILED, ROW_NO_INPUT };

struct RowState {
  uint32_t x = 0;        // pixels decoded
  bool onlyEols = true;  // no code but EOLs seen in the row
};

// A make-up sum this large already overflows any row; it is held there so
// that a long run of make-up codes cannot wrap it round.
constexpr uint32_t kPendingCap = 1u << 30;

template <bool Debug, bool G3>
RowResult decode_row(BitReader& in, const uint8_t* colours, uint8_t* row, uint32_t width, uint32_t rowNo,
                     RowState& st) {
  const uint8_t colourByte[2] = {colours[0], colours[1]};  // held apart from the row being written
  uint32_t x = 0;
  uint32_t pending = 0;
  int colour = 0;
  while (x < width) {
    if (in.count < kLookupBits) in.fill();
    uint16_t ent = (*kFast[colour])[in.bits >> (64 - kLookupBits)];
    int len = ent & 15;
    uint32_t run = ent >> 4;
    if (len == 0 || len > in.count) {
      st.x = x;
      // Bits that begin no code: damaged data. Too few bits for a code: the
      // strip ended inside the row.
      return in.count >= kLookupBits ? ROW_FAILED : ROW_NO_INPUT;
    }
    uint32_t value = static_cast<uint32_t>(in.bits >> (64 - len));
    in.consume(len);
    if (Debug) {
      if (G3)
        tw_printf("(%ld,%ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(run));
      else
        tw_printf("(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(run));
    }
    if (run < 64) {
      uint32_t r = run + pending;
      if (r > width - x) {
        tw_report("(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x + r),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(r));
        st.x = x;
        st.onlyEols = false;
        return ROW_FAILED;
      }
      fill_run(row, x, r, colourByte[colour]);
      x += r;
      pending = 0;
      colour ^= 1;
      st.onlyEols = false;
    } else {
      pending = pending + run > kPendingCap ? kPendingCap : pending + run;
      if (run != kEolRun) st.onlyEols = false;
    }
  }
  st.x = x;
  return ROW_DONE;
}

template <bool Debug, bool G3>
int16_t fax_decode(TW_STRIPJOB* job) {
  const auto* fax = static_cast<const FaxState*>(job->state);
  if (!fax) return -1;
  const uint32_t width = job->width;
  const uint32_t rowsPerStrip = job->rows;
  const uint32_t rowBytes = (width + 7) / 8;
  if (width == 0) return 0;  // rows of no pixels: nothing to write
  if (rowBytes > 8192) return -1;

  uint8_t row[8192];  // ceil(65535 / 8)
  BitReader in(job->src, job->byteCount, fax->lsbFirst);
  uint32_t rowNo = 0;
  for (;;) {
    if (!G3) in.align();  // every MH row starts on a byte boundary
    if (in.untouched() == 0) return 0;
    if (G3) {
      // The EOL: at least 11 zero bits and a 1. A 1 read during the search
      // is matched only after 31 zero bits (the search window is 32 bits).
      bool seenOne = false;
      uint32_t zeros = 0;
      for (;;) {
        if (in.count == 0) {
          in.fill();
          if (in.count == 0) return 0;  // no further row
        }
        if (in.bits == 0) {
          zeros += static_cast<uint32_t>(in.count);
          if (zeros > 64) zeros = 64;
          in.consume(in.count);
          continue;
        }
        int lz = std::countl_zero(in.bits);
        zeros += static_cast<uint32_t>(lz);
        in.consume(lz + 1);
        if (zeros >= 31 || (!seenOne && zeros >= 11)) break;
        seenOne = true;
        zeros = 0;
      }
    }
    std::memset(row, 0, rowBytes);
    RowState st;
    RowResult res = decode_row<Debug, G3>(in, fax->colourByte, row, width, rowNo, st);
    if (res != ROW_DONE) {
      // EOLs and then the end of the strip: the return-to-control sequence
      // after the last row.
      if (G3 && res == ROW_NO_INPUT && st.onlyEols && st.x == 0) return 0;
      tw_sink_write(job->sink, row, st.x >> 3);  // the whole bytes of the failed row
      return -1;
    }
    tw_sink_write(job->sink, row, rowBytes);
    if (++rowNo == rowsPerStrip) return 0;
  }
}

int32_t code_run(int colour, int length, uint32_t value) {
  if (colour < 0 || colour > 1 || length < 1 || length > kLookupBits || value >> length) return -1;
  const uint16_t ent = (*kFast[colour])[value << (kLookupBits - length)];
  return (ent & 15) == length ? static_cast<int32_t>(ent >> 4) : -1;
}

// The code table of one colour for the debug trace: per code length, the
// largest and the smallest code value (-1 and 255 when there is none) and
// the run length of every value (0 for no code).
void dump_table(int colour) {
  constexpr int kLengths = 16;
  for (int len = 0; len < kLengths; ++len) {
    int max = -1, min = 255;
    for (uint32_t v = 0; v < 256; ++v) {
      if (code_run(colour, len, v) < 0) continue;
      if (static_cast<int>(v) > max) max = static_cast<int>(v);
      if (static_cast<int>(v) < min) min = static_cast<int>(v);
    }
    tw_printf("BitLength %d : Max %d(%x) Min %d(%x)\n", len, max, static_cast<unsigned>(max), min,
              static_cast<unsigned>(min));
    tw_printf("  ");
    for (int i = 0; i < 16; ++i) tw_printf("%3X ", i);
    for (uint32_t i = 0; i < 256; ++i) {
      if (i % 16 == 0) tw_printf("\n %2X", i / 16);
      const int32_t run = code_run(colour, len, i);
      tw_printf("%3X ", run < 0 ? 0 : run);
    }
    tw_puts("\n");
  }
}

// The image's first fax strip: the bit order and the colour bytes. The
// rows leave most significant bit first, so FillOrder becomes 1 and the
// row converters do not reverse them again.
int16_t fax_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  auto* fax = static_cast<FaxState*>(std::calloc(1, sizeof(FaxState)));
  if (!fax) return -1;
  job->state = fax;
  if (twDebug) {
    tw_puts("<<  White Huffman Table >>");
    dump_table(0);
    tw_puts("<<  Black Huffman Table >>");
    dump_table(1);
  }
  TIFFIMG* img = job->img;
  if (img && img->fillOrder == 2) {
    img->fillOrder = 1;
    fax->lsbFirst = true;
  }
  tw_bilevel_fill_bytes(img, &fax->colourByte[0], &fax->colourByte[1]);
  return 0;
}

void fax_release(void* state) { std::free(state); }

// Group 3 strips are decoded one-dimensionally only.
bool g3_supports(TIFFIMG* img) { return (TwGetT4Options(img) & 0x3) == 0; }

}  // namespace

int32_t tw_fax_code_run(int colour, int length, uint32_t value) { return code_run(colour, length, value); }

int16_t decode_mh(TW_STRIPJOB* job) {
  return twDebug ? fax_decode<true, false>(job) : fax_decode<false, false>(job);
}

int16_t decode_g3(TW_STRIPJOB* job) {
  return twDebug ? fax_decode<true, true>(job) : fax_decode<false, true>(job);
}

const TW_CODEC twMhCodec = {nullptr, fax_begin, decode_mh, nullptr, fax_release};
const TW_CODEC twG3Codec = {g3_supports, fax_begin, decode_g3, nullptr, fax_release};
