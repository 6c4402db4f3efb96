// Console progress meter of both converters; writes to standard error only,
// and only when standard error is a terminal: in a log file its backspaces
// would only garble the next message.
#pragma once

#include <cstdint>

// Whether the meter is drawn: decided from standard error on first use.
bool progress_shown();
// Overrides that decision (tests): 1 always, 0 never, -1 decide again.
void progress_force(int mode);
// Text that belongs to the meter's line (a label before it, the blanking
// of the line after it): written only when the meter is drawn.
void progress_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void progress_start(int32_t total);
void progress_frame(int16_t steps);
void progress_step(int32_t row);
void progress_end();
