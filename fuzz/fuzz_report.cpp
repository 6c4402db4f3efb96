// The property report with the strip positions (the highest level prints
// everything the lower ones do).
#include <cstdint>

#include "fuzz_tiff.h"
#include "tagwork.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzenv::with_tiff(data, size, [](const char* path) { print_image_report(path, 2); });
  return 0;
}
