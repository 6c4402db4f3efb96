// tagaudit's conformance checker: plain and joking texts, quiet mode, with
// and without the validity step.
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
  static const uint16_t kOptions[] = {0, TA_OPT_VALIDITY | 1, TA_OPT_QUIET, TA_OPT_QUIET | TA_OPT_VALIDITY};
  for (uint16_t o : kOptions) check_tiff_file(path.c_str(), o);
  fuzzenv::expect_only(kKeep);
  return 0;
}
