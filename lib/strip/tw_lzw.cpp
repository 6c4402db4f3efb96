// LZW decoder (Compression 5): 9 to 12-bit codes, most significant bit
// first, the width growing one code early; 256 clears the table, 257 ends
// the strip. The Predictor is undone later by the row converters.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "tw_codec.h"
#include "tw_console.h"

namespace {

constexpr uint16_t kInitialSize = 8;
constexpr uint16_t kClearCode = 1u << kInitialSize;  // 256
constexpr uint16_t kEndCode = kClearCode + 1;        // 257
constexpr uint16_t kFirstEntry = kEndCode + 1;       // 258
constexpr uint16_t kMaxWidth = 12;

// Reads the strip's bytes into a left-aligned 64-bit bit buffer. The source
// pointers are kept in locals while decoding and handed back at the end.
struct CodeReader {
  const uint8_t* p;
  const uint8_t* e;
  uint64_t bits = 0;  // unread bits, the next one is bit 63
  int count = 0;      // number of valid bits in `bits`
  bool eof = false;   // the source has no more bytes

  CodeReader() : p(twSource.pos), e(twSource.end) {}
  ~CodeReader() { twSource.pos = p; }

  int next_byte() {
    if (p != e) return *p++;
    twSource.pos = p;
    int b = tw_get_byte();  // refills a chunk, or tells that no input is left
    p = twSource.pos;
    e = twSource.end;
    return b;
  }

