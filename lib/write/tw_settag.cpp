// Describing a new image: the tag setters. Every setter keeps the image
// fields of the handle and the in-memory tag list in step, so that the
// directory writer finds each entry with its final value. Values that do not
// fit in an entry are copied into TAGDATA blocks queued on the handle.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tw_platform.h"
#include "tw_write.h"

namespace {


// Whether the values fit in the four bytes of the entry.
constexpr bool fits_inline(uint16_t type, uint32_t count) {
  switch (tw_type_size(type)) {
    case 1:
      return count <= 4;
    case 2:
      return (count & 0x7FFFFFFFu) <= 2;
    case 4:
      return (count & 0x3FFFFFFFu) <= 1;
    default:
      return false;
  }
}

void fail_io() { twIoError = -1; }

void type_error(uint16_t tag, uint16_t type) {
  tw_report(TW_E_TYPE);
  tw_report("TAG-ID %03x data type is %4x\n", tag, type);
}

// Links a new entry in before the first one with a greater tag ID.
void insert_sorted(TIFFIMG* img, TAGENTRY* e) {
  TAGENTRY* head = img->tagList;
  TAGENTRY* at = head->next;
  while (at != head && at->tag <= e->tag) at = at->next;
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
  img->entryCount = static_cast<int16_t>(img->entryCount + 1);
}

void append_block(TIFFIMG* img, TAGDATA* d) {
  TAGDATA* head = img->tagDataList;
  d->next = head;
  d->prev = head->prev;
  head->prev->next = d;
  head->prev = d;
}

int16_t set_text(TIFFIMG* img, uint16_t tag, const char* text) {
  TwRefreshTags(img);
  if (!text) text = "";
  TwSetTag(img, tag, TW_TYPE_ASCII, static_cast<uint32_t>(std::strlen(text)), text);
  return twIoError == -1 ? -1 : 0;
}

// x truncated toward zero to a 32-bit number (out-of-range values clamp).
uint32_t truncate32(double x) {
  if (!(x == x)) return 0;
  if (x <= -2147483648.0) return 0x80000000u;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(static_cast<int64_t>(x));
}

}  // namespace

