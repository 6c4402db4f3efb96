// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwGetClass(TIFFIMG*, int16_t) { return -1; }
const char* TwCompressionName(TIFFIMG*) { return ""; }
const char* TwClassName(int16_t) { return ""; }
