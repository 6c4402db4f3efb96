// Not built yet: every operation fails.
#include "tw_private.h"

int16_t build_fax_tables(TIFFIMG*) { return -1; }
int16_t decode_mh(uint8_t*, uint32_t) { return -1; }
int16_t decode_g3(uint8_t*, uint32_t) { return -1; }