int16_t TwSetTag(TIFFIMG* img, uint16_t tag, uint16_t type, uint32_t count, const void* data) {
  if (!img || !img->tagList) {
    tw_report(TW_E_INTERNAL);
    fail_io();
    return -1;
  }
  TAGENTRY* e = TwFindTag(img, tag);
  const bool reused = e != nullptr;
  TAGENTRY saved{};
  if (reused) {
    saved = *e;
  } else {
    e = static_cast<TAGENTRY*>(std::calloc(1, sizeof(TAGENTRY)));
    if (!e) {
      tw_report(TW_E_NOMEM_IFD);
      fail_io();
      return -1;
    }
  }
  // Undoes the attempt: a new entry is dropped, a reused one keeps what it
  // held before, so a refused value never leaves a half-made entry behind.
  auto give_up = [&]() -> int16_t {
    if (reused) {
      e->type = saved.type;
      e->count = saved.count;
      e->inlineFlag = saved.inlineFlag;
      e->value = saved.value;
    } else {
      std::free(e);
    }
    fail_io();
    return -1;
  };

  e->tag = tag;
  e->type = type;
  e->count = count;
  e->value = 0;
  if (type < 1 || type > 12) {
    type_error(tag, type);
    return give_up();
  }

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // A text always carries its terminating NUL, counted.
  const uint32_t given = count;
  if (type == TW_TYPE_ASCII && given > TW_ALLOC_LIMIT) {
    tw_report(TW_E_NOMEM_TAGDATA_MAKE);
    return give_up();
  }
  if (type == TW_TYPE_ASCII && (given == 0 || (bytes && bytes[given - 1] != 0))) {
    count = given + 1;
    e->count = count;
  }
  const bool inl = fits_inline(type, count);
  e->inlineFlag = inl ? 1 : 0;

  if (!inl && tag != TW_TAG_COLOR_MAP) {
    // Blocks are sized from the low 16 bits of the count; one that would
    // not fit a 16-bit size is refused rather than silently cut short.
    const uint32_t unit = tw_type_size(type);
    const uint64_t want = static_cast<uint64_t>(count) * unit;
    const uint32_t size = static_cast<uint16_t>((count & 0xFFFFu) * unit);
    TAGDATA* d = nullptr;
    void* copy = nullptr;
    if (!img->tagDataList) {  // a handle opened for reading queues no data
      tw_report(TW_E_INTERNAL);
      return give_up();
    }
    if (want <= TW_ALLOC_LIMIT) {
      d = static_cast<TAGDATA*>(std::calloc(1, sizeof(TAGDATA)));
      copy = std::calloc(size ? size : 1, 1);
    }
    if (!d || !copy) {
      tw_report(TW_E_NOMEM_TAGDATA_MAKE);
      std::free(d);
      std::free(copy);
      return give_up();
    }
    e->value = img->tagDataBytes;
    if (type == TW_TYPE_SSHORT || type == TW_TYPE_SLONG) {
      type_error(tag, type);
      std::free(d);
      std::free(copy);
      return give_up();
    }
    if (bytes) {
      // ASCII: the given text; an appended NUL is already zero in the copy.
      const uint32_t have = type == TW_TYPE_ASCII ? (given < size ? given : size) : size;
      std::memcpy(copy, bytes, have);
    }
    // The next block starts on a word boundary, as TIFF requires of every
    // value stored at an offset: an odd block is followed by a zero byte.
    const uint32_t padded = size + (size & 1u);
    img->tagDataBytes += padded;
    img->tagDataSize = static_cast<uint16_t>(img->tagDataSize + padded);
    d->tag = tag;
    d->count = count;
    d->type = type;
    d->data = copy;
    append_block(img, d);
  } else if (bytes) {
    switch (type) {
      case TW_TYPE_SSHORT:
      case TW_TYPE_SLONG:
        type_error(tag, type);
        return give_up();
      case TW_TYPE_SHORT: {
        // Never more than the two halves the entry holds.
        const uint32_t n = (count & 0x7FFFFFFFu) < 2 ? (count & 0x7FFFFFFFu) : 2;
        uint16_t v[2] = {0, 0};
        std::memcpy(v, bytes, n * 2);
        e->value = static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 16);
        break;
      }
      case TW_TYPE_BYTE:
      case TW_TYPE_ASCII:
      case TW_TYPE_SBYTE:
      case TW_TYPE_UNDEFINED: {
        uint8_t b[4] = {0, 0, 0, 0};
        uint32_t n = type == TW_TYPE_ASCII ? given : count;
        if (n > 4) n = 4;
        std::memcpy(b, bytes, n);
        e->value = tw_value_from_bytes(b);
        break;
      }
      case TW_TYPE_LONG:
      case TW_TYPE_FLOAT:
        if ((count & 0x3FFFFFFFu) != 0) std::memcpy(&e->value, bytes, 4);
        break;
      default:  // RATIONAL, SRATIONAL, DOUBLE held in the entry
        tw_report(TW_E_INTERNAL);
        return give_up();
    }
  }

  if (!reused) insert_sorted(img, e);
  return 0;
}

