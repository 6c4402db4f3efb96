// Strip decoding and row delivery: the byte sources and sinks of a handle,
// the run of the image's codec over one strip, and the delivery of stored
// rows from the strip image, the single strip's row groups or the spill
// file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tw_bitorder.h"
#include "tw_platform.h"
#include "core/tw_core.h"
#include "tw_strip.h"

namespace {

// FillOrder 2: the bits of every stored byte are in reverse order, and the
// bytes are put right as they are read, before any decoder sees them. The
// fax decoders read that order themselves, a JPEG stream is a byte stream
// whose bits are never reversed (its writers, libtiff's included, store it
// as it is under either FillOrder), and the Towns layouts have an order of
// their own (Towns 16 colours says FillOrder 2 for its nibbles).
bool reads_reversed_bits(const TIFFIMG* img) {
  if (img->fillOrder != 2) return false;
  if (img->compression == TW_COMPRESSION_CCITT_MH || img->compression == TW_COMPRESSION_CCITT_G3 ||
      img->compression == TW_COMPRESSION_CCITT_G4 || img->compression == TW_COMPRESSION_JPEG)
    return false;
  return img->tiffClass != TW_CLASS_TOWNS16 && img->tiffClass != TW_CLASS_TOWNS256 &&
         img->tiffClass != TW_CLASS_TOWNS32K;
}

// Bytes just read from the file, put in the usual bit order.
void bytes_read(const TIFFIMG* img, uint8_t* p, long got) {
  if (got > 0 && reads_reversed_bits(img)) tw_reverse_bits(p, static_cast<size_t>(got));
}

// ---- sources ----

// The next chunk of the strip from the input file into the strip buffer.
long chunk_refill(TW_SOURCE* src) {
  auto* img = static_cast<TIFFIMG*>(src->owner);
  STRIPINFO* si = img ? img->stripInfo : nullptr;
  if (!si || !si->stripBuffer) return 0;
  uint32_t size = si->stripBufferSize < TW_CHUNK_SIZE ? si->stripBufferSize : TW_CHUNK_SIZE;
  long got = pf_read(img->fd, si->stripBuffer, size);
  if (got <= 0) {
    src->pos = src->end = si->stripBuffer;
    return 0;
  }
  bytes_read(img, si->stripBuffer, got);
  src->pos = si->stripBuffer;
  src->end = si->stripBuffer + got;
  return got;
}

// Reads the strip's first bytes into the strip buffer and points the
// handle's source at them: the whole strip (as much of it as the buffer
// holds), or its first chunk when strips are read in chunks. The bytes
// read, or -1 for a read error.
long open_source(TIFFIMG* img, const STRIPENTRY& entry) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  uint32_t size;
  if (st->chunked)
    size = si->stripBufferSize < TW_CHUNK_SIZE ? si->stripBufferSize : TW_CHUNK_SIZE;
  else
    size = entry.byteCount < si->stripBufferSize ? entry.byteCount : si->stripBufferSize;
  long got = pf_read(img->fd, si->stripBuffer, size);
  bytes_read(img, si->stripBuffer, got);
  st->source = {si->stripBuffer, si->stripBuffer + (got > 0 ? got : 0), st->chunked ? chunk_refill : nullptr, img};
  return got;
}

// ---- sinks ----

// Writes the waiting block to the spill file and makes room for the next,
// up to the size of one decoded strip.
int spill_flush(TW_SINK* sink) {
  auto* img = static_cast<TIFFIMG*>(sink->owner);
  STRIPINFO* si = img ? img->stripInfo : nullptr;
  uint8_t* start = si ? si->spillBuffer : nullptr;
  if (!start) return 0;
  TW_SPILL& spill = si->state->spill;
  size_t n = static_cast<size_t>(sink->pos - start);
  if (n) {
    spill.produced += n;
    if (spill.stream) spill.length += std::fwrite(start, 1, n, spill.stream);
  }
  sink->pos = start;
  uint64_t room = spill.limit > spill.produced ? spill.limit - spill.produced : 0;
  if (room > TW_CHUNK_SIZE) room = TW_CHUNK_SIZE;
  sink->end = start + room;
  return room ? 1 : 0;
}

