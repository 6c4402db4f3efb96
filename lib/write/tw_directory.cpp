// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwWriteDirectory(TIFFIMG*) { return -1; }
int16_t TwWriteTagData(TIFFIMG*) { return -1; }
