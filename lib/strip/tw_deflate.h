// Deflate decoding (Compression 8 and 32946): the zlib stream of a strip
// inflated into the sink. The horizontal predictor is undone later, by the
// row converters, as for LZW.
#pragma once

#include <cstdint>

#include "tw_codec.h"

struct z_stream_s;

struct TW_INFLATE {
  z_stream_s* z;  // zlib's state, kept from strip to strip
};

// 0, or -1 when zlib's state cannot be had.
int16_t tw_inflate_begin(TW_INFLATE* st);
// Inflates one strip of byteCount bytes from the source into the sink
// until the stream ends, the sink is full, the strip's bytes are used up
// or the stream proves damaged; what was inflated before stays in the
// sink. 0, or -1 when zlib runs out of memory.
int16_t tw_inflate_strip(TW_INFLATE* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount);
void tw_inflate_end(TW_INFLATE* st);
