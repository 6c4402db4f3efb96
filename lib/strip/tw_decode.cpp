// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwDecodeStrip(TIFFIMG*, uint16_t, uint8_t*) { return -1; }
uint8_t* TwGetRow(TIFFIMG*, uint16_t, uint8_t*) { return nullptr; }
void tw_choose_sink(uint8_t*) {}
