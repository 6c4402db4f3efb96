// Not built yet: every operation fails.
#include "tw_private.h"

TIFFIMG* TwOpen(const char*, uint16_t) { return nullptr; }
void TwClose(TIFFIMG*) {}
int16_t build_transfer_clut(TIFFIMG*, double) { return -1; }
void TwClearTagList(TIFFIMG*) {}
