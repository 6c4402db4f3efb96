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

// Where the next row of the group goes (row 0 starts a new group); null
// when the group has no room for it, as it never outgrows the buffer it
// was sized for.
uint8_t* group_slot(STRIPINFO* s, uint16_t row) {
  if (!s || !s->stripBuffer || s->rowsPerBuffer == 0) return nullptr;
  const uint32_t at = row == 0 ? 0 : s->rowsBuffered;
  const uint32_t end = s->rowBytes * (at + 1u);
  if (at >= s->rowsPerBuffer || (s->stripBufferSize != 0 && end > s->stripBufferSize)) return nullptr;
  return s->stripBuffer + s->rowBytes * at;
}

}  // namespace

uint8_t* TwRowArea(TIFFIMG* img, uint16_t row) { return img ? group_slot(img->stripInfo, row) : nullptr; }

int16_t TwWriteRow(TIFFIMG* img, uint16_t row, const uint8_t* data) {
  STRIPINFO* s = img->stripInfo;
  if (!s || !s->stripBuffer || !data || s->rowsPerBuffer == 0) return -1;
  if (row == 0) s->rowsBuffered = 0;
  uint8_t* slot = group_slot(s, row);
  if (!slot) return -1;
  // A row packed in its place already is not copied.
  if (data != slot) std::memcpy(slot, data, s->rowBytes);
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
