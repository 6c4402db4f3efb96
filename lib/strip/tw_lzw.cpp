// LZW decoder (Compression 5): 9 to 12-bit codes, most significant bit
// first, the width growing one code early; 256 clears the table, 257 ends
// the strip. The Predictor is undone later by the row converters.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "tw_codec.h"
#include "tw_console.h"

namespace {

// One entry of the string table: the string is the prefix's string and
// its own last byte.
struct LzwString {
  uint16_t prefix_code;  // code of the string this one extends
  uint16_t color_ix;     // last byte of the string
};

constexpr int kTableEntries = 4096;

// The decoder's state of one image, made at its first strip and kept for
// the others: the string table, and what the decoder keeps of each string
// beside it: its first (up to) eight bytes, first byte lowest, so that a
// short string is written straight into the sink; where in the strip's
// output it was last written (the number of bytes before it), so that a
// long one is copied from there; and its length. Two blocks, each within
// the library's block limit.
struct LzwState {
  LzwString* table;
  struct Strings {
    uint64_t head[kTableEntries];
    uint32_t at[kTableEntries];
    uint16_t length[kTableEntries];
  }* strings;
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
};

// Tops the bit buffer up byte by byte from the source (the end of a chunk,
// or the end of the input: then fewer bits are held than a code needs, and
// the strip ends).
[[gnu::noinline]] BitState fill_slow(TW_SOURCE* src, BitState b) {
  while (b.count <= 56) {
    int c = tw_get_byte(src);
    if (c < 0) break;
    b.bits |= static_cast<uint64_t>(c) << (56 - b.count);
    b.count += 8;
  }
  return b;
}

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Copies n >= N bytes from `from` to `to`, at least N bytes further on, N
// at a time and the last N again (each block is read after the blocks
// before it were written).
template <size_t N>
inline void copy_blocks(uint8_t* to, const uint8_t* from, uint32_t n) {
  uint8_t block[N];
  uint32_t i = 0;
  for (; i + N <= n; i += N) {
    std::memcpy(block, from + i, N);
    std::memcpy(to + i, block, N);
  }
  if (i < n) {
    std::memcpy(block, from + n - N, N);
    std::memcpy(to + n - N, block, N);
  }
}

// Hands the sink a string that did not fit its room; the sink's position
// is then where the sink says.
[[gnu::noinline]] void put_slow(TW_SINK* sink, uint8_t* pos, const uint8_t* s, uint32_t n) {
  sink->pos = pos;
  tw_sink_write(sink, s, n);
}

template <bool Debug, bool Image>
int16_t lzw_decode(LzwState* state, TW_SOURCE* src, TW_SINK* sink) {
  LzwString* const table = state->table;
  // The three arrays through one base (one register for all of them).
  LzwState::Strings& str = *state->strings;
  if (Debug) tw_printf("Enter LZW decompress routine\n");
  for (uint16_t i = 0; i < 256; ++i) {
    table[i] = {i, i};
    str.head[i] = i;
    str.length[i] = 1;
  }

  // A strip of the old bit-reversed variant starts with its clear code read
  // the other way round: a 00 byte and then a byte with its lowest bit set.
  BitState in = {0, 0};
  int b0 = tw_get_byte(src);
  if (b0 < 0) return 0;
  in.bits = static_cast<uint64_t>(b0) << 56;
  in.count = 8;
  if (b0 == 0) {
    int b1 = tw_get_byte(src);
    if (b1 >= 0) {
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
  uint8_t stack[kTableEntries];

  uint32_t nextEntry = kFirstEntry;
  uint32_t width = kInitialSize + 1;

  // Where a string was written is counted in bytes of the strip's output
  // (whether the sink took them or not). The sink holds the output
  // contiguous from `origin` up to op; a string written before origin
  // (flushed to the spill file, or handed over by the slow path, which
  // moves origin to where it left the sink) is rebuilt from the table
  // instead. Output byte n is at base + n while origin stays (the address
  // as a number, so that nothing points outside the sink).
  uint8_t* origin = op;
  uintptr_t base = reinterpret_cast<uintptr_t>(op);
  auto emitted = [&]() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(op) - base); };

  // The next code, or -1 when the input ends first.
  auto read_code = [&]() __attribute__((always_inline)) -> int {
    if (count < static_cast<int>(width)) {
      if (ie - ip >= 8) {
        // Eight bytes at once: as many as fit go below the held bits; the
        // part of the next byte that comes along is that byte's own bits.
        bits |= load_be64(ip) >> count;
        int take = (64 - count) >> 3;
        ip += take;
        count += 8 * take;
      } else {
        src->pos = ip;
        BitState b = fill_slow(src, {bits, count});
        bits = b.bits, count = b.count;
        ip = src->pos;
        ie = src->end;
        if (count < static_cast<int>(width)) return -1;
      }
    }
    int c = static_cast<int>(bits >> (64 - width));
    bits <<= width;
    count -= static_cast<int>(width);
    if (Debug) tw_printf("get_code = %d ( 0x%02x )\n", c, c);
    return c;
  };
  auto emit = [&](uint32_t c) __attribute__((always_inline)) {
    const uint32_t len = str.length[c];
    const size_t room = static_cast<size_t>(oe - op);
    if (len <= 8 && room >= 8) {
      // The string's eight head bytes: the ones after the string are the
      // sink's room, which the strings that follow write over (the sink's
      // bytes after its output are no part of it).
      store_le64(op, str.head[c]);
      op += len;
      return;
    }
    if (len > 8 && room >= len) {
      const uint32_t last = str.at[c];
      const uint32_t back = emitted() - last;
      if (Image || (back >= 8 && back <= static_cast<size_t>(op - origin))) {
        // The string is in the sink where it was last written: copied from
        // there in blocks of 16 or 8 bytes, as far back as it is, so that
        // no byte is read before it is written (the string just added
        // starts len - 1 bytes back: its last byte is the first one this
        // copy writes); the last block is taken again to end it exactly.
        const uint8_t* from = op - back;
        if (back >= 16 && len >= 16)
          copy_blocks<16>(op, from, len);
        else
          copy_blocks<8>(op, from, len);
      } else {
        store_le64(op, str.head[c]);
        uint8_t* q = op + len;
        for (uint32_t i = len; i > 8; --i) {
          *--q = static_cast<uint8_t>(table[c].color_ix);
          c = table[c].prefix_code;
        }
      }
      op += len;
      return;
    }
    const uint8_t* q;
    if (Image) {
      // Near the end of the image: from where the string was written, or
      // from its head.
      if (len > 8) {
        q = room ? op - (emitted() - str.at[c]) : op;  // with no room nothing is read
      } else {
        store_le64(stack, str.head[c]);
        q = stack;
      }
    } else {
      uint8_t* p = stack + kTableEntries;
      while (c > kClearCode) {
        *--p = static_cast<uint8_t>(table[c].color_ix);
        c = table[c].prefix_code;
      }
      *--p = static_cast<uint8_t>(table[c].color_ix);
      q = p;
    }
    const uint32_t after = emitted() + len;
    put_slow(sink, op, q, len);
    op = sink->pos;
    oe = sink->end;
    origin = op;
    base = reinterpret_cast<uintptr_t>(op) - after;
  };
  // Adds the string of `prefix` (emitted just now) and the byte `last`.
  auto add = [&](uint32_t prefix, uint32_t last) __attribute__((always_inline)) {
    if (nextEntry >= kTableEntries) return;  // table full: wait for a clear code
    const uint64_t h = str.head[prefix];
    const uint32_t lp = str.length[prefix];
    if (!Image) table[nextEntry] = {static_cast<uint16_t>(prefix), static_cast<uint16_t>(last)};
    str.head[nextEntry] = lp < 8 ? h | static_cast<uint64_t>(last) << (8 * lp) : h;
    str.length[nextEntry] = static_cast<uint16_t>(lp + 1);
    // The new string is where the prefix's string was just written,
    // followed by the first byte of the string written after it.
    str.at[nextEntry] = emitted() - lp;
    if (Debug) {
      tw_printf("Add: prefix_code=");
      tw_printf("%d, ", static_cast<int>(prefix));
      tw_printf("color_ix=");
      tw_printf("%d, ", static_cast<int>(last));
      tw_printf("for LzwString entry = %d\n", static_cast<int>(nextEntry));
    }
    ++nextEntry;
    // One code early: the width grows when the next entry is the last one
    // the current width can name (511, 1023, 2047; 4095 at 12 bits).
    if ((nextEntry & (nextEntry + 1)) == 0) {
      if (width < kMaxWidth) ++width;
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
      uint32_t first = static_cast<uint32_t>(code);  // whose first byte ends the new string
      if (static_cast<uint32_t>(code) >= nextEntry || (code | 1) == kEndCode) {
        if (code < 0 || code == kEndCode) break;
        if (code == kClearCode) {
          if (Debug) tw_puts("Clear Code is found");
          restart = true;
          break;
        }
        if (static_cast<uint32_t>(code) > nextEntry) break;  // beyond the table: damaged data, end the strip
        // The code of the entry about to be added: the previous string and
        // its own first byte.
        first = static_cast<uint32_t>(old);
      }
      // The new string is the previous one and the first byte of this one.
      add(static_cast<uint32_t>(old), static_cast<uint32_t>(str.head[first] & 0xFF));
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
  std::free(lzw->strings);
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
  static_assert(sizeof(LzwState::Strings) <= TW_ALLOC_LIMIT);
  lzw->table = static_cast<LzwString*>(std::calloc(kTableEntries, sizeof(LzwString)));
  lzw->strings = static_cast<LzwState::Strings*>(std::calloc(1, sizeof(LzwState::Strings)));
  return lzw->table && lzw->strings ? 0 : -1;
}

}  // namespace

int16_t decode_lzw(TW_STRIPJOB* job) {
  auto* lzw = static_cast<LzwState*>(job->state);
  if (!lzw || !lzw->table || !lzw->strings) return -1;
  if (twDebug) return lzw_decode<true, false>(lzw, job->src, job->sink);
  return job->sink->flush ? lzw_decode<false, false>(lzw, job->src, job->sink)
                          : lzw_decode<false, true>(lzw, job->src, job->sink);
}

const TW_CODEC twLzwCodec = {nullptr, lzw_begin, decode_lzw, nullptr, lzw_release};
