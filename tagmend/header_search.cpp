/*
 * Scans the descriptor from its current position, block by block, and returns the first match's
 * distance from there.
 */
#include "header_search.h"

#include <cstring>
#include <vector>

#include "tw_platform.h"

namespace {

constexpr size_t kBlockSize = 20480;  // bytes read at a time
constexpr uint8_t kSignatureII[4] = {0x49, 0x49, 0x2A, 0x00};
constexpr uint8_t kSignatureMM[4] = {0x4D, 0x4D, 0x00, 0x2A};

}  // namespace

int64_t find_header(int fd) {
  std::vector<uint8_t> buf(kBlockSize + 3);
  size_t carried = 0;
  int64_t base = 0;  // file offset of buf[0]
  for (;;) {
    long n = pf_read(fd, buf.data() + carried, kBlockSize);
    if (n < 0) return -1;
    if (n == 0) return -1;
    size_t have = carried + static_cast<size_t>(n);
    // Written as a sum because have may be under 4, where have - 4 would wrap.
    for (size_t i = 0; i + 4 <= have; ++i) {
      if (std::memcmp(&buf[i], kSignatureII, 4) == 0 || std::memcmp(&buf[i], kSignatureMM, 4) == 0)
        return base + static_cast<int64_t>(i);
    }
    // Three bytes cannot hold a whole signature, so nothing matches twice. After a full first
    // block, base becomes 20477.
    size_t keep = have < 3 ? have : 3;
    std::memmove(buf.data(), buf.data() + have - keep, keep);
    base += static_cast<int64_t>(have - keep);
    carried = keep;
  }
}
