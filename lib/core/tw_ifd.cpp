// Directory reading: one IFD of an open file into the tag list. The
// decoding reader absorbs the layout tags into the handle; the raw reader
// (dump and checker) keeps every entry as stored.
#include <cstdlib>
#include <cstring>

#include "tw_platform.h"
#include "tw_core.h"

namespace {

void append_entry(TIFFIMG* img, TAGENTRY* e) {
  TAGENTRY* s = img->tagList;
  e->next = s;
  e->prev = s->prev;
  s->prev->next = e;
  s->prev = e;
}

void report_type(uint16_t tag, uint16_t type) {
  tw_report(TW_E_TYPE);
  if (tag != 0) tw_report("ID %03x data type is %4x\n", tag, type);
}

// The 16-bit reading of an absorbed value (the first half of `value`).
inline uint16_t value16(const TAGENTRY* e) { return tw_value_half(e, 0); }
// 32-bit for LONG, else the 16-bit reading.
inline uint32_t value_wide(const TAGENTRY* e) { return e->type == TW_TYPE_LONG ? e->value : value16(e); }

// A size the 16-bit image fields cannot hold: the entry stays listed and the
// field 0, so that class detection refuses the image instead of reading it
// with its size cut short.
bool oversized(const TAGENTRY* e) { return e->type == TW_TYPE_LONG && e->value > 0xFFFFu; }

// A strip tag with one value is held in the handle; an array, even one
// short enough to sit in the entry itself, stays listed as an array.
bool single_value(const TAGENTRY* e) { return e->inlineFlag && e->count == 1; }

// Takes the layout tags into the handle. Returns true when the entry is
// to be listed, false when it was absorbed (the caller frees it).
bool absorb(TIFFIMG* img, TAGENTRY* e) {
  switch (e->tag) {
    case TW_TAG_IMAGE_WIDTH:
      img->imageWidth = oversized(e) ? 0 : value16(e);
      return oversized(e);
    case TW_TAG_IMAGE_LENGTH:
      img->imageLength = oversized(e) ? 0 : value16(e);
      return oversized(e);
    case TW_TAG_BITS_PER_SAMPLE:
      if (e->inlineFlag) {
        img->bitsPerSample = value16(e);
        return false;
      }
      img->bitsPerSample = 0;
      return true;
    case TW_TAG_COMPRESSION:
      img->compression = value16(e);
      return false;
    case TW_TAG_PHOTOMETRIC:
      img->photometric = value16(e);
      img->hasPhotometric = 1;
      return false;
    case TW_TAG_FILL_ORDER:
      img->fillOrder = value16(e);
      return false;
    case TW_TAG_STRIP_OFFSETS:
      if (single_value(e)) {
        img->stripOffset = value_wide(e) + static_cast<uint32_t>(img->headerBase);
        return false;
      }
      // Several strips: the file offset of the offsets array, whatever the
      // type of its values (a SHORT array may lie beyond 64K); an array held
      // in the entry has no such offset.
      img->stripOffset = e->inlineFlag ? 0 : e->value;
      return true;
    case TW_TAG_SAMPLES_PER_PIXEL:
      if (e->inlineFlag) {
        img->samplesPerPixel = value16(e);
        return false;
      }
      img->samplesPerPixel = 0;
      return true;
    case TW_TAG_ROWS_PER_STRIP:
      img->rowsPerStrip = value_wide(e);
      return false;
    case TW_TAG_STRIP_BYTE_COUNTS:
      if (single_value(e)) {
        img->stripByteCount = value_wide(e);
        return false;
      }
      img->stripByteCount = 0;
      return true;
    case TW_TAG_MIN_SAMPLE_VALUE:
      if (e->inlineFlag) {
        img->minSampleValue = value16(e);
        return false;
      }
      img->minSampleValue = 0;
      return true;
    case TW_TAG_MAX_SAMPLE_VALUE:
      if (e->inlineFlag) {
        img->maxSampleValue = value16(e);
        return false;
      }
      img->maxSampleValue = 0;
      return true;
    case TW_TAG_PLANAR_CONFIG:
      img->planarConfig = value16(e);
      return false;
    case TW_TAG_COLOR_MAP:
      img->colorMapOffset = e->value;
      return true;
    default:
      return true;
  }
}

enum class EntryResult { keep, skip, fail };

// Decodes one 12-byte entry into e.
EntryResult decode_entry(TIFFIMG* img, const uint8_t b[12], TAGENTRY* e, bool raw) {
  const int16_t order = img->byteOrder;
  e->tag = TwGet16(b, order);
  e->type = TwGet16(b + 2, order);
  e->count = TwGet32(b + 4, order);

  if (e->type == 0 && e->count == 0) {
    if (!raw) return EntryResult::skip;
    // Listed for the dump as an inline entry holding its four value bytes
    // as a number: it has no values, and the dump then shows it without
    // trying to read any data.
    e->inlineFlag = 1;
    e->value = TwGet32(b + 8, order);
    return EntryResult::keep;
  }

  const uint32_t size = tw_type_size(e->type);
  if (size == 0) {
    // A type TIFF 6.0 does not know (an IFD pointer, the 8-byte types of
    // the large format): readers ignore the field. The raw reader lists it
    // without values, as a field at an offset that cannot be read, so that
    // the dump shows it and the checker reports it and goes on.
    if (!raw) return EntryResult::skip;
    e->inlineFlag = 0;
    e->value = TwGet32(b + 8, order);
    return EntryResult::keep;
  }

  // count x size is taken modulo 2^32; 8-byte types are never inline.
  e->inlineFlag = (size < 8 && static_cast<uint32_t>(e->count * size) <= 4) ? 1 : 0;
  if (e->inlineFlag && e->count != 0) {
    switch (e->type) {
      case TW_TYPE_BYTE:
      case TW_TYPE_ASCII:
      case TW_TYPE_SBYTE:
      case TW_TYPE_UNDEFINED:
        e->value = tw_value_from_bytes(b + 8);
        break;
      case TW_TYPE_SHORT:
        e->value = static_cast<uint32_t>(TwGet16(b + 8, order)) |
                   (static_cast<uint32_t>(TwGet16(b + 10, order)) << 16);
        break;
      case TW_TYPE_LONG:
      case TW_TYPE_FLOAT:
        e->value = TwGet32(b + 8, order);
        break;
      default:  // inline SSHORT, SLONG
        if (!raw) return EntryResult::skip;
        report_type(e->tag, e->type);
        return EntryResult::fail;
    }
  } else {
    e->value = TwGet32(b + 8, order);
    if (!e->inlineFlag) e->value += static_cast<uint32_t>(img->headerBase);
  }
  return EntryResult::keep;
}

// The bytes of one directory from the file's current position, handed out
// in order from blocks of whole reads: never more than the directory is
// read, so the file is left where one read per entry would leave it.
class DirectoryBlocks {
 public:
  DirectoryBlocks(int fd, uint32_t size) : fd_(fd), unread_(size) {}

