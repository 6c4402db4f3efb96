// Not built yet: every operation fails.
#include "tw_private.h"

TW_PACKER TwSelectPacker(TIFFIMG*) { return nullptr; }
int16_t TwBuildPackTables(TIFFIMG*) { return -1; }
void TwPackBilevel(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackGrey4(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackGrey8(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackRgb(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackPalette4(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackPalette8(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwPackCmyk(TIFFIMG*, const uint8_t*, uint8_t*) {}
void TwAddHistogram(TIFFIMG*, const uint8_t*) {}
