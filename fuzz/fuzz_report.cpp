// The property report with the strip positions (the highest level prints
// everything the lower ones do).
#include <cstdint>

#include "fuzz_common.h"
#include "tagwork.h"

namespace {
const char* const kKeep[] = {"in.tif", nullptr};
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init();
  TwSetErrorPrinter(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzenv::put("in.tif", data, size);
  print_image_report(path.c_str(), 2);
  fuzzenv::expect_only(kKeep);
  return 0;
}
