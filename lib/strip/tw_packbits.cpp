// Not built yet: every operation fails.
#include "tw_private.h"

int16_t decode_packbits(uint8_t*, uint32_t) { return -1; }
