// PackBits: the byte-oriented run-length coding.
#include "tw_codec.h"

// Expands one strip from the source into the sink. Ends after the strip's
// rows or when its byte count is used up (or the input ends). Output past
// the sink's room is dropped by the sink.
int16_t decode_packbits(TW_STRIPJOB* job) {
  TW_SOURCE* src = job->src;
  TW_SINK* sink = job->sink;
  const uint32_t rowBytes = job->rowBytes;
  const uint32_t rowsPerStrip = job->rows;

  int64_t remaining = job->byteCount;
  uint32_t produced = 0;
  uint32_t rows = 0;
  while (remaining > 0) {
    int c = tw_get_byte(src);
    if (c < 0) break;
    int n = static_cast<int8_t>(c);
    uint32_t step;
    if (n >= 0) {
      // literal run: n + 1 bytes, copied straight from the source
      uint32_t want = static_cast<uint32_t>(n) + 1;
      bool ended = false;
      while (want) {
        const uint32_t avail = tw_source_avail(src);
        if (avail == 0) {
          ended = true;
          break;
        }
        const uint32_t k = want < avail ? want : avail;
        tw_sink_write(sink, src->pos, k);
        src->pos += k;
        want -= k;
      }
      if (ended) break;
      remaining -= n + 2;
      step = static_cast<uint32_t>(n) + 1;
    } else if (n != -128) {
      int b = tw_get_byte(src);
      if (b < 0) break;
      step = static_cast<uint32_t>(1 - n);
      tw_sink_fill(sink, static_cast<uint8_t>(b), step);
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

const TW_CODEC twPackBitsCodec = {nullptr, nullptr, decode_packbits, nullptr, nullptr};
