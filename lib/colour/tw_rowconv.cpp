// Not built yet: every operation fails.
#include "tw_private.h"

TW_ROWCONV select_row_converter(TIFFIMG*) { return nullptr; }
int16_t TwConvertMode(TIFFIMG*) { return -1; }
void alpha_combine(uint16_t*, uint16_t*, uint16_t*, uint16_t, uint16_t) {}
