// PackBits: the byte-oriented run-length coding.
#include "tw_private.h"

// Expands one strip from twSource into the sink chosen for `image`. Ends
// after RowsPerStrip rows or when the strip's byte count is used up (or the
// input ends). Output past the strip image is dropped by the sink.
int16_t decode_packbits(uint8_t* image, uint32_t byteCount) {
  tw_choose_sink(image);
  TIFFIMG* img = twCurrentImg;
  const uint32_t rowBytes = img && img->stripInfo ? img->stripInfo->rowBytes : 0;
  const uint32_t rowsPerStrip = img ? img->rowsPerStrip : 0;

  int64_t remaining = byteCount;
  uint32_t produced = 0;
  uint32_t rows = 0;
  while (remaining > 0) {
    int c = tw_get_byte();
    if (c < 0) break;
    int n = static_cast<int8_t>(c);
    uint32_t step;
    if (n >= 0) {
      // literal run: n + 1 bytes, copied straight from the source
      uint32_t want = static_cast<uint32_t>(n) + 1;
      bool ended = false;
      while (want) {
        if (twSource.pos == twSource.end) {
          if (!twSource.refill || twSource.refill(&twSource) <= 0) {
            ended = true;
            break;
          }
        }
        uint32_t avail = static_cast<uint32_t>(twSource.end - twSource.pos);
        uint32_t k = want < avail ? want : avail;
        tw_put_bytes(twSource.pos, k);
        twSource.pos += k;
        want -= k;
      }
      if (ended) break;
      remaining -= n + 2;
      step = static_cast<uint32_t>(n) + 1;
    } else if (n != -128) {
      int b = tw_get_byte();
      if (b < 0) break;
      step = static_cast<uint32_t>(1 - n);
      tw_put_run(static_cast<uint8_t>(b), step);
      remaining -= 2;
    } else {
      remaining -= 1;  // no-operation
      step = 0;
    }
    produced += step;
    if (produced >= rowBytes) {
      ++rows;
      if (rows == rowsPerStrip) break;
      produced -= rowBytes;  // once per step, even when a run crossed several rows
    }
  }
  return 0;
}
