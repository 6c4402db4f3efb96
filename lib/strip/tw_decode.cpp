// Strip decoding: the byte sources and sinks, the decoder dispatch and the
// delivery of stored rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tw_platform.h"
#include "tw_private.h"
#include "tw_strip_internal.h"

namespace {

constexpr uint16_t kCompressionMh = 2;
constexpr uint16_t kCompressionG3 = 3;
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionPackBits = 32773;

// ---- sources ----

// The next chunk of the strip from the input file into the strip buffer.
long chunk_refill(TW_SOURCE* src) {
  TIFFIMG* img = twCurrentImg;
  if (!img || !img->stripInfo || !img->stripInfo->stripBuffer) return 0;
  STRIPINFO* si = img->stripInfo;
  uint32_t size = si->stripBufferSize < TW_CHUNK_SIZE ? si->stripBufferSize : TW_CHUNK_SIZE;
  long got = pf_read(img->fd, si->stripBuffer, size);
  if (got <= 0) {
    src->pos = src->end = si->stripBuffer;
    return 0;
  }
  src->pos = si->stripBuffer;
  src->end = si->stripBuffer + got;
  return got;
}

// ---- sinks ----

int memory_flush(TW_SINK*) { return 0; }

// Writes the waiting block to the spill file and makes room for the next,
// up to the size of one decoded strip.
int spill_flush(TW_SINK* sink) {
  TIFFIMG* img = twCurrentImg;
  uint8_t* start = img && img->stripInfo ? img->stripInfo->spillBuffer : nullptr;
  if (!start) return 0;
  size_t n = static_cast<size_t>(sink->pos - start);
  if (n) {
    twSpill.produced += n;
    if (twSpill.stream) twSpill.length += std::fwrite(start, 1, n, twSpill.stream);
  }
  sink->pos = start;
  uint64_t room = twSpill.limit > twSpill.produced ? twSpill.limit - twSpill.produced : 0;
  if (room > TW_CHUNK_SIZE) room = TW_CHUNK_SIZE;
  sink->end = start + room;
  return room ? 1 : 0;
}

// Plain copy of Compression 0 and 1: byteCount bytes from source to sink.
int16_t copy_strip(uint8_t* image, uint32_t byteCount) {
  tw_choose_sink(image);
  uint32_t left = byteCount;
  while (left) {
    if (twSource.pos == twSource.end) {
      if (!twSource.refill || twSource.refill(&twSource) <= 0) break;
    }
    uint32_t avail = static_cast<uint32_t>(twSource.end - twSource.pos);
    uint32_t k = left < avail ? left : avail;
    tw_put_bytes(twSource.pos, k);
    twSource.pos += k;
    left -= k;
  }
  return 0;
}

int16_t dispatch(TIFFIMG* img, uint8_t* image, uint32_t byteCount) {
  switch (img->compression) {
    case kCompressionMh:
    case kCompressionG3:
      if (!twFaxReady) {
        if (build_fax_tables(img) < 0) return -1;
        twFaxReady = 1;
      }
      return img->compression == kCompressionMh ? decode_mh(image, byteCount) : decode_g3(image, byteCount);
    case kCompressionLzw:
      if (!twLzwReady) {
        if (tw_alloc_lzw_table() < 0) return -1;
        twLzwReady = 1;
      }
      return decode_lzw(image) < 0 ? -1 : 0;
    case kCompressionPackBits:
      decode_packbits(image, byteCount);
      return 0;
    default:
      return copy_strip(image, byteCount);
  }
}

}  // namespace

// ---- the spill file ----

int tw_spill_begin_write() {
  if (!twSpill.stream) {
    char dir[sizeof twSpillPath];
    tw_spill_folder(dir, sizeof dir);
    twSpill.stream = pf_create_unique(dir, "STRIPIMG", ".$$$", twSpillPath, sizeof twSpillPath);
    if (!twSpill.stream) {
      std::memset(twSpillPath, 0, sizeof twSpillPath);
      return -1;
    }
    twSpill.open = 1;
  }
  // the file is rewritten from its start; only this strip's bytes are read back
  if (std::fseek(twSpill.stream, 0, SEEK_SET) != 0) return -1;
  std::clearerr(twSpill.stream);
  twSpill.length = 0;
  twSpill.readPos = 0;
  twSpill.produced = 0;
  return 0;
}

