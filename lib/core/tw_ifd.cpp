// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwReadIfd(TIFFIMG*, int16_t) { return -1; }
int16_t TwReadIfdRaw(TIFFIMG*, int16_t) { return -1; }
uint32_t TwNextIfd(TIFFIMG*) { return 0; }
