// Not built yet: every operation fails.
#include "tw_private.h"

uint16_t TwRead16(int, int16_t) { return 0; }
uint32_t TwRead32(int, int16_t) { return 0; }
uint16_t TwGet16(const uint8_t*, int16_t) { return 0; }
uint32_t TwGet32(const uint8_t*, int16_t) { return 0; }
int16_t TwWrite16(int, uint16_t, int16_t) { return -1; }
int16_t TwWrite32(int, uint32_t, int16_t) { return -1; }
int16_t TwPut16(uint8_t*, uint16_t, int16_t) { return -1; }
int16_t TwPut32(uint8_t*, uint32_t, int16_t) { return -1; }
