// The colour layer's pieces that the other layers and the tests use: the
// colour-table allocator, the fill bytes of bilevel rows, and the row
// converters with the selector's library-wide choices.
#pragma once

#include <cstdint>

#include "tw_image.h"

// ---- colour tables (tw_clut.cpp) ----
// The three colour tables of a handle: frees them (clutEntries 0), or
// replaces them by zero-filled ones of n entries (reports
// "CLUT用ﾒﾓﾘが確保できません" and leaves them null on failure).
void tw_free_clut(TIFFIMG* img);
int16_t tw_alloc_clut(TIFFIMG* img, uint32_t n);

// ---- row conversion (tw_rowconv.cpp) ----
// Combiner for extra samples, or null for none; set by select_row_converter.
typedef void (*TW_ALPHA_COMBINER)(uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t alpha,
                                  uint16_t background);
extern TW_ALPHA_COMBINER alpha_combiner;
// Nibble order of 4-bit samples: each is tw_high_nibble or tw_low_nibble.
typedef uint8_t (*TW_NIBBLE)(uint8_t value);
uint8_t tw_high_nibble(uint8_t value);
uint8_t tw_low_nibble(uint8_t value);
extern TW_NIBBLE first_nibble;
extern const uint8_t ramp5[32];  // 5-bit to 8-bit intensity ramp
// Whether the stored rows of the prepared image already are its RGB rows:
// 8-bit RGB, three samples, no differencing, and a transfer table that
// leaves every value as it is. Such rows need no pass through a converter.
bool tw_rows_are_rgb(const TIFFIMG* img);
void row_1bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_2bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_4bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_8bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_rgb8(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_rgba4(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_towns32k(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_cmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_1bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_2bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_4bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_8bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);

// The row loops of the converters, for the tests: the running sums of n
// differenced RGB pixels (sums: the three to start from, then the last
// ones), and the colours of n CMYK pixels through the inversion; with
// `wide` in AVX2 registers, only where the processor has AVX2.
void tw_running_sums_rgb(const uint8_t* in, uint32_t n, uint8_t* out, uint8_t sums[3], bool wide);
void tw_inks_to_rgb(const uint8_t* cmyk, uint32_t n, uint8_t* out, bool wide);
