// Not built yet: every operation fails.
#include "tw_private.h"

TAGENTRY* TwFindTag(TIFFIMG*, uint16_t) { return nullptr; }
TAGIMG* TwLoadTag(TIFFIMG*, uint16_t) { return nullptr; }
void TwFreeTag(TAGIMG*) {}
int16_t TwGetPredictor(TIFFIMG*) { return -1; }
uint32_t TwGetT4Options(TIFFIMG*) { return 0; }
uint32_t TwGetT6Options(TIFFIMG*) { return 0; }
uint16_t TwGetResolutionUnit(TIFFIMG*) { return 0; }
int16_t TwGetResolution(TIFFIMG*) { return -1; }