void tw_spill_end_write() {
  if (twCurrentImg && twCurrentImg->stripInfo && twCurrentImg->stripInfo->spillBuffer) {
    uint8_t* start = twCurrentImg->stripInfo->spillBuffer;
    if (twSink.pos >= start && twSink.pos <= start + TW_CHUNK_SIZE) {
      size_t n = static_cast<size_t>(twSink.pos - start);
      if (n && twSpill.stream) twSpill.length += std::fwrite(start, 1, n, twSpill.stream);
      twSpill.produced += n;
    }
    twSink.pos = twSink.end = start;
  }
  if (twSpill.stream) std::fflush(twSpill.stream);
}

void tw_choose_sink(uint8_t* image) {
  TIFFIMG* img = twCurrentImg;
  STRIPINFO* si = img ? img->stripInfo : nullptr;
  if (image) {
    uint64_t size;
    if (image == twSpill.image)
      size = twSpill.imageSize;
    else
      size = si ? static_cast<uint64_t>(si->rowBytes) * img->rowsPerStrip : 0;
    twSink = {image, image + size, memory_flush};
    return;
  }
  if (!si || !si->spillBuffer) {
    twSink = {nullptr, nullptr, nullptr};
    return;
  }
  twSpill.limit = static_cast<uint64_t>(si->rowBytes) * img->rowsPerStrip;
  twSpill.produced = 0;
  uint64_t room = twSpill.limit < TW_CHUNK_SIZE ? twSpill.limit : TW_CHUNK_SIZE;
  twSink = {si->spillBuffer, si->spillBuffer + room, spill_flush};
}

namespace {
// Decoded bytes of the current strip: rows past them were never produced
// (a strip cut short, a stream that ends early) and are not handed out as
// rows made of whatever the buffer or the file held before.
uint64_t twStripBytes = 0;
// Rows of the current strip handed out in spill mode.
uint32_t twSpillRowsOut = 0;
}  // namespace

int16_t TwDecodeStrip(TIFFIMG* img, uint16_t strip, uint8_t* image) {
  // 1.
  if (twSpillFailed) {
    tw_report(TW_E_NOMEM_BUFFER);
    return -1;
  }
  if (!img || !img->stripInfo) return -1;
  STRIPINFO* si = img->stripInfo;
  twCurrentImg = img;

  // 2. rows go to the spill file
  if (!image && tw_spill_begin_write() < 0) return -1;

  // 3. a file being created: the strip writer does the rest
  if (tw_is_writable(img)) return 0;

  // 4. one uncompressed strip: TwGetRow reads it a row group at a time
  if (si->singleStrip) {
    if (pf_seek(img->fd, img->stripOffset, SEEK_SET) < static_cast<int64_t>(img->stripOffset)) return -1;
    si->needFill = 1;
    return 0;
  }

  // 5.
  if (!si->stripTable || !si->stripBuffer || strip >= si->stripTableEntries) return -1;
  const STRIPENTRY entry = si->stripTable[strip];
  if (pf_seek(img->fd, entry.offset, SEEK_SET) < static_cast<int64_t>(entry.offset)) return -1;

  // 6. the source
  long got;
  if (twStripChunked) {
    uint32_t size = si->stripBufferSize < TW_CHUNK_SIZE ? si->stripBufferSize : TW_CHUNK_SIZE;
    got = pf_read(img->fd, si->stripBuffer, size);
    twSource = {si->stripBuffer, si->stripBuffer + (got > 0 ? got : 0), chunk_refill};
  } else {
    uint32_t size = entry.byteCount < si->stripBufferSize ? entry.byteCount : si->stripBufferSize;
    got = pf_read(img->fd, si->stripBuffer, size);
    twSource = {si->stripBuffer, si->stripBuffer + (got > 0 ? got : 0), nullptr};
  }
  if (got < 0) return -1;
  // a strip that starts at or past the end of the file cannot be read
  if (got == 0 && entry.byteCount > 0) return -1;

  // 7. the sink
  tw_choose_sink(image);

  // 8.
  int16_t result = dispatch(img, image, entry.byteCount);

  // 9.
  if (!image) tw_spill_end_write();
  twStripBytes = image ? static_cast<uint64_t>(twSink.pos - image) : twSpill.length;

  // 10.
  return result;
}

