// JPEG strips: libjpeg is fed from the strip's chunks (never past its byte
// count) and its rows go to the sink, straight into it where a whole row
// fits. The calls into libjpeg are in the glue (tw_jpeg_glue.c).
#include "tw_jpeg.h"

#include <cstdlib>
#include <cstring>

#include "tw_jpeg_glue.h"
#include "tw_platform.h"

namespace {

size_t more(void* ctx, const unsigned char** data) {
  auto* f = static_cast<TW_JPEG_FEED*>(ctx);
  if (f->left == 0) return 0;
  const uint32_t avail = tw_source_avail(f->src);
  if (avail == 0) {
    f->left = 0;  // the file has ended
    return 0;
  }
  const uint32_t k = avail < f->left ? avail : f->left;
  *data = f->src->pos;
  f->src->pos += k;
  f->left -= k;
  return k;
}

// A decompressor holding the image's tables; false when it cannot be had.
bool ready(TW_JPEG* st) {
  if (st->dec) return true;
  st->dec = twj_create();
  if (!st->dec) return false;
  // Tables that cannot be read leave the strips to bring their own.
  if (st->tables) twj_tables(st->dec, st->tables, st->tablesSize);
  return true;
}

// After an error libjpeg's state is not trusted for the next strip.
void discard(TW_JPEG* st) {
  twj_destroy(st->dec);
  st->dec = nullptr;
  st->started = false;
  st->rowsLeft = 0;
}

// The bytes of the image's JPEGTables (type UNDEFINED, one block at most),
// or null when it has none or they cannot be read: its strips must then
// bring their own tables. The file stays where it was (the strip's first
// chunk has been read from it).
uint8_t* read_tables(TIFFIMG* img, uint32_t* size) {
  *size = 0;
  const TAGENTRY* e = TwFindTag(img, TW_TAG_JPEG_TABLES);
  if (!e || e->count == 0 || e->count > TW_ALLOC_LIMIT) return nullptr;
  auto* t = static_cast<uint8_t*>(std::malloc(e->count));
  if (!t) return nullptr;
  if (e->count <= 4) {
    for (uint32_t i = 0; i < e->count; ++i) t[i] = tw_value_byte(e, static_cast<int>(i));
  } else {
    const int64_t at = pf_seek(img->fd, 0, SEEK_CUR);
    const bool read = at >= 0 && pf_seek(img->fd, e->value, SEEK_SET) == static_cast<int64_t>(e->value) &&
                      pf_read(img->fd, t, e->count) == static_cast<long>(e->count);
    if (at < 0 || pf_seek(img->fd, at, SEEK_SET) != at || !read) {
      std::free(t);
      return nullptr;
    }
  }
  *size = e->count;
  return t;
}

// The codec: the decoder and the image's tables are set up at its first
// strip; a YCbCr image is read as RGB, one of four inks as CMYK.
int16_t jpeg_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  TIFFIMG* img = job->img;
  if (!img) return -1;
  int16_t colour = TW_JPEG_AS_STORED;
  uint16_t components = img->samplesPerPixel;
  if (img->photometric == 6) {  // YCbCr
    colour = TW_JPEG_YCBCR;
    components = 3;
  } else if (img->photometric == 5 && img->samplesPerPixel == 4) {  // separated
    colour = TW_JPEG_CMYK;
  }
  auto* st = static_cast<TW_JPEG*>(std::calloc(1, sizeof(TW_JPEG)));
  if (!st) return -1;
  uint32_t size = 0;
  uint8_t* tables = read_tables(img, &size);
  const int16_t r = tw_jpeg_begin(st, tables, size, colour, components);
  std::free(tables);
  if (r < 0) {
    tw_jpeg_end(st);
    std::free(st);
    return -1;
  }
  job->state = st;
  return 0;
}

int16_t jpeg_decode(TW_STRIPJOB* job) {
  return tw_jpeg_decode(static_cast<TW_JPEG*>(job->state), job->src, job->sink, job->byteCount, job->width, job->rows);
}

void jpeg_release(void* state) {
  tw_jpeg_end(static_cast<TW_JPEG*>(state));
  std::free(state);
}

// A strip's rows as libjpeg makes them. A stream whose rows are not the
// strip's rows (a file whose layout tags disagree with its stream) has
// none.
int16_t jpeg_rows_begin(TW_STRIPJOB* job) {
  auto* st = static_cast<TW_JPEG*>(job->state);
  if (tw_jpeg_start(st, job->src, job->byteCount, job->width, job->rows) < 0) return -1;
  if (st->rowBytes != job->rowBytes) tw_jpeg_stop(st);
  return 0;
}

