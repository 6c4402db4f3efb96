// rawtotag's side-file probe: the first byte of the input chooses which of
// .FAL, .IPR and .DJP holds the rest (bit 2 adds a second, broken .FAL in
// front of it, which the probe must pass over), the Q0 name stays "in".
#include <cstdint>
#include <cstring>

#include "fuzz_tiff.h"
#include "rawtotag.h"
#include "tagwork.h"

namespace {
const char* const kKeep[] = {nullptr};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"in.FAL", "in.IPR", "in.DJP", "in.fal"};
  const int kind = data[0] & 3;
  fuzzenv::put(kNames[kind], data + 1, size - 1);
  if ((data[0] & 4) && kind != 0 && kind != 3) fuzzenv::put("in.FAL", reinterpret_cast<const uint8_t*>("x\r\n"), 3);
  const std::string q0 = fuzzenv::folder() + "in.Q0";
  RT_SIDE side;
  djp_type = 0;
  probe_side_file(q0.c_str(), &side);
  for (const char* n : kNames) fuzzenv::drop(n);
  fuzzenv::expect_only(kKeep);
  return 0;
}
