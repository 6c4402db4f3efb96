// Not built yet: every operation fails.
#include "tw_private.h"

int16_t build_colour_map_clut(TIFFIMG*, int16_t, int16_t, int16_t) { return -1; }
int16_t build_grey_clut(TIFFIMG*, int16_t) { return -1; }
int16_t build_bilevel_clut(TIFFIMG*) { return -1; }
int16_t build_towns16_clut(TIFFIMG*) { return -1; }
int16_t build_towns256_clut(TIFFIMG*) { return -1; }
int16_t build_inverse_table(TIFFIMG*) { return -1; }
