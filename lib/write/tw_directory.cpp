// Writing the directory of a new file: the IFD with its entries in
// ascending tag order, the out-of-line tag data right after it and the
// colour map after that. It runs once per file, at close (directory after
// the image) or when the strip is prepared (directory at the head).
#include <cstdio>
#include <cstring>

#include "tw_platform.h"
#include "tw_write.h"

namespace {

constexpr char kDefaultSoftware[] = "any software with TAGWORK v1.30.00";
constexpr char kBanner[] = "TAGWORK v1.30.00 TIFF Rev6.0 library";

constexpr uint16_t kPendingDirectory = TW_IFD_AT_END | TW_IFD_AT_HEAD;

uint16_t count_entries(const TIFFIMG* img) {
  uint16_t n = 0;
  for (const TAGENTRY* e = img->tagList->next; e != img->tagList; e = e->next) ++n;
  return n;
}

bool write_all(int fd, const void* p, size_t n) {
  return n == 0 || pf_write(fd, p, n) == static_cast<long>(n);
}

// Lays out the value field of an entry; false for a value that cannot be
// held in an entry (after the report).
bool put_value_field(const TIFFIMG* img, const TAGENTRY* e, uint8_t field[4]) {
  const int16_t order = img->byteOrder;
  if (!e->inlineFlag) {
    TwPut32(field, e->value, order);
    return true;
  }
  if (e->count == 0) {
    TwPut32(field, e->value, order);
    return true;
  }
  switch (e->type) {
    case TW_TYPE_BYTE:
    case TW_TYPE_ASCII:
    case TW_TYPE_SBYTE:
    case TW_TYPE_UNDEFINED:
      for (int i = 0; i < 4; ++i) field[i] = tw_value_byte(e, i);
      return true;
    case TW_TYPE_FLOAT:
      // Floating-point values go out as held in memory.
      std::memcpy(field, &e->value, 4);
      return true;
    case TW_TYPE_SHORT:
      TwPut16(field, tw_value_half(e, 0), order);
      TwPut16(field + 2, tw_value_half(e, 1), order);
      return true;
    case TW_TYPE_LONG:
      TwPut32(field, e->value, order);
      return true;
    case TW_TYPE_RATIONAL:
    case TW_TYPE_SRATIONAL:
    case TW_TYPE_DOUBLE:
      tw_report(TW_E_INTERNAL);
      return false;
    default:
      tw_report(TW_E_TYPE);
      return false;
  }
}

// Bytes held by a block: as sized when its value was set.
uint32_t block_bytes(const TAGDATA* d) { return static_cast<uint16_t>((d->count & 0xFFFFu) * tw_type_size(d->type)); }

// The zero byte after an odd block, so that the next one starts on a word
// boundary (the block's position was laid out that way when it was set).
bool write_pad(TIFFIMG* img, uint32_t bytes) {
  static const uint8_t zero = 0;
  if ((bytes & 1u) == 0 || write_all(img->fd, &zero, 1)) return true;
  tw_report(TW_E_TAG_WRITE);
  twIoError = -1;
  return false;
}

// Writes numbers of `width` bytes (2 or 4) in the file's byte order,
// converted through a small buffer so that a block costs a few writes.
bool write_numbers(TIFFIMG* img, const uint8_t* src, uint32_t bytes, int width) {
  uint8_t buf[4096];
  uint32_t done = 0;
  while (done < bytes) {
    uint32_t n = bytes - done;
    if (n > sizeof buf) n = sizeof buf;
    for (uint32_t i = 0; i < n; i += width) {
      if (width == 2) {
        uint16_t v;
        std::memcpy(&v, src + done + i, 2);
        TwPut16(buf + i, v, img->byteOrder);
      } else {
        uint32_t v;
        std::memcpy(&v, src + done + i, 4);
        TwPut32(buf + i, v, img->byteOrder);
      }
    }
    if (!write_all(img->fd, buf, n)) {
      tw_report(TW_E_WRITE);
      twIoError = -1;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

int16_t TwWriteDirectory(TIFFIMG* img) {
  if (!(img->flags & kPendingDirectory)) return img->entryCount;
  if (!img->tagList || !img->tagDataList) {
    tw_report(TW_E_INTERNAL);
    return -1;
  }
  const bool head = (img->flags & TW_IFD_AT_HEAD) != 0;

  TwRefreshTags(img);
  if (!TwFindTag(img, TW_TAG_SOFTWARE)) TwSetSoftware(img, kDefaultSoftware);
  if (!TwFindTag(img, TW_TAG_DATE_TIME)) TwSetDateTime(img, nullptr);
  if (twIoError == -1) return -1;
  TwSetTag(img, TW_TAG_LIBRARY_BANNER, TW_TYPE_ASCII, static_cast<uint32_t>(std::strlen(kBanner)), kBanner);

  // The directory starts on a word boundary: after an image of an odd
  // number of bytes (tail layout) one zero byte comes first, and the header
  // is pointed past it.
  const uint32_t writeAt = img->ifdOffset;
  if (img->ifdOffset & 1u) ++img->ifdOffset;

  uint16_t n = count_entries(img);
  uint32_t start = img->ifdOffset + 12u * n + 6u;  // start of the tag data area
  const TAGENTRY* map = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (!TwFindTag(img, TW_TAG_STRIP_OFFSETS)) {
    start += 12;
    // The image follows the tag data and the colour map in the head layout;
    // the map counts only when it is written (a palette image).
    const bool mapWritten = map && img->photometric == 3 && map->count < 65536u;
    uint32_t offset = 8;
    if (head) offset = start + img->tagDataBytes + (mapWritten ? 2u * map->count : 0u);
    TwSetTag(img, TW_TAG_STRIP_OFFSETS, TW_TYPE_LONG, 1, &offset);
    n = count_entries(img);
  }
  if (TAGENTRY* cm = TwFindTag(img, TW_TAG_COLOR_MAP)) cm->value = img->tagDataBytes;

  if (!tw_seek_output(img, writeAt)) {
    tw_report(TW_E_IFD_POS, static_cast<unsigned long>(writeAt));
    return -1;
  }
  if (writeAt != img->ifdOffset && !write_pad(img, 1)) return -1;
  if (TwWrite16(img->fd, n, img->byteOrder) == -1) {
    tw_report(TW_E_IFD_STRUCT);
    return -1;
  }
  for (TAGENTRY* e = img->tagList->next; e != img->tagList; e = e->next) {
    uint8_t raw[12];
    TwPut16(raw, e->tag, img->byteOrder);
    TwPut16(raw + 2, e->type, img->byteOrder);
    TwPut32(raw + 4, e->count, img->byteOrder);
    if (!e->inlineFlag && e->count != 0) e->value += start;
    if (!put_value_field(img, e, raw + 8)) return -1;
    if (!write_all(img->fd, raw, sizeof raw)) {
      tw_report(TW_E_TAG_WRITE);
      twIoError = -1;
      return -1;
    }
  }
  if (TwWrite32(img->fd, 0, img->byteOrder) == -1) {
    tw_report(TW_E_TAG_WRITE);
    return -1;
  }
  if (TwWriteTagData(img) == -1) return -1;
  if (TwWriteColorMap(img) == -1) return -1;

  img->entryCount = static_cast<int16_t>(n);
  img->flags = static_cast<uint16_t>(img->flags & ~kPendingDirectory);
  return static_cast<int16_t>(n);
}

int16_t TwWriteTagData(TIFFIMG* img) {
  if (img->tagDataBytes == 0 || !img->tagDataList) return 0;
  for (TAGDATA* d = img->tagDataList->next; d != img->tagDataList; d = d->next) {
    const uint32_t bytes = block_bytes(d);
    const uint8_t* src = static_cast<const uint8_t*>(d->data);
    if (!src) continue;
    switch (d->type) {
      case TW_TYPE_BYTE:
      case TW_TYPE_ASCII:
      case TW_TYPE_SBYTE:
      case TW_TYPE_UNDEFINED:
      case TW_TYPE_FLOAT:  // floating-point data as held in memory
      case TW_TYPE_DOUBLE:
        if (!write_all(img->fd, src, bytes)) {
          tw_report(TW_E_TAG_WRITE);
          twIoError = -1;
          return -1;
        }
        break;
      case TW_TYPE_SHORT:
        if (!write_numbers(img, src, bytes, 2) || twIoError == -1) return -1;
        break;
      case TW_TYPE_LONG:
      case TW_TYPE_RATIONAL:
      case TW_TYPE_SRATIONAL:
        if (!write_numbers(img, src, bytes, 4) || twIoError == -1) return -1;
        break;
      default:
        break;
    }
    if (!write_pad(img, bytes)) return -1;
  }
  return 0;
}