int16_t TwRefreshTags(TIFFIMG* img) {
  if (img->compression == 0) img->compression = 1;
  if (img->bitsPerSample == 0) img->bitsPerSample = 1;
  if (img->planarConfig == 0) img->planarConfig = 1;
  if (img->rowsPerStrip == 0) img->rowsPerStrip = img->imageLength;
  if (img->samplesPerPixel == 0) img->samplesPerPixel = 1;

  // An image without rows yet (length 0) has no strip to count. The span
  // is counted in full: cut to 16 bits, an image of more than 32768 rows
  // would count no strip at all and be written without its pixels.
  uint16_t strips = 0;
  if (img->rowsPerStrip != 0 && img->imageLength != 0) {
    // At most ImageLength strips of one row: the count fits 16 bits.
    const uint64_t span = static_cast<uint64_t>(img->rowsPerStrip) + img->imageLength - 1u;
    strips = static_cast<uint16_t>(span / img->rowsPerStrip);
  }
  img->stripsPerImage = strips;
  if (img->stripInfo) img->stripInfo->singleStrip = strips == 1 ? 1 : 0;

  uint16_t rowBytes;
  switch (img->bitsPerSample) {
    case 1:
      rowBytes = static_cast<uint16_t>((img->imageWidth + 7u) >> 3);
      break;
    case 2:
      rowBytes = static_cast<uint16_t>((img->imageWidth + 3u) >> 2);
      break;
    case 4:
      rowBytes = static_cast<uint16_t>((img->imageWidth + 1u) >> 1);
      break;
    case 8:
      rowBytes = img->imageWidth;
      break;
    case 16:
      rowBytes = static_cast<uint16_t>(2u * img->imageWidth);
      break;
    default:
      tw_report(TW_E_BITS);
      return -1;
  }
  // BitsPerSample is assembled for at most ten samples.
  constexpr uint16_t kMaxSamples = 10;
  if (img->samplesPerPixel > kMaxSamples) {
    tw_report(TW_E_UNSUPPORTED);
    return -1;
  }
  img->stripByteCount = static_cast<uint32_t>(img->samplesPerPixel) * img->imageLength * rowBytes;

  uint16_t bits[kMaxSamples];
  for (uint16_t i = 0; i < img->samplesPerPixel; ++i) bits[i] = img->bitsPerSample;
  const uint32_t subfile = img->newSubfileType;
  const uint32_t stripBytes = img->stripByteCount;
  const uint32_t rows = img->rowsPerStrip;
  TwSetTag(img, TW_TAG_NEW_SUBFILE_TYPE, TW_TYPE_LONG, 1, &subfile);
  TwSetTag(img, TW_TAG_IMAGE_WIDTH, TW_TYPE_SHORT, 1, &img->imageWidth);
  TwSetTag(img, TW_TAG_IMAGE_LENGTH, TW_TYPE_SHORT, 1, &img->imageLength);
  TwSetTag(img, TW_TAG_BITS_PER_SAMPLE, TW_TYPE_SHORT, img->samplesPerPixel, bits);
  TwSetTag(img, TW_TAG_COMPRESSION, TW_TYPE_SHORT, 1, &img->compression);
  TwSetTag(img, TW_TAG_FILL_ORDER, TW_TYPE_SHORT, 1, &img->fillOrder);
  TwSetTag(img, TW_TAG_PHOTOMETRIC, TW_TYPE_SHORT, 1, &img->photometric);
  TwSetTag(img, TW_TAG_STRIP_BYTE_COUNTS, TW_TYPE_LONG, 1, &stripBytes);
  TwSetTag(img, TW_TAG_PLANAR_CONFIG, TW_TYPE_SHORT, 1, &img->planarConfig);
  TwSetTag(img, TW_TAG_SAMPLES_PER_PIXEL, TW_TYPE_SHORT, 1, &img->samplesPerPixel);
  TwSetTag(img, TW_TAG_ROWS_PER_STRIP, TW_TYPE_LONG, 1, &rows);

  if (img->xResolution == 0.0 && img->yResolution == 0.0) TwSetResolution(img, 1.0, 1.0, 1);
  TwPrepareColorMap(img);
  return twIoError == -1 ? -1 : img->entryCount;
}

int16_t TwSetImageSize(TIFFIMG* img, uint16_t width, uint16_t length) {
  img->imageWidth = width;
  img->imageLength = length;
  return TwRefreshTags(img);
}

int16_t TwSetSampleLayout(TIFFIMG* img, uint16_t bitsPerSample, uint16_t samplesPerPixel, uint16_t planar) {
  img->bitsPerSample = bitsPerSample;
  img->samplesPerPixel = samplesPerPixel;
  img->planarConfig = planar;
  return TwRefreshTags(img);
}

int16_t TwSetPlanarConfig(TIFFIMG* img, uint16_t planar) {
  img->planarConfig = planar;
  return TwRefreshTags(img);
}

