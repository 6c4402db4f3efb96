// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwPrepareColorMap(TIFFIMG*) { return -1; }
int16_t TwSetColorMap(TIFFIMG*, const uint8_t*) { return -1; }
int16_t TwWriteColorMap(TIFFIMG*) { return -1; }
