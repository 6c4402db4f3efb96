// Deflate strips through zlib, fed from the strip's chunks and inflating
// straight into the sink's room, so nothing but zlib's own window is held.
#include "tw_deflate.h"

#include <zlib.h>

#include <cstdlib>


namespace {

// The two bytes of the zlib header: deflate with a window of at most
// 32 KiB, no preset dictionary (a strip cannot have one), the check bits
// right. False for anything else, or a strip too short to hold them.
bool read_header(TW_SOURCE* src, uint32_t* left) {
  if (*left < 2) return false;
  const int cmf = tw_get_byte(src);
  const int flg = cmf < 0 ? -1 : tw_get_byte(src);
  if (flg < 0) return false;
  *left -= 2;
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && ((cmf << 8) | flg) % 31 == 0;
}

// The codec: zlib's state is made at the image's first strip and reset for
// every strip.
int16_t deflate_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  auto* st = static_cast<TW_INFLATE*>(std::calloc(1, sizeof(TW_INFLATE)));
  if (!st) return -1;
  if (tw_inflate_begin(st) < 0) {
    std::free(st);
    return -1;
  }
  job->state = st;
  return 0;
}

int16_t deflate_decode(TW_STRIPJOB* job) {
  return tw_inflate_strip(static_cast<TW_INFLATE*>(job->state), job->src, job->sink, job->byteCount);
}

void deflate_release(void* state) {
  tw_inflate_end(static_cast<TW_INFLATE*>(state));
  std::free(state);
}

// A strip's rows as zlib inflates them: a row is handed out when the
// stream gave all its bytes.
int16_t deflate_rows_begin(TW_STRIPJOB* job) {
  return tw_inflate_start(static_cast<TW_INFLATE*>(job->state), job->src, job->byteCount);
}

int deflate_rows_next(TW_STRIPJOB* job, uint8_t* row) {
  return tw_inflate_into(static_cast<TW_INFLATE*>(job->state), row, job->rowBytes) == job->rowBytes ? 1 : 0;
}

void deflate_rows_end(TW_STRIPJOB* job) { tw_inflate_stop(static_cast<TW_INFLATE*>(job->state)); }

}  // namespace

const TW_CODEC twDeflateCodec = {nullptr,         deflate_begin,      deflate_decode,   nullptr,
                                 deflate_release, deflate_rows_begin, deflate_rows_next, deflate_rows_end};

int16_t tw_inflate_begin(TW_INFLATE* st) {
  st->z = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
  if (!st->z) return -1;
  // Raw deflate: the zlib header is read here (read_header) and the
  // Adler-32 at the end is not computed, since every byte of the strip has
  // come out before it could be compared.
  if (inflateInit2(st->z, -MAX_WBITS) != Z_OK) {
    std::free(st->z);
    st->z = nullptr;
    return -1;
  }
  return 0;
}

void tw_inflate_end(TW_INFLATE* st) {
  if (!st->z) return;
  inflateEnd(st->z);
  std::free(st->z);
  st->z = nullptr;
}

int16_t tw_inflate_start(TW_INFLATE* st, TW_SOURCE* src, uint32_t byteCount) {
  z_stream* z = st ? st->z : nullptr;
  if (!z || inflateReset(z) != Z_OK) return -1;
  z->next_in = nullptr;
  z->avail_in = 0;
  st->src = src;
  st->left = byteCount;
  // not a zlib stream: nothing to inflate
  st->going = read_header(src, &st->left);
  return 0;
}

long tw_inflate_into(TW_INFLATE* st, uint8_t* out, uint32_t size) {
  z_stream* z = st->z;
  z->next_out = out;
  z->avail_out = size;
  while (st->going && z->avail_out) {
    if (z->avail_in == 0 && st->left) {
      const uint32_t avail = tw_source_avail(st->src);
      if (avail == 0) {
        st->left = 0;  // the file has ended
      } else {
        const uint32_t k = avail < st->left ? avail : st->left;
        z->next_in = const_cast<Bytef*>(st->src->pos);
        z->avail_in = k;
        st->src->pos += k;
        st->left -= k;
      }
    }
    // Z_FINISH: a strip that ends within this call needs no copy of its
    // output in zlib's window; one that does not is inflated on as usual.
    const int r = inflate(z, Z_FINISH);
    if (r == Z_OK) continue;
    // Z_BUF_ERROR: the room is used up, or no progress is made without
    // more input; when there is none the stream was cut short. That, the
    // stream's end, or damaged data end the strip; only a lack of memory
    // fails it.
    if (r == Z_BUF_ERROR && (z->avail_out == 0 || (z->avail_in == 0 && st->left))) continue;
    st->going = false;
    if (r == Z_MEM_ERROR) return -1;
  }
  return static_cast<long>(size - z->avail_out);
}

void tw_inflate_stop(TW_INFLATE* st) {
  if (!st || !st->z || !st->src) return;
  // Bytes zlib did not take go back to the source.
  st->src->pos -= st->z->avail_in;
  st->z->avail_in = 0;
  st->src = nullptr;
  st->going = false;
}

int16_t tw_inflate_strip(TW_INFLATE* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount) {
  if (tw_inflate_start(st, src, byteCount) < 0) return -1;
  int16_t result = 0;
  while (st->going) {
    const uint32_t room = tw_sink_room(sink);
    if (room == 0) break;  // the strip image is full
    const long got = tw_inflate_into(st, sink->pos, room);
    if (got < 0) {
      result = -1;
      break;
    }
    sink->pos += got;
  }
  tw_inflate_stop(st);
  return result;
}