namespace {
// Bytes the last single-strip group read delivered.
uint32_t twGroupBytesRead = 0;
}  // namespace

uint8_t* TwGetRow(TIFFIMG* img, uint16_t row, uint8_t* image) {
  if (!img || !img->stripInfo) return nullptr;
  STRIPINFO* si = img->stripInfo;
  const uint32_t rowBytes = si->rowBytes;

  // 1. a file being created: the one-row area of a single strip
  if (tw_is_writable(img)) return si->singleStrip ? image : nullptr;

  // 2. memory mode
  if (!si->singleStrip && image) {
    uint64_t size = image == twSpill.image ? twSpill.imageSize : static_cast<uint64_t>(rowBytes) * img->rowsPerStrip;
    if (static_cast<uint64_t>(row + 1) * rowBytes > size) return nullptr;
    if (static_cast<uint64_t>(row + 1) * rowBytes > twStripBytes) return nullptr;
    return image + static_cast<size_t>(row) * rowBytes;
  }

  uint8_t* dest;
  uint32_t groupBytes;
  uint8_t* group;
  if (!si->singleStrip) {
    // 3. spill mode
    if (row == 0) {
      si->rowsPerBuffer = tw_rows_per_group(rowBytes);
      uint32_t want = static_cast<uint32_t>(si->rowsPerBuffer) * rowBytes;
      if (!twSpill.readBack || twSpill.readBackSize != want) {
        std::free(twSpill.readBack);
        twSpill.readBack = static_cast<uint8_t*>(std::calloc(want ? want : 1, 1));
        twSpill.readBackSize = twSpill.readBack ? want : 0;
        if (!twSpill.readBack) return nullptr;
      } else {
        std::memset(twSpill.readBack, 0, want);
      }
      if (!twSpill.stream || std::fseek(twSpill.stream, 0, SEEK_SET) != 0) return nullptr;
      std::clearerr(twSpill.stream);
      twSpill.readPos = 0;
      twSpillRowsOut = 0;
      si->needFill = 1;
    }
    if (static_cast<uint64_t>(twSpillRowsOut + 1) * rowBytes > twStripBytes) return nullptr;
    ++twSpillRowsOut;
    if (!twSpill.readBack || !twSpill.rowBuffer || !twSpill.stream) return nullptr;
    dest = twSpill.rowBuffer;
    group = twSpill.readBack;
    groupBytes = twSpill.readBackSize;
  } else {
    // 4. single-strip mode
    if (!image || !si->stripBuffer) return nullptr;
    dest = image;
    group = si->stripBuffer;
    groupBytes = static_cast<uint32_t>(si->rowsPerBuffer) * rowBytes;
    if (groupBytes > si->stripBufferSize) groupBytes = si->stripBufferSize;
  }

  // 5. the next row group
  if (si->needFill) {
    if (si->singleStrip) {
      const long got = pf_read(img->fd, group, groupBytes);
      if (got < 0) return nullptr;
      twGroupBytesRead = static_cast<uint32_t>(got);
    } else {
      uint64_t left = twSpill.length > twSpill.readPos ? twSpill.length - twSpill.readPos : 0;
      size_t want = left < groupBytes ? static_cast<size_t>(left) : groupBytes;
      size_t got = want ? std::fread(group, 1, want, twSpill.stream) : 0;
      if (got < want && std::ferror(twSpill.stream)) return nullptr;
      twSpill.readPos += got;
    }
    si->rowInBuffer = 0;
    si->needFill = 0;
  }

  // 6. hand out the row; in single-strip mode a row the file ended before
  // is not made up from what the buffer held: the image is cut short
  size_t at = static_cast<size_t>(si->rowInBuffer) * rowBytes;
  if (si->singleStrip && at + rowBytes > twGroupBytesRead) return nullptr;
  if (at + rowBytes <= groupBytes) std::memcpy(dest, group + at, rowBytes);
  ++si->rowInBuffer;
  if (si->rowInBuffer >= si->rowsPerBuffer) si->needFill = 1;
  return dest;
}