  void fill() {
    if (e - p >= 8) {
      // Eight bytes at once: as many as fit go below the held bits; the
      // part of the next byte that comes along is that byte's own bits.
      uint64_t w;
      std::memcpy(&w, p, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      bits |= w >> count;
      int take = (64 - count) >> 3;
      p += take;
      count += 8 * take;
      return;
    }
    while (count <= 56 && !eof) {
      int b = next_byte();
      if (b < 0) {
        eof = true;
        return;
      }
      bits |= static_cast<uint64_t>(b) << (56 - count);
      count += 8;
    }
  }

  // The next code of `width` bits, or -1 when the input ends first.
  int code(int width) {
    if (count < width) {
      fill();
      if (count < width) return -1;
    }
    int c = static_cast<int>(bits >> (64 - width));
    bits <<= width;
    count -= width;
    return c;
  }
};

// Bytes for the sink, with its pointers held in locals.
struct ByteWriter {
  uint8_t* p;
  uint8_t* e;
  ByteWriter() : p(twSink.pos), e(twSink.end) {}
  ~ByteWriter() { twSink.pos = p; }
  void put(const uint8_t* s, uint32_t n) {
    if (static_cast<uint32_t>(e - p) >= n) {
      for (uint32_t i = 0; i < n; ++i) p[i] = s[i];
      p += n;
      return;
    }
    twSink.pos = p;
    tw_put_bytes(s, n);
    p = twSink.pos;
    e = twSink.end;
  }
};

template <bool Debug>
int16_t lzw_decode(LzwString* table) {
  if (Debug) tw_printf("Enter LZW decompress routine\n");
  for (uint16_t i = 0; i < 256; ++i) table[i] = {i, i, i};

  CodeReader in;
  ByteWriter out;
  // The string of a code is built backwards from the end of this stack and
  // leaves in one piece; chains are at most 4096 - 257 entries long.
  uint8_t stack[TW_LZW_TABLE_ENTRIES];

  // A strip of the old bit-reversed variant starts with its clear code read
  // the other way round: a 00 byte and then a byte with its lowest bit set.
  int b0 = in.next_byte();
  if (b0 < 0) return 0;
  int b1 = -1;
  if (b0 == 0) {
    b1 = in.next_byte();
    if (b1 >= 0 && (b1 & 1)) {
      tw_report(TW_E_COMPRESSION, "old-style LZW");
      return -1;
    }
  }
  in.bits = static_cast<uint64_t>(b0) << 56;
  in.count = 8;
  if (b1 >= 0) {
    in.bits |= static_cast<uint64_t>(b1) << 48;
    in.count = 16;
  } else if (b0 == 0) {
    in.eof = true;
  }

  uint16_t nextEntry = kFirstEntry;
  uint16_t width = kInitialSize + 1;
  uint16_t limit = 1u << width;

  auto read_code = [&]() -> int {
    int c = in.code(width);
    if (Debug && c >= 0) tw_printf("get_code = %d ( 0x%02x )\n", c, c);
    return c;
  };
  auto reinit = [&]() {
    if (Debug) {
      tw_puts("Enter re-initializing table");
      tw_printf("\tfrom entry %d to %d\n", kEndCode + 1, nextEntry);
    }
    nextEntry = kFirstEntry;
    width = kInitialSize + 1;
    limit = 1u << width;
  };
  auto emit = [&](uint16_t c) {
    uint8_t* s = stack + TW_LZW_TABLE_ENTRIES;
    while (c > kClearCode) {
      *--s = static_cast<uint8_t>(table[c].color_ix);
      c = table[c].prefix_code;
    }
    *--s = static_cast<uint8_t>(table[c].color_ix);
    out.put(s, static_cast<uint32_t>(stack + TW_LZW_TABLE_ENTRIES - s));
  };
  auto add = [&](uint16_t prefix, uint16_t c) {
    if (nextEntry >= TW_LZW_TABLE_ENTRIES) return;  // table full: wait for a clear code
    LzwString& n = table[nextEntry];
    n.prefix_code = prefix;
    n.color_ix = table[c].first_ix;
    n.first_ix = table[prefix].first_ix;
    if (Debug) {
      tw_printf("Add: prefix_code=");
      tw_printf("%d, ", n.prefix_code);
      tw_printf("color_ix=");
      tw_printf("%d, ", n.color_ix);
      tw_printf("for LzwString entry = %d\n", nextEntry);
    }
    ++nextEntry;
    if (limit - nextEntry == 1) {
      if (width < kMaxWidth) {
        ++width;
        limit = static_cast<uint16_t>(limit * 2);
      }
      if (Debug) tw_printf("Incremented compression size = %d\n", width);
    }
  };

  for (;;) {
    reinit();
    int old = read_code();
    while (old == kClearCode) {  // a clear code after a clear code adds nothing
      if (Debug) tw_puts("Clear Code is found");
      old = read_code();
    }
    // The end code, the end of the input, or a first code that is no
    // literal (nothing to refer to yet): the strip ends here.
    if (old < 0 || old >= kEndCode) break;
    emit(static_cast<uint16_t>(old));

    bool restart = false;
    for (;;) {
      int code = read_code();
      if (code < 0 || code == kEndCode) break;
      if (code == kClearCode) {
        if (Debug) tw_puts("Clear Code is found");
        restart = true;
        break;
      }
      if (code < nextEntry) {
        emit(static_cast<uint16_t>(code));
        add(static_cast<uint16_t>(old), static_cast<uint16_t>(code));
      } else if (code == nextEntry) {
        // The string of the previous code followed by its own first byte.
        emit(static_cast<uint16_t>(old));
        uint8_t first = static_cast<uint8_t>(table[old].first_ix);
        out.put(&first, 1);
        add(static_cast<uint16_t>(old), static_cast<uint16_t>(old));
      } else {
        break;  // a code beyond the table: the data are damaged, end the strip
      }
      old = code;
    }
    if (!restart) break;
  }
  if (Debug) tw_puts("Exit LZW decompress routine");
  return 0;
}

}  // namespace

int16_t tw_alloc_lzw_table() {
  if (!twLzwTable) twLzwTable = std::calloc(TW_LZW_TABLE_ENTRIES, sizeof(LzwString));
  return twLzwTable ? 0 : -1;
}

int16_t tw_lzw_decode_strip() {
  if (!twLzwTable) return -1;
  auto* table = static_cast<LzwString*>(twLzwTable);
  return twDebug ? lzw_decode<true>(table) : lzw_decode<false>(table);
}

int16_t decode_lzw(uint8_t* image) {
  tw_choose_sink(image);
  return tw_lzw_decode_strip();
}
