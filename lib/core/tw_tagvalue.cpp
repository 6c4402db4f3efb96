// Tag values: lookup in the tag list, loading all values of a tag into a
// TAGIMG (from the file when they lie at an offset), and the getters of
// single-valued tags with their defaults.
#include <cstdlib>

#include "tw_platform.h"
#include "tw_core.h"

TAGENTRY* TwFindTag(TIFFIMG* img, uint16_t id) {
  if (!img || !img->tagList) return nullptr;
  TAGENTRY* s = img->tagList;
  for (TAGENTRY* e = s->next; e && e != s; e = e->next) {
    if (e->tag == id) return e;
  }
  return nullptr;
}

void TwFreeTag(TAGIMG* t) {
  if (!t) return;
  std::free(t->values);
  std::free(t->bytes);
  std::free(t);
  --twTagImgCount;
}

namespace {

enum class Fail { memory, read };

TAGIMG* load_failed(TAGIMG* t, Fail why) {
  TwFreeTag(t);
  tw_report(why == Fail::memory ? TW_E_NOMEM_TAGDATA : TW_E_TAG_STRUCT);
  twIoError = -1;
  return nullptr;
}

// A zero-filled block within the library's allocation limit (at least one
// byte, so that an empty value list is still a valid block).
void* alloc_block(size_t bytes) {
  if (bytes > TW_ALLOC_LIMIT) return nullptr;
  return std::calloc(bytes ? bytes : 1, 1);
}

// Reads `n` numbers of `width` bytes (2 or 4) at the file's position into
// the slots. False when the file ends first.
bool read_numbers(TIFFIMG* img, uint32_t* slots, uint32_t n, uint32_t width) {
  return tw_read_numbers(img, n, width, [slots](uint32_t i, uint32_t v) { slots[i] = v; });
}

}  // namespace

TAGIMG* TwLoadTag(TIFFIMG* img, uint16_t id) {
  TAGENTRY* e = TwFindTag(img, id);
  if (!e) return nullptr;

  auto* t = static_cast<TAGIMG*>(std::calloc(1, sizeof(TAGIMG)));
  if (!t) {
    tw_report(TW_E_NOMEM_TAGDATA);
    twIoError = -1;
    return nullptr;
  }
  ++twTagImgCount;
  t->count = static_cast<uint16_t>(e->count & 0xFFFF);
  t->type = e->type;

  const bool atOffset = e->inlineFlag == 0;
  if (atOffset && (e->type == TW_TYPE_BYTE || e->type == TW_TYPE_ASCII || e->type == TW_TYPE_SHORT ||
                   e->type == TW_TYPE_LONG || e->type == TW_TYPE_RATIONAL)) {
    if (pf_seek(img->fd, static_cast<int64_t>(e->value), SEEK_SET) != static_cast<int64_t>(e->value))
      return load_failed(t, Fail::read);
  }

  switch (e->type) {
    case TW_TYPE_BYTE:
    case TW_TYPE_ASCII: {
      t->bytes = static_cast<uint8_t*>(alloc_block(static_cast<size_t>(t->count) + 1));
      if (!t->bytes) return load_failed(t, Fail::memory);
      if (atOffset) {
        if (pf_read(img->fd, t->bytes, t->count) != static_cast<long>(t->count)) return load_failed(t, Fail::read);
      } else {
        for (uint16_t i = 0; i < t->count && i < 4; ++i) t->bytes[i] = tw_value_byte(e, i);
      }
      break;
    }
    case TW_TYPE_SHORT:
    case TW_TYPE_LONG: {
      t->values = static_cast<uint32_t*>(alloc_block(static_cast<size_t>(t->count) * 4));
      if (!t->values) return load_failed(t, Fail::memory);
      if (atOffset) {
        if (!read_numbers(img, t->values, t->count, e->type == TW_TYPE_SHORT ? 2 : 4))
          return load_failed(t, Fail::read);
      } else if (e->type == TW_TYPE_SHORT) {
        for (uint16_t i = 0; i < t->count && i < 2; ++i) t->values[i] = tw_value_half(e, i);
      } else if (t->count > 0) {
        t->values[0] = e->value;
      }
      break;
    }
    case TW_TYPE_RATIONAL: {
      // Numerator and denominator alternately; the slot count is a 16-bit
      // figure.
      const uint16_t slots = static_cast<uint16_t>(t->count * 2);
      t->values = static_cast<uint32_t*>(alloc_block(static_cast<size_t>(slots) * 4));
      if (!t->values) return load_failed(t, Fail::memory);
      if (static_cast<int16_t>(slots) <= 0) break;
      if (!read_numbers(img, t->values, slots, 4)) return load_failed(t, Fail::read);
      break;
    }
    default:
      TwFreeTag(t);
      tw_report(TW_E_TAG_TYPE);
      return nullptr;
  }
  return t;
}

int16_t TwGetPredictor(TIFFIMG* img) {
  TAGENTRY* e = TwFindTag(img, TW_TAG_PREDICTOR);
  return (e && tw_value_half(e, 0) == 2) ? 2 : 1;
}

uint32_t TwGetT4Options(TIFFIMG* img) {
  TAGENTRY* e = TwFindTag(img, TW_TAG_T4_OPTIONS);
  return e ? e->value : 0;
}

uint32_t TwGetT6Options(TIFFIMG* img) {
  TAGENTRY* e = TwFindTag(img, TW_TAG_T6_OPTIONS);
  return e ? e->value : 0;
}

uint16_t TwGetResolutionUnit(TIFFIMG* img) {
  TAGENTRY* e = TwFindTag(img, TW_TAG_RESOLUTION_UNIT);
  return e ? tw_value_half(e, 0) : 2;
}

namespace {

// One resolution value: numerator / denominator (1.0 for a zero
// denominator). A SHORT or LONG value is taken as the number itself. -1
// when the tag is missing or holds no number.
int16_t load_resolution(TIFFIMG* img, uint16_t id, double* out) {
  TAGIMG* t = TwLoadTag(img, id);
  if (!t) return -1;
  int16_t r = 0;
  if (!t->values || t->count == 0) {
    r = -1;
  } else if (t->type == TW_TYPE_RATIONAL) {
    if (static_cast<int16_t>(static_cast<uint16_t>(t->count * 2)) <= 0) {
      r = -1;
    } else {
      *out = t->values[1] != 0 ? static_cast<double>(t->values[0]) / static_cast<double>(t->values[1]) : 1.0;
    }
  } else {
    *out = static_cast<double>(t->values[0]);
  }
  TwFreeTag(t);
  return r;
}

}  // namespace

int16_t TwGetResolution(TIFFIMG* img) {
  if (load_resolution(img, TW_TAG_X_RESOLUTION, &img->xResolution) == -1) return -1;
  if (load_resolution(img, TW_TAG_Y_RESOLUTION, &img->yResolution) == -1) return -1;
  return 0;
}