// Points the handle's sink at the strip image (room for one decoded strip),
// or at the spill buffer when image is null.
void open_sink(TIFFIMG* img, uint8_t* image) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  if (image) {
    const uint64_t size =
        image == st->image ? st->imageSize : static_cast<uint64_t>(si->rowBytes) * img->rowsPerStrip;
    st->sink = {image, image + size, nullptr, img};  // no flush: the strip image is full for good
    return;
  }
  if (!si->spillBuffer) {
    st->sink = {nullptr, nullptr, nullptr, img};
    return;
  }
  st->spill.limit = static_cast<uint64_t>(si->rowBytes) * img->rowsPerStrip;
  st->spill.produced = 0;
  const uint64_t room = st->spill.limit < TW_CHUNK_SIZE ? st->spill.limit : TW_CHUNK_SIZE;
  st->sink = {si->spillBuffer, si->spillBuffer + room, spill_flush, img};
}

// Starts the image's codec on the block whose source and sink are set up:
// the job, after the codec's `begin`. 0, or -1 when that failed.
int16_t begin_job(TIFFIMG* img, uint32_t index, const STRIPENTRY& entry, uint32_t width, uint32_t rowBytes,
                  uint32_t rows, TW_STRIPJOB* job) {
  TW_STRIPSTATE* st = img->stripInfo->state;
  const TW_CODEC* codec = tw_find_codec(img->compression);
  if (!codec) codec = &twCopyCodec;  // what lenient class detection lets through is copied
  if (st->codec != codec) {
    // The state of another compression (the handle read a new directory).
    if (st->codec && st->codec->release && st->codecState) st->codec->release(st->codecState);
    st->codec = codec;
    st->codecState = nullptr;
  }
  *job = TW_STRIPJOB{.img = img,
                     .src = &st->source,
                     .sink = &st->sink,
                     .byteCount = entry.byteCount,
                     .width = width,
                     .rowBytes = rowBytes,
                     .rows = rows,
                     .strip = index,
                     .state = st->codecState};
  const int16_t result = codec->begin ? codec->begin(job) : 0;
  st->codecState = job->state;
  return result < 0 ? -1 : 0;
}

// Runs the image's codec over the block whose source and sink are set up.
int16_t run_codec(TIFFIMG* img, uint32_t index, const STRIPENTRY& entry, uint32_t width, uint32_t rowBytes,
                  uint32_t rows) {
  TW_STRIPJOB job;
  if (begin_job(img, index, entry, width, rowBytes, rows, &job) < 0) return -1;
  TW_STRIPSTATE* st = img->stripInfo->state;
  const int16_t result = st->codec->decode(&job);
  if (st->codec->end) st->codec->end(&job);
  st->codecState = job.state;
  return result < 0 ? -1 : 0;
}

// Reads block `index`'s table entry and its first bytes into the source;
// 0, or -1 when it cannot be read.
int16_t open_block(TIFFIMG* img, uint32_t index, STRIPENTRY* entry) {
  STRIPINFO* si = img->stripInfo;
  if (!si->stripBuffer || !tw_strip_entry(img, index, entry)) return -1;
  if (pf_seek(img->fd, entry->offset, SEEK_SET) < static_cast<int64_t>(entry->offset)) return -1;
  return 0;
}

// Reads the block's first bytes into the source; 0, or -1 when they
// cannot be read.
int16_t open_block_source(TIFFIMG* img, const STRIPENTRY& entry) {
  const long got = open_source(img, entry);
  if (got < 0) return -1;
  // a block that starts at or past the end of the file cannot be read
  if (got == 0 && entry.byteCount > 0) return -1;
  return 0;
}

// Starts a strip whose rows the codec hands out one at a time (the strip
// before it ends first, whether its rows were all taken or not).
int16_t begin_codec_rows(TIFFIMG* img, uint16_t strip) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  tw_end_codec_rows(st);
  st->spill.rowsOut = 0;
  STRIPENTRY entry;
  if (open_block(img, strip, &entry) < 0 || open_block_source(img, entry) < 0) return -1;
  TW_STRIPJOB& job = st->rowJob;
  if (begin_job(img, strip, entry, img->imageWidth, si->rowBytes, img->rowsPerStrip, &job) < 0) return -1;
  if (st->codec->rows_begin(&job) < 0) return -1;
  st->rowsStarted = 1;
  return 0;
}

}  // namespace

// ---- the spill file ----

int tw_spill_begin_write(TIFFIMG* img) {
  TW_SPILL& spill = img->stripInfo->state->spill;
  if (!spill.stream && !tw_open_spill_file(spill)) return -1;
  // the file is rewritten from its start; only this strip's bytes are read back
  if (std::fseek(spill.stream, 0, SEEK_SET) != 0) return -1;
  std::clearerr(spill.stream);
  spill.length = 0;
  spill.readPos = 0;
  spill.produced = 0;
  return 0;
}

