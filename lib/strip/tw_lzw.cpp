// Not built yet: every operation fails.
#include "tw_private.h"

int16_t tw_alloc_lzw_table() { return -1; }
int16_t decode_lzw(uint8_t*) { return -1; }
