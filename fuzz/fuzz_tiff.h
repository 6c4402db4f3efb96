// Shared by the fuzz targets that read the input as a TIFF file through the
// library.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "tagwork.h"

namespace fuzzenv {

// init() with the library's messages silenced.
inline void init_quiet() {
  init();
  TwSetErrorPrinter([](const char*) {});
}

// Writes the input to folder()/in.tif, runs fn with its path and checks
// that nothing else is left in the folder afterwards.
template <class F>
void with_tiff(const uint8_t* data, size_t size, F fn) {
  static const char* const keep[] = {"in.tif", nullptr};
  // A write past the harness's file-size bound fails (EFBIG) instead of
  // raising the signal libFuzzer would take for a finding.
  static const bool xfszIgnored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)xfszIgnored;
  const std::string path = put("in.tif", data, size);
  fn(path.c_str());
  expect_only(keep);
}

}  // namespace fuzzenv
