// Not built yet: every operation fails.
#include "tw_private.h"

int16_t print_image_report(const char*, int16_t) { return -1; }
void print_sample_ranges(TIFFIMG*) {}
