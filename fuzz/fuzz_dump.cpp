// tagaudit's directory dump at its three levels.
#include <cstdint>

#include "fuzz_tiff.h"
#include "tagaudit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzenv::with_tiff(data, size, [](const char* path) {
    // All three levels read the one file written for this run, and with_tiff looks for leftovers
    // only after the last.
    for (int level = 0; level <= 2; ++level) dump(path, level);
  });
  return 0;
}
