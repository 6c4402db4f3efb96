// JPEG decoding (Compression 7) through libjpeg: one strip (or, the same
// way, one tile) is one JPEG stream, abbreviated when the image's
// JPEGTables hold its tables. Rows come out 8 bits a sample: YCbCr
// converted to RGB by libjpeg with the stream's own subsampling, every
// other kind as stored, except CMYK in Adobe's inverted form, which is
// turned back.
#pragma once

#include <cstdint>

#include "tw_codec.h"

struct twj;

enum : int16_t {
  TW_JPEG_AS_STORED = 0,  // grey, RGB and others: the components as stored
  TW_JPEG_YCBCR = 1,      // PhotometricInterpretation YCbCr: RGB rows
  TW_JPEG_CMYK = 2,       // separated with four inks
};

// Where the bytes of the stream being decoded come from: the source, never
// more than the strip's byte count.
struct TW_JPEG_FEED {
  TW_SOURCE* src;
  uint32_t left;  // bytes of the strip not yet handed to libjpeg
};

struct TW_JPEG {
  twj* dec;             // libjpeg's decompressor; rebuilt after an error
  uint8_t* tables;      // a copy of JPEGTables, or null
  uint32_t tablesSize;
  int16_t colour;       // TW_JPEG_AS_STORED, _YCBCR or _CMYK
  uint16_t components;  // samples of a delivered pixel
  uint8_t* row;         // one row of the stream, for rows that cannot go straight to the sink
  uint32_t rowSize;
  // The stream being decoded (tw_jpeg_start to tw_jpeg_stop).
  TW_JPEG_FEED feed;
  bool started;         // libjpeg has a stream to finish
  uint32_t rowsLeft;    // rows still to hand out
  uint32_t rowBytes;    // bytes of a delivered row
  uint32_t streamBytes; // bytes of the stream's own row (at most rowBytes)
  int inverted;         // the rows hold Adobe's inverted inks
};

// Sets the decoder up: the image's tables (null when it has none), how its
// colours are read, and the samples per pixel of the delivered rows. 0, or
// -1 when the memory cannot be had.
int16_t tw_jpeg_begin(TW_JPEG* st, const uint8_t* tables, uint32_t tablesSize, int16_t colour,
                      uint16_t components);
// Decodes one stream of byteCount bytes from the source into the sink:
// at most `rows` rows of `width` pixels (a narrower stream's rows are
// filled up with zero samples). A damaged or unreadable stream, or one
// wider than `width` or with other components, ends the strip: the rows
// before the damage are in the sink, no row after it. 0, or -1 when the
// memory cannot be had.
int16_t tw_jpeg_decode(TW_JPEG* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount, uint32_t width,
                       uint32_t rows);
// The same a row at a time, as libjpeg makes them: tw_jpeg_start reads the
// stream's header (0, or -1 when the memory cannot be had; a stream that
// cannot be read has no rows), tw_jpeg_row puts the next row into `row`
// (width x components bytes): 1, or 0 when no row is left (the stream
// has ended, or its data is damaged); tw_jpeg_stop ends the stream,
// whether every row was taken or not.
int16_t tw_jpeg_start(TW_JPEG* st, TW_SOURCE* src, uint32_t byteCount, uint32_t width, uint32_t rows);
int tw_jpeg_row(TW_JPEG* st, uint8_t* row);
void tw_jpeg_stop(TW_JPEG* st);
void tw_jpeg_end(TW_JPEG* st);
