// Deflate decoding (Compression 8 and 32946): the zlib stream of a strip
// inflated into the sink. The horizontal predictor is undone later, by the
// row converters, as for LZW.
#pragma once

#include <cstdint>

#include "tw_codec.h"

struct z_stream_s;

struct TW_INFLATE {
  z_stream_s* z;    // zlib's state, kept from strip to strip
  // The stream being inflated (tw_inflate_start to tw_inflate_stop).
  TW_SOURCE* src;
  uint32_t left;    // bytes of the strip not yet handed to zlib
  bool going;       // the stream may give more bytes
};

// 0, or -1 when zlib's state cannot be had.
int16_t tw_inflate_begin(TW_INFLATE* st);
// Inflates one strip of byteCount bytes from the source into the sink
// until the stream ends, the sink is full, the strip's bytes are used up
// or the stream proves damaged; what was inflated before stays in the
// sink. 0, or -1 when zlib runs out of memory.
int16_t tw_inflate_strip(TW_INFLATE* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount);
// The same a piece at a time: tw_inflate_start reads the strip's header
// (0, or -1 when zlib's state cannot be reset); tw_inflate_into fills
// out..out+size as far as the stream goes and returns the bytes it put
// there (fewer than size: the stream has ended, was cut short or proved
// damaged, and gives nothing more), or -1 when zlib runs out of memory;
// tw_inflate_stop hands the bytes zlib did not take back to the source.
int16_t tw_inflate_start(TW_INFLATE* st, TW_SOURCE* src, uint32_t byteCount);
long tw_inflate_into(TW_INFLATE* st, uint8_t* out, uint32_t size);
void tw_inflate_stop(TW_INFLATE* st);
void tw_inflate_end(TW_INFLATE* st);
