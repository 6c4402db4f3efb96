// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwPrepareStrips(TIFFIMG*) { return -1; }
uint8_t* TwAllocStripImage(TIFFIMG*) { return nullptr; }
void TwFreeStripImage(uint8_t*) {}
uint8_t* TwAllocRgbRow(TIFFIMG*) { return nullptr; }
void TwFreeRgbRow(uint8_t*) {}
void tw_strip_cleanup() {}
