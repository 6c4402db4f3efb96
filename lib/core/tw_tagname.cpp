// Not built yet: every operation fails.
#include "tw_private.h"

const char* TwTagName(const uint16_t*) { return ""; }
