// PackBits: the byte-oriented run-length coding.
#include <cstring>

#include "tw_codec.h"

namespace {

// The source and sink positions are held in locals while the strip is
// expanded (they stay in registers across the copies); these slow paths
// hand them back for a refill or for a sink with too little room.

// Bytes the source holds at ip, after a refill when none were left.
[[gnu::noinline]] uint32_t refill(TW_SOURCE* src, const uint8_t*& ip, const uint8_t*& ie) {
  src->pos = ip;
  const uint32_t n = tw_source_avail(src);
  ip = src->pos;
  ie = src->end;
  return n;
}

[[gnu::noinline]] void write_slow(TW_SINK* sink, uint8_t*& op, uint8_t*& oe, const uint8_t* p, uint32_t n) {
  sink->pos = op;
  tw_sink_write(sink, p, n);
  op = sink->pos;
  oe = sink->end;
}

[[gnu::noinline]] void fill_slow(TW_SINK* sink, uint8_t*& op, uint8_t*& oe, uint8_t b, uint32_t n) {
  sink->pos = op;
  tw_sink_fill(sink, b, n);
  op = sink->pos;
  oe = sink->end;
}

}  // namespace

// Expands one strip from the source into the sink. Ends after the strip's
// rows or when its byte count is used up (or the input ends). Output past
// the sink's room is dropped by the sink.
int16_t decode_packbits(TW_STRIPJOB* job) {
  TW_SOURCE* src = job->src;
  TW_SINK* sink = job->sink;
  const uint32_t rowBytes = job->rowBytes;
  const uint32_t rowsPerStrip = job->rows;
  const uint8_t* ip = src->pos;
  const uint8_t* ie = src->end;
  uint8_t* op = sink->pos;
  uint8_t* oe = sink->end;
  auto next_byte = [&]() -> int {
    if (ip == ie && refill(src, ip, ie) == 0) return -1;
    return *ip++;
  };

  int64_t remaining = job->byteCount;
  uint32_t produced = 0;
  uint32_t rows = 0;
  while (remaining > 0) {
    int c = next_byte();
    if (c < 0) break;
    int n = static_cast<int8_t>(c);
    uint32_t step;
    if (n >= 0) {
      // literal run: n + 1 bytes, copied straight from the source
      uint32_t want = static_cast<uint32_t>(n) + 1;
      bool ended = false;
      while (want) {
        uint32_t avail = static_cast<uint32_t>(ie - ip);
        if (avail == 0 && (avail = refill(src, ip, ie)) == 0) {
          ended = true;
          break;
        }
        const uint32_t k = want < avail ? want : avail;
        if (static_cast<size_t>(oe - op) >= k) {
          std::memcpy(op, ip, k);
          op += k;
        } else {
          write_slow(sink, op, oe, ip, k);
        }
        ip += k;
        want -= k;
      }
      if (ended) break;
      remaining -= n + 2;
      step = static_cast<uint32_t>(n) + 1;
    } else if (n != -128) {
      int b = next_byte();
      if (b < 0) break;
      step = static_cast<uint32_t>(1 - n);
      if (static_cast<size_t>(oe - op) >= step) {
        std::memset(op, b, step);
        op += step;
      } else {
        fill_slow(sink, op, oe, static_cast<uint8_t>(b), step);
      }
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
  src->pos = ip;
  sink->pos = op;
  return 0;
}

const TW_CODEC twPackBitsCodec = {nullptr, nullptr, decode_packbits, nullptr, nullptr};
