// Console progress meter: a bar of twenty marks for images of more than
// 16 rows, a single dot for smaller ones. Drawn on standard error with
// backspaces so that it stays on one line.
#include "meter.h"

#include <cstdarg>
#include <cstdio>

#include "tw_console.h"
#include "tw_platform.h"

namespace {

int shown = -1;  // -1: not decided yet
int16_t dot_mode = 1;
int16_t rows_per_mark = 0;
int16_t mark_countdown = 0;

void repeat(const char* text, int n) {
  for (int i = 0; i < n; ++i) tw_fprintf(stderr, "%s", text);
}

}  // namespace

bool progress_shown() {
  if (shown < 0) shown = pf_is_terminal(2) ? 1 : 0;
  return shown == 1;
}

void progress_force(int mode) { shown = mode; }

void progress_text(const char* fmt, ...) {
  if (!progress_shown()) return;
  va_list ap;
  va_start(ap, fmt);
  tw_vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void progress_start(int32_t total) {
  int16_t steps = static_cast<int16_t>((total + 15) >> 4);
  dot_mode = steps <= 1 ? 1 : 0;
  if (!dot_mode) rows_per_mark = static_cast<int16_t>((total + 19) / 20);
  progress_frame(steps);
}

void progress_frame(int16_t steps) {
  mark_countdown = 0;
  if (!progress_shown()) return;
  if (dot_mode) {
    if (steps >= 1) {
      repeat(".", steps);
      repeat("\b", steps);
    }
  } else {
    tw_fprintf(stderr, "0%% ");
    repeat(".", 20);
    tw_fprintf(stderr, " 100%%");
    repeat("\b", 24);
  }
  std::fflush(stderr);
}

void progress_step(int32_t row) {
  if (!progress_shown()) return;
  uint16_t r = static_cast<uint16_t>(row);
  if (dot_mode) {
    if ((r & 0x0F) == 0) {
      tw_fprintf(stderr, " ");
      std::fflush(stderr);
    }
    return;
  }
  if (mark_countdown == 0) {
    tw_fprintf(stderr, "\b*>");
    std::fflush(stderr);
    mark_countdown = rows_per_mark;
  }
  if (mark_countdown != 0) --mark_countdown;
}

void progress_end() {
  if (!progress_shown()) return;
  if (!dot_mode) tw_fprintf(stderr, "\b ");
  std::fflush(stderr);
}
