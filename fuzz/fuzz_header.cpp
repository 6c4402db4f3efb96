// tagmend's search for the TIFF header, checked against a plain scan.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "header_search.h"
#include "tw_platform.h"

namespace {
const char* const kKeep[] = {"in.bin", nullptr};

int64_t plain_scan(const uint8_t* data, size_t size) {
  static const uint8_t ii[4] = {0x49, 0x49, 0x2A, 0x00};
  static const uint8_t mm[4] = {0x4D, 0x4D, 0x00, 0x2A};
  for (size_t i = 0; i + 4 <= size; ++i)
    if (std::memcmp(data + i, ii, 4) == 0 || std::memcmp(data + i, mm, 4) == 0) return static_cast<int64_t>(i);
  return -1;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Short inputs are repeated so that signatures cross the search's block
  // boundaries: the first byte gives a filler length in front.
  std::string bytes;
  if (size > 0) {
    bytes.assign(static_cast<size_t>(data[0]) * 160, 'x');
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  const std::string path = fuzzenv::put("in.bin", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  int fd = pf_open_read(path.c_str());
  if (fd < 0) std::abort();
  const int64_t found = find_header(fd);
  pf_close(fd);
  if (found != plain_scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) std::abort();
  fuzzenv::expect_only(kKeep);
  return 0;
}
