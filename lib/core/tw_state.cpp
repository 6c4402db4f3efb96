// The library-wide state and the message machinery.
#include <cstdarg>
#include <cstdlib>

#include "tw_console.h"
#include "tw_core.h"

// Null means that no printer is chosen yet; TwOpen and tw_report then put TwDefaultPrinter here.
TW_PRINTER TwReport = nullptr;

int16_t twIoError = 0;
int16_t twTraceFlag = 0;
int16_t twConvertBits = 0;
int16_t twTagImgCount = 0;
int16_t twStripChunked = 0;
int16_t twDebug = 0;
int16_t twSpillFailed = 0;

// TwOpen calls this after the header is read, just before it builds the transfer table. The
// printer, twDebug and twSpillFailed keep their values across the call.
void tw_reset_library_state() {
  twIoError = 0;
  twTraceFlag = 0;
  twConvertBits = 0;
  twTagImgCount = 0;
  twStripChunked = 0;
}

bool tw_wide_vectors() {
#if defined(__x86_64__) && defined(__GNUC__)
  // The processor is asked once, at the first call, and the answer is kept.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

// Passing null brings back the default printer at the next message or TwOpen.
TW_PRINTER TwSetErrorPrinter(TW_PRINTER printer) {
  TwReport = printer;
  return printer;
}

void TwDefaultPrinter(const char* message) {
  // Buffered normal output goes out first, so that the message does not overtake it on a shared
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "(TAGWORK v%d.%d.%d) %s\n", TW_VERSION_MAJOR, TW_VERSION_MINOR, TW_VERSION_PATCH,
               message);
  std::fflush(stderr);
}

void tw_report(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  tw_vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (!TwReport) TwReport = TwDefaultPrinter;
  TwReport(buf);
}

uint32_t TwVersion() {
  return (static_cast<uint32_t>(TW_VERSION_MAJOR) << 16) | (static_cast<uint32_t>(TW_VERSION_MINOR) << 8) |
         static_cast<uint32_t>(TW_VERSION_PATCH);
}

void print_library_version() {
  uint32_t v = TwVersion();
  tw_printf("This software TAGWORK version %d.%d.%03d used.\n", static_cast<int>(v >> 16),
            static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF));
}

int16_t TwSetTrace(int16_t on) {
  twTraceFlag = on;
  return on;
}

int16_t TwConvertOptions(int16_t bits) {
  int16_t old = twConvertBits;
  // -1 only asks for the current bits. The old value is returned, so a caller can put it back
  // later.
  if (bits != -1) twConvertBits = bits;
  return old;
}
