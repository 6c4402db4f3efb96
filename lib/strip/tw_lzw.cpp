// LZW decoder (Compression 5): 9 to 12-bit codes, most significant bit
// first, the width growing one code early; 256 clears the table, 257 ends
// the strip. The Predictor is undone later by the row converters.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "tw_codec.h"
#include "tw_console.h"

namespace {

// One entry of the string table.
struct LzwString {
  uint16_t prefix_code;  // code of the string this one extends
  uint16_t color_ix;     // last byte of the string
  uint16_t first_ix;     // first byte of the string
};

constexpr int kTableEntries = 4096;

// The decoder's state of one image, made at its first strip and kept for
// the others: the string table, and beside it the string lengths and the
// first (up to) eight bytes of each string (first byte lowest), so that a
// string can be written straight into the sink. Two blocks, each within
// the library's block limit.
struct LzwState {
  LzwString* table;
  struct Extra {
    uint16_t length[kTableEntries];
    uint64_t head[kTableEntries];
  }* extra;
};

constexpr uint16_t kInitialSize = 8;
constexpr uint16_t kClearCode = 1u << kInitialSize;  // 256
constexpr uint16_t kEndCode = kClearCode + 1;        // 257
constexpr uint16_t kFirstEntry = kEndCode + 1;       // 258
constexpr uint16_t kMaxWidth = 12;

// The unread bits of the strip, left-aligned (the next bit is bit 63).
// Bits below the valid ones may already hold the following byte's bits.
struct BitState {
  uint64_t bits;
  int count;  // number of valid bits
  bool eof;   // the source has no more bytes
};

// Tops the bit buffer up byte by byte from the source (the end of a chunk,
// or the end of the input).
[[gnu::noinline]] BitState fill_slow(TW_SOURCE* src, BitState b) {
  while (b.count <= 56) {
    int c = tw_get_byte(src);
    if (c < 0) {
      b.eof = true;
      break;
    }
    b.bits |= static_cast<uint64_t>(c) << (56 - b.count);
    b.count += 8;
  }
  return b;
}

// Hands the sink a string that did not fit its room; the sink's position
// is then where the sink says.
[[gnu::noinline]] void put_slow(TW_SINK* sink, uint8_t* pos, const uint8_t* s, uint32_t n) {
  sink->pos = pos;
  tw_sink_write(sink, s, n);
}

template <bool Debug>
int16_t lzw_decode(LzwState* state, TW_SOURCE* src, TW_SINK* sink) {
  LzwString* const table = state->table;
  uint16_t* const lzwLength = state->extra->length;
  uint64_t* const lzwHead = state->extra->head;
  if (Debug) tw_printf("Enter LZW decompress routine\n");
  for (uint16_t i = 0; i < 256; ++i) {
    table[i] = {i, i, i};
    lzwLength[i] = 1;
    lzwHead[i] = i;
  }

  // A strip of the old bit-reversed variant starts with its clear code read
  // the other way round: a 00 byte and then a byte with its lowest bit set.
  BitState in = {0, 0, false};
  int b0 = tw_get_byte(src);
  if (b0 < 0) return 0;
  in.bits = static_cast<uint64_t>(b0) << 56;
  in.count = 8;
  if (b0 == 0) {
    int b1 = tw_get_byte(src);
    if (b1 < 0) {
      in.eof = true;
    } else {
      if (b1 & 1) {
        tw_report(TW_E_COMPRESSION, "old-style LZW");
        return -1;
      }
      in.bits |= static_cast<uint64_t>(b1) << 48;
      in.count = 16;
    }
  }

  const uint8_t* ip = src->pos;
  const uint8_t* ie = src->end;
  uint8_t* op = sink->pos;
  uint8_t* oe = sink->end;
  uint64_t bits = in.bits;
  int count = in.count;
  bool eof = in.eof;
  uint8_t stack[kTableEntries];

  uint32_t nextEntry = kFirstEntry;
  uint32_t width = kInitialSize + 1;
  uint32_t limit = 1u << width;

  // The next code, or -1 when the input ends first.
  auto read_code = [&]() __attribute__((always_inline)) -> int {
    if (count < static_cast<int>(width)) {
      if (ie - ip >= 8) {
        // Eight bytes at once: as many as fit go below the held bits; the
        // part of the next byte that comes along is that byte's own bits.
        uint64_t w;
        std::memcpy(&w, ip, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        bits |= w >> count;
        int take = (64 - count) >> 3;
        ip += take;
        count += 8 * take;
      } else if (!eof) {
        src->pos = ip;
        BitState b = fill_slow(src, {bits, count, eof});
        bits = b.bits, count = b.count, eof = b.eof;
        ip = src->pos;
        ie = src->end;
      }
      if (count < static_cast<int>(width)) return -1;
    }
    int c = static_cast<int>(bits >> (64 - width));
    bits <<= width;
    count -= static_cast<int>(width);
    if (Debug) tw_printf("get_code = %d ( 0x%02x )\n", c, c);
    return c;
  };
  auto emit = [&](uint32_t c) __attribute__((always_inline)) {
    uint32_t len = lzwLength[c];
    size_t room = static_cast<size_t>(oe - op);
    if (room >= 8 && room >= len) {
      // Eight bytes at once; the bytes after the string keep what they hold.
      uint64_t h = lzwHead[c];
      uint64_t keep = len >= 8 ? 0 : ~uint64_t{0} << (8 * len);
      uint64_t under;
      std::memcpy(&under, op, 8);
      if constexpr (std::endian::native == std::endian::big) under = __builtin_bswap64(under);
      h = (h & ~keep) | (under & keep);
      if constexpr (std::endian::native == std::endian::big) h = __builtin_bswap64(h);
      std::memcpy(op, &h, 8);
      if (len > 8) {
        uint8_t* q = op + len;
        for (uint32_t i = len; i > 8; --i) {
          *--q = static_cast<uint8_t>(table[c].color_ix);
          c = table[c].prefix_code;
        }
      }
      op += len;
      return;
    }
    uint8_t* q = stack + kTableEntries;
    while (c > kClearCode) {
      *--q = static_cast<uint8_t>(table[c].color_ix);
      c = table[c].prefix_code;
    }
    *--q = static_cast<uint8_t>(table[c].color_ix);
    put_slow(sink, op, q, len);
    op = sink->pos;
    oe = sink->end;
  };
  auto add = [&](uint32_t prefix, uint32_t last) __attribute__((always_inline)) {
    if (nextEntry >= kTableEntries) return;  // table full: wait for a clear code
    LzwString& n = table[nextEntry];
    uint64_t h = lzwHead[prefix];
    uint32_t lp = lzwLength[prefix];
    n.prefix_code = static_cast<uint16_t>(prefix);
    n.color_ix = static_cast<uint16_t>(last);
    n.first_ix = static_cast<uint16_t>(h & 0xFF);
    lzwLength[nextEntry] = static_cast<uint16_t>(lp + 1);
    lzwHead[nextEntry] = lp < 8 ? h | static_cast<uint64_t>(last) << (8 * lp) : h;
    if (Debug) {
      tw_printf("Add: prefix_code=");
      tw_printf("%d, ", n.prefix_code);
      tw_printf("color_ix=");
      tw_printf("%d, ", n.color_ix);
      tw_printf("for LzwString entry = %d\n", static_cast<int>(nextEntry));
    }
    ++nextEntry;
    if (limit - nextEntry == 1) {
      if (width < kMaxWidth) {
        ++width;
        limit *= 2;
      }
      if (Debug) tw_printf("Incremented compression size = %d\n", static_cast<int>(width));
    }
  };

  for (;;) {
    if (Debug) {
      tw_puts("Enter re-initializing table");
      tw_printf("\tfrom entry %d to %d\n", kEndCode + 1, static_cast<int>(nextEntry));
    }
    nextEntry = kFirstEntry;
    width = kInitialSize + 1;
    limit = 1u << width;

    int old = read_code();
    while (old == kClearCode) {  // a clear code after a clear code adds nothing
      if (Debug) tw_puts("Clear Code is found");
      old = read_code();
    }
    // The end code, the end of the input, or a first code that is no
    // literal (nothing to refer to yet): the strip ends here.
    if (old < 0 || old >= kEndCode) break;
    emit(static_cast<uint32_t>(old));

    bool restart = false;
    for (;;) {
      int code = read_code();
      if (code < 0 || code == kEndCode) break;
      if (code == kClearCode) {
        if (Debug) tw_puts("Clear Code is found");
        restart = true;
        break;
      }
      if (static_cast<uint32_t>(code) > nextEntry) break;  // beyond the table: damaged data, end the strip
      // The new string is the previous one and the first byte of this one;
      // a code equal to the next entry is that very string (the previous
      // string and its own first byte).
      uint32_t src = static_cast<uint32_t>(code) == nextEntry ? static_cast<uint32_t>(old) : static_cast<uint32_t>(code);
      add(static_cast<uint32_t>(old), static_cast<uint32_t>(lzwHead[src] & 0xFF));
      emit(static_cast<uint32_t>(code));
      old = code;
    }
    if (!restart) break;
  }
  src->pos = ip;
  sink->pos = op;
  if (Debug) tw_puts("Exit LZW decompress routine");
  return 0;
}

void lzw_release(void* state) {
  auto* lzw = static_cast<LzwState*>(state);
  if (!lzw) return;
  std::free(lzw->table);
  std::free(lzw->extra);
  std::free(lzw);
}

// The tables, on the image's first LZW strip; -1 (no message) when memory
// is short.
int16_t lzw_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  auto* lzw = static_cast<LzwState*>(std::calloc(1, sizeof(LzwState)));
  if (!lzw) return -1;
  job->state = lzw;
  static_assert(kTableEntries * sizeof(LzwString) <= TW_ALLOC_LIMIT);
  static_assert(sizeof(LzwState::Extra) <= TW_ALLOC_LIMIT);
  lzw->table = static_cast<LzwString*>(std::calloc(kTableEntries, sizeof(LzwString)));
  lzw->extra = static_cast<LzwState::Extra*>(std::calloc(1, sizeof(LzwState::Extra)));
  return lzw->table && lzw->extra ? 0 : -1;
}

}  // namespace

int16_t decode_lzw(TW_STRIPJOB* job) {
  auto* lzw = static_cast<LzwState*>(job->state);
  if (!lzw || !lzw->table || !lzw->extra) return -1;
  return twDebug ? lzw_decode<true>(lzw, job->src, job->sink) : lzw_decode<false>(lzw, job->src, job->sink);
}

const TW_CODEC twLzwCodec = {nullptr, lzw_begin, decode_lzw, nullptr, lzw_release};