int jpeg_rows_next(TW_STRIPJOB* job, uint8_t* row) { return tw_jpeg_row(static_cast<TW_JPEG*>(job->state), row); }

void jpeg_rows_end(TW_STRIPJOB* job) { tw_jpeg_stop(static_cast<TW_JPEG*>(job->state)); }

}  // namespace

const TW_CODEC twJpegCodec = {nullptr,      jpeg_begin,      jpeg_decode,   nullptr,
                              jpeg_release, jpeg_rows_begin, jpeg_rows_next, jpeg_rows_end};

int16_t tw_jpeg_begin(TW_JPEG* st, const uint8_t* tables, uint32_t tablesSize, int16_t colour,
                      uint16_t components) {
  *st = TW_JPEG{};
  st->colour = colour;
  st->components = components;
  if (tables && tablesSize) {
    st->tables = static_cast<uint8_t*>(std::malloc(tablesSize));
    if (!st->tables) return -1;
    std::memcpy(st->tables, tables, tablesSize);
    st->tablesSize = tablesSize;
  }
  return ready(st) ? 0 : -1;
}

void tw_jpeg_end(TW_JPEG* st) {
  discard(st);
  std::free(st->tables);
  std::free(st->row);
  *st = TW_JPEG{};
}

int16_t tw_jpeg_start(TW_JPEG* st, TW_SOURCE* src, uint32_t byteCount, uint32_t width, uint32_t rows) {
  if (!st) return -1;
  tw_jpeg_stop(st);
  if (!ready(st)) return -1;
  st->feed = TW_JPEG_FEED{src, byteCount};
  unsigned w = 0, h = 0;
  int components = 0, inverted = 0;
  const int colour = st->colour == TW_JPEG_YCBCR ? TWJ_YCBCR_TO_RGB : st->colour == TW_JPEG_CMYK ? TWJ_CMYK : TWJ_RAW;
  if (twj_start(st->dec, more, &st->feed, colour, &w, &h, &components, &inverted) < 0) {
    discard(st);
    return 0;
  }
  st->started = true;
  const uint64_t rowBytes = static_cast<uint64_t>(width) * st->components;
  const uint64_t streamBytes = static_cast<uint64_t>(w) * static_cast<uint32_t>(components);
  if (w > width || components != st->components || rowBytes > UINT32_MAX) return 0;
  if (st->rowSize < rowBytes) {
    std::free(st->row);
    st->row = static_cast<uint8_t*>(std::calloc(rowBytes ? rowBytes : 1, 1));
    st->rowSize = st->row ? static_cast<uint32_t>(rowBytes) : 0;
    if (!st->row) {
      tw_jpeg_stop(st);
      return -1;
    }
  }
  st->rowBytes = static_cast<uint32_t>(rowBytes);
  st->streamBytes = static_cast<uint32_t>(streamBytes);
  st->inverted = inverted;
  st->rowsLeft = h < rows ? h : rows;
  return 0;
}

int tw_jpeg_row(TW_JPEG* st, uint8_t* row) {
  if (!st || st->rowsLeft == 0) return 0;
  const int got = twj_row(st->dec, row);
  if (got < 0) {
    discard(st);
    return 0;
  }
  // A row libjpeg made up of damaged or missing data is not handed out.
  if (got == 0 || twj_damage(st->dec) != 0) {
    st->rowsLeft = 0;
    return 0;
  }
  --st->rowsLeft;
  if (st->inverted)
    for (uint32_t i = 0; i < st->streamBytes; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
  // A narrower stream's row is filled up with zero samples.
  std::memset(row + st->streamBytes, 0, st->rowBytes - st->streamBytes);
  return 1;
}

void tw_jpeg_stop(TW_JPEG* st) {
  if (st && st->started) twj_finish(st->dec);
  if (st) {
    st->started = false;
    st->rowsLeft = 0;
  }
}

int16_t tw_jpeg_decode(TW_JPEG* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount, uint32_t width,
                       uint32_t rows) {
  if (tw_jpeg_start(st, src, byteCount, width, rows) < 0) return -1;
  while (st->rowsLeft) {
    const uint32_t room = tw_sink_room(sink);
    if (room == 0) break;  // the strip image is full
    // A whole row goes straight into the sink where it fits; otherwise
    // through the row buffer.
    const bool direct = room >= st->rowBytes;
    uint8_t* dst = direct ? sink->pos : st->row;
    if (!tw_jpeg_row(st, dst)) break;
    if (direct) {
      sink->pos += st->rowBytes;
      continue;
    }
    if (!tw_sink_write(sink, st->row, st->rowBytes)) break;
  }
  tw_jpeg_stop(st);
  return 0;
}
