// Not built yet.
#include "meter.h"

void progress_start(int32_t) {}
void progress_frame(int16_t) {}
void progress_step(int32_t) {}
void progress_end() {}
