// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwWriteRow(TIFFIMG*, uint16_t, const uint8_t*) { return -1; }
int16_t TwFinishStrip(TIFFIMG*, uint16_t, uint8_t*) { return -1; }
