// tagaudit's directory dump at its three levels.
#include <cstdint>

#include "fuzz_common.h"
#include "tagaudit.h"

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
  for (int level = 0; level <= 2; ++level) dump(path.c_str(), level);
  fuzzenv::expect_only(kKeep);
  return 0;
}
