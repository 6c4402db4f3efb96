// Two-dimensional fax decoding: Group 3 with two-dimensional coding
// (Compression 3, T4Options bit 0; ITU-T T.4) and Group 4 (Compression 4;
// ITU-T T.6). Rows come out one bit per pixel, most significant bit first,
// a white run as 0 bits and a black run as 1 bits.
#pragma once

#include <cstdint>

#include "tw_codec.h"

struct TW_FAX2D {
  int16_t group4;     // 1: T.6 coding; 0: T.4, every row after an EOL and a tag bit
  int16_t lsbFirst;   // FillOrder 2: each byte's first bit is its least significant
  uint32_t capacity;  // pixels of the widest row the buffers below hold
  uint32_t* ref;      // changing elements of the reference line, then three end marks
  uint32_t* cur;      // those of the line being decoded
  uint8_t* row;       // one packed row
};

// Sets the decoder up; it takes memory at its first strip.
void tw_fax2d_init(TW_FAX2D* st, int16_t group4, int16_t lsbFirst);
// Decodes one strip of byteCount bytes from the source into the sink: at
// most `rows` rows of `width` pixels. 0 when the strip ends (its rows are
// all decoded, its bytes are used up, or an end-of-block code is met at a
// row start); -1 when the data are damaged or use uncompressed mode (then
// reported), or the memory for the rows cannot be had; the rows before a
// damaged one are in the sink.
int16_t tw_fax2d_decode_strip(TW_FAX2D* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount, uint32_t width,
                              uint32_t rows);
// Frees the decoder's memory.
void tw_fax2d_end(TW_FAX2D* st);