void tw_spill_end_write(TIFFIMG* img) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  TW_SPILL& spill = st->spill;
  if (uint8_t* start = si->spillBuffer) {
    if (st->sink.pos >= start && st->sink.pos <= start + TW_CHUNK_SIZE) {
      size_t n = static_cast<size_t>(st->sink.pos - start);
      if (n && spill.stream) spill.length += std::fwrite(start, 1, n, spill.stream);
      spill.produced += n;
    }
    st->sink.pos = st->sink.end = start;
  }
  if (spill.stream) std::fflush(spill.stream);
}

// ---- decoding ----

int16_t TwDecodeStrip(TIFFIMG* img, uint16_t strip, uint8_t* image) {
  if (!img || !img->stripInfo || !img->stripInfo->state) return -1;
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  if (!tw_spill_usable(img)) return -1;

  // A strip too large for a strip image whose codec hands its rows out one
  // at a time.
  if (!image && st->rowsByCodec && !tw_is_writable(img)) return begin_codec_rows(img, strip);

  // Without a strip image the rows go to the spill file.
  if (!image && tw_spill_begin_write(img) < 0) return -1;

  // A file being created: the strip writer does the rest.
  if (tw_is_writable(img)) return 0;

  // One uncompressed strip: TwGetRow reads it a row group at a time.
  if (si->singleStrip) {
    if (pf_seek(img->fd, img->stripOffset, SEEK_SET) < static_cast<int64_t>(img->stripOffset)) return -1;
    si->needFill = 1;
    return 0;
  }

  open_sink(img, image);
  const int16_t result = tw_decode_block(img, strip, img->imageWidth, si->rowBytes, img->rowsPerStrip);
  if (!image) tw_spill_end_write(img);
  st->stripBytes = image ? static_cast<uint64_t>(st->sink.pos - image) : st->spill.length;
  return result;
}

namespace {

// An uncompressed block going into a strip image with room: its bytes are
// its rows, read straight into the image in one read instead of into the
// strip buffer (a chunk at a time, when strips are larger than a chunk) and
// copied from there. The same bytes arrive as through the copy: the
// block's, as many as the image has room for, and when blocks are read
// whole, at most as many as the strip buffer holds.
bool reads_straight(const TIFFIMG* img) {
  const TW_STRIPSTATE* st = img->stripInfo->state;
  const TW_CODEC* codec = tw_find_codec(img->compression);
  return (!codec || codec == &twCopyCodec) && !st->sink.flush && st->sink.pos < st->sink.end;
}

int16_t read_straight(TIFFIMG* img, const STRIPENTRY& entry) {
  STRIPINFO* si = img->stripInfo;
  TW_SINK& sink = si->state->sink;
  uint64_t n = entry.byteCount;
  if (!si->state->chunked && n > si->stripBufferSize) n = si->stripBufferSize;
  const auto room = static_cast<uint64_t>(sink.end - sink.pos);
  if (n > room) n = room;
  const long got = pf_read(img->fd, sink.pos, static_cast<size_t>(n));
  if (got < 0) return -1;
  // a block that starts at or past the end of the file cannot be read
  if (got == 0 && entry.byteCount > 0) return -1;
  bytes_read(img, sink.pos, got);
  sink.pos += got;
  return 0;
}

}  // namespace

int16_t tw_decode_block(TIFFIMG* img, uint32_t index, uint32_t width, uint32_t rowBytes, uint32_t rows) {
  STRIPENTRY entry;
  if (open_block(img, index, &entry) < 0) return -1;
  if (reads_straight(img)) return read_straight(img, entry);
  if (open_block_source(img, entry) < 0) return -1;
  return run_codec(img, index, entry, width, rowBytes, rows);
}

// ---- row delivery ----

