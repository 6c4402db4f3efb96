// What a decoder works with: the byte source it reads one strip from, the
// byte sink it writes the strip's stored rows to, the strip's shape, and the
// codec record that makes it one of the library's compressions.
//
// A new compression is one file in lib/strip that defines its TW_CODEC
// (declared below with the others) and one row in the table of
// tw_codec.cpp. TwDecodeStrip sets up the source and the sink and runs the
// codec; class detection accepts a compression the table has a row for.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/tw_core.h"

// ---- byte source and byte sink ----

// The source hands out the strip's bytes between pos and end; `refill`
// (null for a source held wholly in memory) loads the next chunk and returns
// the number of bytes now between pos and end, 0 when no input is left.
// `owner` is what refill reads from.
struct TW_SOURCE {
  const uint8_t* pos;
  const uint8_t* end;
  long (*refill)(TW_SOURCE* src);
  void* owner = nullptr;
};

// The sink takes the decoded bytes between pos and end; `flush` is called
// when pos reaches end: a sink that passes its block on (the spill file)
// makes room and returns 1, a sink that is full for good (the strip image)
// returns 0 and the bytes that do not fit are dropped. `owner` is what
// flush writes to.
struct TW_SINK {
  uint8_t* pos;
  uint8_t* end;
  int (*flush)(TW_SINK* sink);
  void* owner = nullptr;
};

// Bytes between pos and end, after a refill when none were left; 0 when
// the input has ended.
inline uint32_t tw_source_avail(TW_SOURCE* src) {
  if (src->pos == src->end) {
    if (!src->refill || src->refill(src) <= 0) return 0;
  }
  return static_cast<uint32_t>(src->end - src->pos);
}

// The next byte of the strip, or -1 when no input is left.
inline int tw_get_byte(TW_SOURCE* src) {
  if (src->pos == src->end && (!src->refill || src->refill(src) <= 0)) return -1;
  return *src->pos++;
}

// Room between pos and end, after a flush when the sink was full; 0 when it
// takes nothing more.
inline uint32_t tw_sink_room(TW_SINK* sink) {
  if (sink->pos == sink->end) {
    if (!sink->flush || !sink->flush(sink)) return 0;
  }
  return static_cast<uint32_t>(sink->end - sink->pos);
}

// Hands n bytes to the sink; false when it had no room for all of them
// (what did not fit is dropped).
inline bool tw_sink_write(TW_SINK* sink, const uint8_t* p, uint32_t n) {
  while (n) {
    uint32_t room = tw_sink_room(sink);
    if (room == 0) return false;
    uint32_t k = n < room ? n : room;
    std::memcpy(sink->pos, p, k);
    sink->pos += k;
    p += k;
    n -= k;
  }
  return true;
}

// Hands n copies of the byte b to the sink; false as for tw_sink_write.
inline bool tw_sink_fill(TW_SINK* sink, uint8_t b, uint32_t n) {
  while (n) {
    uint32_t room = tw_sink_room(sink);
    if (room == 0) return false;
    uint32_t k = n < room ? n : room;
    std::memset(sink->pos, b, k);
    sink->pos += k;
    n -= k;
  }
  return true;
}

// ---- one strip being decoded ----

// Everything a decoder is given for one strip. The shape is the strip's own
// (a tile or a sample plane has its own width and row size), so decoders
// read it here rather than from the handle.
struct TW_STRIPJOB {
  TIFFIMG* img;        // the image: its tags and FillOrder
  TW_SOURCE* src;      // at the strip's first byte
  TW_SINK* sink;       // takes the strip's stored rows
  uint32_t byteCount;  // the strip's entry in the strip table
  uint32_t width;      // pixels in a row
  uint32_t rowBytes;   // bytes in a stored row
  uint32_t rows;       // rows the strip holds
  uint32_t strip;      // its index in the strip (or tile) table
  // The codec's own state of this image: null at the image's first strip;
  // what `begin` leaves here is kept for the later strips and given to
  // `release` when the handle is closed.
  void* state;
};

// One compression. Every member but `decode` may be null.
struct TW_CODEC {
  // Class detection: whether this image's variant of the compression can be
  // decoded (a Group 3 file may use coding the decoder lacks).
  bool (*supports)(TIFFIMG* img);
  // Before each strip: makes or resets what the strip needs (tables on the
  // first strip, a stream state for every strip). 0, or -1 to fail the
  // strip; a begin that fails has undone its per-strip work itself.
  int16_t (*begin)(TW_STRIPJOB* job);
  // Decodes the strip from job->src into job->sink: 0, or -1 for damaged
  // data (after its own message, if any).
  int16_t (*decode)(TW_STRIPJOB* job);
  // After decode, whatever it returned: frees what begin made for the
  // strip alone.
  void (*end)(TW_STRIPJOB* job);
  // At close: frees the state of the image.
  void (*release)(void* state);
  // Optional, for a strip too large for a strip image: its rows one at a
  // time, as they are decoded, so that no more of it is held than the row
  // handed out (instead of the whole strip in the spill file). After
  // `begin`, `rows_begin` starts the strip: 0, or -1 to fail it.
  // `rows_next` puts the strip's next row into `row` (job->rowBytes
  // bytes): 1, or 0 when it has no more rows (its data ended or is
  // damaged: the rows `decode` would not have produced). `rows_end` ends
  // the strip, all its rows taken or not. All three, or none.
  int16_t (*rows_begin)(TW_STRIPJOB* job) = nullptr;
  int (*rows_next)(TW_STRIPJOB* job, uint8_t* row) = nullptr;
  void (*rows_end)(TW_STRIPJOB* job) = nullptr;
};

// The codecs of the library, one per decoder file.
extern const TW_CODEC twCopyCodec;      // Compression 1 and 0 (tw_codec.cpp)
extern const TW_CODEC twPackBitsCodec;  // tw_packbits.cpp
extern const TW_CODEC twLzwCodec;       // tw_lzw.cpp
extern const TW_CODEC twMhCodec;        // tw_fax.cpp
extern const TW_CODEC twG3Codec;        // tw_fax.cpp (two-dimensional strips through tw_fax2d.cpp)
extern const TW_CODEC twG4Codec;        // tw_fax2d.cpp
extern const TW_CODEC twDeflateCodec;   // tw_deflate.cpp
extern const TW_CODEC twJpegCodec;      // tw_jpeg.cpp

// The codec of a compression, or null when the library has none.
const TW_CODEC* tw_find_codec(uint16_t compression);

// ---- entry points the unit tests drive directly ----
int16_t decode_packbits(TW_STRIPJOB* job);
int16_t decode_lzw(TW_STRIPJOB* job);
int16_t decode_mh(TW_STRIPJOB* job);
int16_t decode_g3(TW_STRIPJOB* job);
// The run length of the fax code of `length` bits whose bits read as
// `value`, for colour 0 (white) or 1 (black); -1 when there is no such code.
// The lookup tables decoding uses answer it.
int32_t tw_fax_code_run(int colour, int length, uint32_t value);