  // The next `n` bytes (at most 12), or null when the file ends first.
  const uint8_t* next(uint32_t n) {
    if (have_ - at_ < n) {
      const uint32_t kept = have_ - at_;
      std::memmove(buf_, buf_ + at_, kept);
      const uint32_t want = unread_ < sizeof buf_ - kept ? unread_ : static_cast<uint32_t>(sizeof buf_) - kept;
      const long got = want ? pf_read(fd_, buf_ + kept, want) : 0;
      at_ = 0;
      have_ = kept + (got > 0 ? static_cast<uint32_t>(got) : 0);
      unread_ = got == static_cast<long>(want) ? unread_ - want : 0;
      if (have_ < n) return nullptr;
    }
    const uint8_t* p = buf_ + at_;
    at_ += n;
    return p;
  }

 private:
  int fd_;
  uint32_t unread_;
  uint32_t have_ = 0, at_ = 0;
  uint8_t buf_[4096];
};

int16_t read_ifd(TIFFIMG* img, int16_t n, bool raw) {
  if (!img || !img->tagList) return -1;
  if (n == 1) {
    img->nextIfdOffset = 0;
    if (!raw) img->hasPhotometric = 0;
  }

  // Directories already read by this call: a chain that links back to one
  // of them ends there. A longer cycle than the table holds is still
  // bounded by n.
  uint64_t visited[256];
  unsigned nVisited = 0;
  auto seen = [&](uint64_t p) {
    for (unsigned i = 0; i < nVisited; ++i)
      if (visited[i] == p) return true;
    return false;
  };
  int16_t count = 0;

  for (;;) {
    // Links are relative to the header, like every offset of the file.
    const uint64_t pos = img->nextIfdOffset != 0
                             ? static_cast<uint64_t>(img->nextIfdOffset) + static_cast<uint64_t>(img->headerBase)
                             : img->ifdOffset;
    if (nVisited < 256) visited[nVisited++] = pos;
    if (pf_seek(img->fd, static_cast<int64_t>(pos), SEEK_SET) != static_cast<int64_t>(pos)) {
      tw_report(TW_E_IFD_POS, static_cast<unsigned long>(pos));
      return -1;
    }
    twIoError = 0;  // a failure left by an earlier operation is not this read's
    count = static_cast<int16_t>(TwRead16(img->fd, img->byteOrder));
    if (twIoError == -1) {
      tw_report(TW_E_IFD_STRUCT);
      return -1;
    }
    // A count of 0x8000 and up reads as negative: no entries. It is
    // returned as 0 so that it cannot be taken for a failure.
    if (count < 0) count = 0;

    // The entries and the link after them are read a block at a time,
    // the whole directory of a usual file at once.
    DirectoryBlocks dir(img->fd, 12u * static_cast<uint32_t>(count) + 4u);
    for (int16_t i = 0; i < count; ++i) {
      auto* e = static_cast<TAGENTRY*>(std::calloc(1, sizeof(TAGENTRY)));
      if (!e) {
        tw_report(TW_E_NOMEM_IFD);
        return -1;
      }
      const uint8_t* b = dir.next(12);
      if (!b) {
        twIoError = -1;
        tw_report(TW_E_TAG_ID);
        std::free(e);
        return -1;
      }
      EntryResult r = decode_entry(img, b, e, raw);
      if (r == EntryResult::fail) {
        std::free(e);
        return -1;
      }
      if (r == EntryResult::keep && (raw || absorb(img, e))) {
        append_entry(img, e);
      } else {
        std::free(e);
      }
    }

    const uint8_t* link = dir.next(4);
    if (link) img->nextIfdOffset = TwGet32(link, img->byteOrder);
    else twIoError = -1;
    if (twIoError == -1) {
      img->nextIfdOffset = 0;
      twIoError = raw ? 1 : 0;
    }

    ++img->ifdCount;
    if (img->ifdCount >= n || img->nextIfdOffset == 0) break;
    const uint64_t next = static_cast<uint64_t>(img->nextIfdOffset) + static_cast<uint64_t>(img->headerBase);
    if (seen(next)) break;
    TwClearTagList(img);
  }

  img->entryCount = count;
  return count;
}

}  // namespace

int16_t TwReadIfd(TIFFIMG* img, int16_t n) { return read_ifd(img, n, false); }

int16_t TwReadIfdRaw(TIFFIMG* img, int16_t n) { return read_ifd(img, n, true); }

uint32_t TwNextIfd(TIFFIMG* img) {
  if (!img) return 0;
  // ifdOffset is a position in the file: the link is relative to the header.
  if (img->nextIfdOffset != 0) img->ifdOffset = img->nextIfdOffset + static_cast<uint32_t>(img->headerBase);
  return img->nextIfdOffset;
}
