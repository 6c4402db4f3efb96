// Console progress meter of both converters; writes to standard error only.
#pragma once

#include <cstdint>

void progress_start(int32_t total);
void progress_frame(int16_t steps);
void progress_step(int32_t row);
void progress_end();