int16_t TwSetPhotometric(TIFFIMG* img, uint16_t photometric) {
  img->photometric = photometric;
  return TwRefreshTags(img);
}

int16_t TwSetCompression(TIFFIMG* img, uint16_t compression) {
  if (compression < TW_COMPRESSION_NONE || compression > TW_COMPRESSION_PACKBITS) return -1;
  img->compression = compression;
  return TwRefreshTags(img);
}

int16_t TwSetSoftware(TIFFIMG* img, const char* text) { return set_text(img, TW_TAG_SOFTWARE, text); }
int16_t TwSetHostComputer(TIFFIMG* img, const char* text) { return set_text(img, TW_TAG_HOST_COMPUTER, text); }
int16_t TwSetArtist(TIFFIMG* img, const char* text) { return set_text(img, TW_TAG_ARTIST, text); }

int16_t TwSetDateTime(TIFFIMG* img, const char* text) {
  char now[64];
  if (!text) {
    PF_TIME t{};
    pf_localtime(&t);
    // The form TIFF prescribes for DateTime: "YYYY:MM:DD HH:MM:SS".
    std::snprintf(now, sizeof now, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    text = now;
  }
  return set_text(img, TW_TAG_DATE_TIME, text);
}

int16_t TwSetResolution(TIFFIMG* img, double x, double y, uint16_t unit) {
  img->xResolution = x;
  img->yResolution = y;
  TwRefreshTags(img);
  TwSetTag(img, TW_TAG_RESOLUTION_UNIT, TW_TYPE_SHORT, 1, &unit);
  // Big-endian files carry the resolution over 10000; a value too large for
  // that scale keeps the denominator 1 instead of wrapping around.
  const uint32_t scale = img->byteOrder != TW_ORDER_INTEL ? 10000u : 1u;
  auto store = [&](uint16_t tag, double v) {
    const uint32_t whole = truncate32(v);
    uint32_t frac[2] = {whole * scale, scale};
    if (static_cast<uint64_t>(whole) * scale > 0xFFFFFFFFu) {
      frac[0] = whole;
      frac[1] = 1;
    }
    TwSetTag(img, tag, TW_TYPE_RATIONAL, 1, frac);
  };
  store(TW_TAG_X_RESOLUTION, x);
  store(TW_TAG_Y_RESOLUTION, y);
  return twIoError == -1 ? -1 : 0;
}

int16_t TwSetImageClass(TIFFIMG* img, int16_t tiffClass, uint16_t width, uint16_t length) {
  img->fillOrder = 1;
  img->photometric = 1;
  img->planarConfig = 1;
  img->samplesPerPixel = 1;
  img->compression = 1;
  img->imageWidth = width;
  img->imageLength = length;
  if (tiffClass < 1 || tiffClass > 13) return -1;

  struct Layout {
    uint16_t bits, samples, photometric, fillOrder;
  };
  static constexpr Layout kLayouts[14] = {
      {0, 0, 0, 0},                                                   // unused
      {1, 1, 1, 1}, {2, 1, 1, 1}, {4, 1, 1, 1}, {8, 1, 1, 1},         // B, G2, G4, G8
      {8, 3, 2, 1},                                                   // R
      {1, 1, 3, 1}, {2, 1, 3, 1}, {4, 1, 3, 1}, {8, 1, 3, 1},         // P1..P8
      {4, 1, 1, 2}, {8, 1, 1, 1}, {16, 1, 1, 1},                      // Towns 16, 256, 32K
      {8, 4, 5, 1},                                                   // S
  };
  const Layout& l = kLayouts[tiffClass];
  img->bitsPerSample = l.bits;
  img->samplesPerPixel = l.samples;
  img->photometric = l.photometric;
  img->fillOrder = l.fillOrder;
  img->tiffClass = tiffClass;

  if (width != 0 && length != 0) {
    if (TwRefreshTags(img) == -1) return -1;
    if (TwPrepareColorMap(img) == -1) return -1;
  }
  return 0;
}
