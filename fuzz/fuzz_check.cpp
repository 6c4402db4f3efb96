// tagaudit's conformance checker: plain and joking texts, quiet mode, with
// and without the validity step.
#include <cstdint>

#include "fuzz_tiff.h"
#include "tagaudit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t kOptions[] = {0, TA_OPT_VALIDITY | 1, TA_OPT_QUIET, TA_OPT_QUIET | TA_OPT_VALIDITY};
  fuzzenv::with_tiff(data, size, [](const char* path) {
    for (uint16_t o : kOptions) check_tiff_file(path, o);
  });
  return 0;
}
