// Writing the image data of a new file: packed rows are gathered into the
// strip buffer and written in groups of whole rows, straight to the file at
// its current position.
#include "strip/tw_strip.h"
#include "tw_platform.h"
#include "tw_write.h"

namespace {

bool write_rows(TIFFIMG* img, uint32_t rows) {
  STRIPINFO* s = img->stripInfo;
  const uint32_t n = s->rowBytes * rows;
  return n == 0 || pf_write(img->fd, s->stripBuffer, n) == static_cast<long>(n);
}

}  // namespace

int16_t TwWriteRow(TIFFIMG* img, uint16_t row, const uint8_t* data) {
  STRIPINFO* s = img->stripInfo;
  if (!s || !s->stripBuffer || !data || s->rowsPerBuffer == 0) return -1;
  if (row == 0) s->rowsBuffered = 0;
  // The group never outgrows the buffer it was sized for.
  const uint32_t end = s->rowBytes * (s->rowsBuffered + 1u);
  if (s->rowsBuffered >= s->rowsPerBuffer || (s->stripBufferSize != 0 && end > s->stripBufferSize)) return -1;
  std::memcpy(s->stripBuffer + s->rowBytes * s->rowsBuffered, data, s->rowBytes);
  s->rowsBuffered = static_cast<uint16_t>(s->rowsBuffered + 1);
  if (s->rowsBuffered == s->rowsPerBuffer) {
    if (!write_rows(img, s->rowsPerBuffer)) return -1;
    s->rowsBuffered = 0;
  }
  s->rowsWritten = static_cast<uint16_t>(s->rowsWritten + 1);
  return 0;
}

int16_t TwFinishStrip(TIFFIMG* img, uint16_t, uint8_t* image) {
  STRIPINFO* s = img->stripInfo;
  if (!s) return -1;
  // Without a strip image the strip went through the spill file: finish it
  // as the end of a decoded strip does.
  if (!image) tw_spill_end_write(img);
  if (s->rowsBuffered != 0) {
    if (!s->stripBuffer || !write_rows(img, s->rowsBuffered)) return -1;
    // Written rows are not written again by a later call.
    s->rowsBuffered = 0;
  }
  return 0;
}
