// Colour look-up tables of the image classes: the ColorMap of a palette
// file, the grey and bilevel ramps, the two fixed Towns palettes and the
// inversion table of separated images.
#include <cstdio>
#include <cstdlib>

#include "tw_platform.h"
#include "core/tw_core.h"
#include "tw_colour.h"

namespace {

void set_entry(TIFFIMG* img, uint32_t i, uint16_t r, uint16_t g, uint16_t b) {
  img->clutRed[i] = r;
  img->clutGreen[i] = g;
  img->clutBlue[i] = b;
}

}  // namespace

void tw_free_clut(TIFFIMG* img) {
  std::free(img->clutRed);
  std::free(img->clutGreen);
  std::free(img->clutBlue);
  img->clutRed = img->clutGreen = img->clutBlue = nullptr;
  img->clutEntries = 0;
}

// Replaces the three tables by zero-filled ones of n entries. On failure
// the pointers stay null and the message is reported.
int16_t tw_alloc_clut(TIFFIMG* img, uint32_t n) {
  tw_free_clut(img);
  if (n == 0 || n * sizeof(uint16_t) > TW_ALLOC_LIMIT) {
    tw_report(TW_E_NOMEM_CLUT);
    return -1;
  }
  uint16_t* r = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
  uint16_t* g = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
  uint16_t* b = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
  if (!r || !g || !b) {
    std::free(r);
    std::free(g);
    std::free(b);
    tw_report(TW_E_NOMEM_CLUT);
    return -1;
  }
  img->clutRed = r;
  img->clutGreen = g;
  img->clutBlue = b;
  img->clutEntries = static_cast<uint16_t>(n);
  return 0;
}

int16_t build_colour_map_clut(TIFFIMG* img, int16_t redBits, int16_t greenBits, int16_t blueBits) {
  if (!tw_reads_file(img)) return 0;  // a file being created has no map to read
  if (img->hasColorMap == 0) {
    int16_t bits = redBits;
    if (greenBits < bits) bits = greenBits;
    if (blueBits < bits) bits = blueBits;
    return build_grey_clut(img, bits);
  }
  tw_free_clut(img);

  TAGENTRY* entry = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (!entry) {
    tw_report(TW_E_NO_COLORMAP);
    return -1;
  }
  // Three tables of 2^BitsPerSample 16-bit values each; anything wider
  // than 8 bits would need a block beyond the allocation limit.
  uint32_t n = img->bitsPerSample <= 8 ? (1u << img->bitsPerSample) : 0;
  // A map shorter than its three tables would take the bytes after it for
  // colours, and a longer one whose count is no three tables of one length
  // cannot be split into them: the picture cannot be shown as its writer
  // meant. A longer map of three equal tables (written as for deeper
  // indices) has each colour's table a third of the map apart.
  if ((entry->count >> 16) || entry->count < 3 * n || entry->count % 3 != 0) {
    tw_report(TW_E_CANNOT_SHOW);
    return -1;
  }
  const uint32_t tableLength = entry->count / 3;
  uint32_t size = 6 * n;
  uint8_t* raw = (n != 0 && size <= TW_ALLOC_LIMIT) ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
  if (!raw) {
    tw_report(TW_E_NOMEM_COLORMAP);
    return -1;
  }
  // The first n values of the red, the green and the blue table.
  for (uint32_t k = 0; k < 3; ++k) {
    int64_t want = static_cast<int64_t>(img->colorMapOffset) + 2 * static_cast<int64_t>(tableLength) * k;
    if (pf_seek(img->fd, want, SEEK_SET) < want) {
      tw_report(TW_E_COLORMAP_READ);
      std::free(raw);
      return -1;
    }
    long got = pf_read(img->fd, raw + 2 * n * k, 2 * n);
    if (got < static_cast<long>(2 * n)) {
      tw_report(TW_E_COLORMAP_SHORT);
      std::free(raw);
      return -1;
    }
  }
  if (tw_alloc_clut(img, n) < 0) {
    std::free(raw);
    return -1;
  }
  // All red values, then all green, then all blue; only the high byte of
  // each 16-bit intensity is kept. A map in which no value exceeds 255 was
  // written with 8-bit intensities (taking their high byte would turn the
  // whole image black): its values are kept as they are.
  uint16_t largest = 0;
  for (uint32_t i = 0; i < 3 * n; ++i) {
    uint16_t v = TwGet16(raw + 2 * i, img->byteOrder);
    if (v > largest) largest = v;
  }
  const int shift = largest > 255 ? 8 : 0;
  for (uint32_t i = 0; i < n; ++i) {
    set_entry(img, i, static_cast<uint16_t>(TwGet16(raw + 2 * i, img->byteOrder) >> shift),
              static_cast<uint16_t>(TwGet16(raw + 2 * n + 2 * i, img->byteOrder) >> shift),
              static_cast<uint16_t>(TwGet16(raw + 4 * n + 2 * i, img->byteOrder) >> shift));
  }
  std::free(raw);
  return 0;
}

int16_t build_grey_clut(TIFFIMG* img, int16_t bits) {
  uint32_t n = (bits >= 0 && bits < 16) ? (1u << bits) : 0x10000u;
  if (tw_alloc_clut(img, n) < 0) return -1;
  uint16_t k = img->photometric == 0 ? 255 : 0;  // WhiteIsZero runs from white down
  uint16_t top = static_cast<uint16_t>(n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t level = top ? static_cast<uint16_t>(static_cast<uint16_t>(i * 255u) / top) : 0;
    uint16_t v = static_cast<uint16_t>(k > level ? k - level : level - k);
    set_entry(img, i, v, v, v);
  }
  return 0;
}

int16_t build_bilevel_clut(TIFFIMG* img) {
  if (tw_alloc_clut(img, 2) < 0) return -1;
  uint16_t zero = img->photometric == 0 ? 255 : 0;
  uint16_t one = static_cast<uint16_t>(255 - zero);
  set_entry(img, 0, zero, zero, zero);
  set_entry(img, 1, one, one, one);
  return 0;
}

int16_t build_towns16_clut(TIFFIMG* img) {
  if (tw_alloc_clut(img, 16) < 0) return -1;
  // Digital colour order: blue = bit 0, red = bit 1, green = bit 2; the
  // upper eight are the bright versions.
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t base = i & 7;
    uint32_t scale = i < 8 ? 127 : 255;
    auto comp = [&](uint32_t bit) { return static_cast<uint16_t>((((base >> bit) & 1) * scale) & 0xFF); };
    set_entry(img, i, comp(1), comp(2), comp(0));
  }
  set_entry(img, 8, 175, 175, 175);
  set_entry(img, 9, 79, 79, 79);
  return 0;
}

int16_t build_towns256_clut(TIFFIMG* img) {
  if (tw_alloc_clut(img, 256) < 0) return -1;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t g = (i >> 5) & 7;
    uint32_t r = (i >> 2) & 7;
    uint32_t b = i & 3;
    set_entry(img, i, static_cast<uint16_t>(r ? (r << 5) + 31 : 0), static_cast<uint16_t>(g ? (g << 5) + 31 : 0),
              static_cast<uint16_t>(b ? (b << 6) + 63 : 0));
  }
  return 0;
}

int16_t build_inverse_table(TIFFIMG* img) {
  if (!img->reduceTables) {
    img->reduceTables = static_cast<uint16_t*>(std::calloc(1024, sizeof(uint16_t)));
    if (!img->reduceTables) return -1;
  }
  for (uint16_t v = 0; v < 256; ++v) img->reduceTables[v] = static_cast<uint16_t>(255 - v);
  return 0;
}
