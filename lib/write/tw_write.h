// The write layer's own steps: the ones the setters, the directory writer
// and the packers run for each other. Programs use the operations of
// tagwork.h.
#pragma once

#include <cstdint>

#include "core/tw_core.h"

// Brings the tag list in step with the handle's image fields (and the
// defaults of a new image); the entry count, or -1.
int16_t TwRefreshTags(TIFFIMG* img);
// Writes the out-of-line tag data after the directory; 0 or -1.
int16_t TwWriteTagData(TIFFIMG* img);
// Sizes the colour map of a palette image (the tables and the ColorMap
// entry); 0 or -1.
int16_t TwPrepareColorMap(TIFFIMG* img);
// Writes the colour map after the tag data; 0 or -1.
int16_t TwWriteColorMap(TIFFIMG* img);
// Builds the grey weight tables or the inversion table of the packers.
int16_t TwBuildPackTables(TIFFIMG* img);

// The row loops of the packers, for the tests: the grey levels of n pixels
// through the weight tables t (or, with `wide` and the standard weights,
// by arithmetic in AVX2 registers), and the CMYK inks of n pixels (with
// `wide`, eight pixels at a time in AVX2 registers). `wide` only where the
// processor has AVX2.
void tw_grey_levels(const uint16_t* t, const uint8_t* in, uint32_t n, uint8_t* g, bool wide);
void tw_cmyk_inks(const uint8_t* in, uint32_t n, uint8_t* out, bool wide);