namespace {

// Starts the read-back of the strip just written to the spill file: the
// row-group buffer, the file at its start. False when either cannot be had.
bool start_read_back(STRIPINFO* si) {
  TW_SPILL& spill = si->state->spill;
  si->rowsPerBuffer = tw_rows_per_group(si->rowBytes);
  const uint32_t want = static_cast<uint32_t>(si->rowsPerBuffer) * si->rowBytes;
  if (!spill.readBack || spill.readBackSize != want) {
    std::free(spill.readBack);
    spill.readBack = static_cast<uint8_t*>(std::calloc(want ? want : 1, 1));
    spill.readBackSize = spill.readBack ? want : 0;
    if (!spill.readBack) return false;
  } else {
    std::memset(spill.readBack, 0, want);
  }
  if (!spill.stream || std::fseek(spill.stream, 0, SEEK_SET) != 0) return false;
  std::clearerr(spill.stream);
  spill.readPos = 0;
  spill.rowsOut = 0;
  si->needFill = 1;
  return true;
}

// Fills the row group: the next groupBytes bytes of the single strip from
// the input file, or the next rows of the spill file. False for a read
// error.
bool fill_group(TIFFIMG* img, uint8_t* group, uint32_t groupBytes) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  if (si->singleStrip) {
    const long got = pf_read(img->fd, group, groupBytes);
    if (got < 0) return false;
    bytes_read(img, group, got);
    st->groupBytes = static_cast<uint32_t>(got);
  } else {
    TW_SPILL& spill = st->spill;
    const uint64_t left = spill.length > spill.readPos ? spill.length - spill.readPos : 0;
    const size_t want = left < groupBytes ? static_cast<size_t>(left) : groupBytes;
    const size_t got = want ? std::fread(group, 1, want, spill.stream) : 0;
    if (got < want && std::ferror(spill.stream)) return false;
    spill.readPos += got;
  }
  si->rowInBuffer = 0;
  si->needFill = 0;
  return true;
}

}  // namespace

uint8_t* TwGetRow(TIFFIMG* img, uint16_t row, uint8_t* image) {
  if (!img || !img->stripInfo || !img->stripInfo->state) return nullptr;
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  const uint32_t rowBytes = si->rowBytes;

  // A file being created: the one-row area of a single strip.
  if (tw_is_writable(img)) return si->singleStrip ? image : nullptr;

  // Memory mode: the row in the strip image, when the strip produced it.
  if (!si->singleStrip && image) {
    const uint64_t size =
        image == st->image ? st->imageSize : static_cast<uint64_t>(rowBytes) * img->rowsPerStrip;
    const uint64_t end = static_cast<uint64_t>(row + 1) * rowBytes;
    if (end > size || end > st->stripBytes) return nullptr;
    return image + static_cast<size_t>(row) * rowBytes;
  }

  // A strip whose codec hands its rows out: the next one, into the row
  // buffer; rows come in order.
  if (!si->singleStrip && st->rowsByCodec) {
    TW_SPILL& spill = st->spill;
    if (!st->rowsStarted || !spill.rowBuffer || (row == 0 && spill.rowsOut != 0)) return nullptr;
    if (st->codec->rows_next(&st->rowJob, spill.rowBuffer) != 1) return nullptr;
    ++spill.rowsOut;
    return spill.rowBuffer;
  }

  uint8_t* dest;
  uint8_t* group;
  uint32_t groupBytes;
  if (!si->singleStrip) {
    // Spill mode: rows come back in order; row 0 restarts the read-back.
    TW_SPILL& spill = st->spill;
    if (row == 0 && !start_read_back(si)) return nullptr;
    if (static_cast<uint64_t>(spill.rowsOut + 1) * rowBytes > st->stripBytes) return nullptr;
    ++spill.rowsOut;
    if (!spill.readBack || !spill.rowBuffer || !spill.stream) return nullptr;
    dest = spill.rowBuffer;
    group = spill.readBack;
    groupBytes = spill.readBackSize;
  } else {
    // Single-strip mode: the row is copied into the one-row strip image.
    if (!image || !si->stripBuffer) return nullptr;
    dest = image;
    group = si->stripBuffer;
    groupBytes = static_cast<uint32_t>(si->rowsPerBuffer) * rowBytes;
    if (groupBytes > si->stripBufferSize) groupBytes = si->stripBufferSize;
  }

  if (si->needFill && !fill_group(img, group, groupBytes)) return nullptr;

  // Hand out the row; in single-strip mode a row the file ended before is
  // not made up from what the buffer held: the image is cut short.
  const size_t at = static_cast<size_t>(si->rowInBuffer) * rowBytes;
  if (si->singleStrip && at + rowBytes > st->groupBytes) return nullptr;
  if (at + rowBytes <= groupBytes) std::memcpy(dest, group + at, rowBytes);
  ++si->rowInBuffer;
  if (si->rowInBuffer >= si->rowsPerBuffer) si->needFill = 1;
  return dest;
}
