// Inner entries of the LZW and fax decoders. The public decoders point the
// sink at the strip image (tw_choose_sink) and then run these; the unit
// tests run them directly on a sink and source of their own.
#pragma once

#include <cstdint>

#include "tw_private.h"

// One entry of the LZW string table (twLzwTable holds 4096 of them).
struct LzwString {
  uint16_t prefix_code;  // code of the string this one extends
  uint16_t color_ix;     // last byte of the string
  uint16_t first_ix;     // first byte of the string
};

constexpr int TW_LZW_TABLE_ENTRIES = 4096;

// One block of a fax code table: the codes of one length.
struct FaxCodeBlock {
  int16_t max;        // largest code value of this length, -1 when none
  uint16_t min;       // smallest code value of this length, 255 when none
  uint16_t run[256];  // run length of the code with that value, 0 for no code
};

constexpr int TW_FAX_BLOCKS = 16;

// Decodes one LZW strip from twSource into twSink (both already set up).
int16_t tw_lzw_decode_strip();
// Decode one MH / Group 3 strip of byteCount bytes from twSource into twSink
// for the rows of twCurrentImg; the bit order is the one build_fax_tables
// chose.
int16_t tw_mh_decode_strip(uint32_t byteCount);
int16_t tw_g3_decode_strip(uint32_t byteCount);
