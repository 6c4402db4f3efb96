// The colour map of a new palette image: held in the handle's three colour
// tables as 8-bit intensities, registered as the ColorMap entry, and written
// right after the last tag data block, widened to 16 bits.
#include <cstdlib>

#include "tw_platform.h"
#include "colour/tw_colour.h"
#include "tw_write.h"

int16_t TwPrepareColorMap(TIFFIMG* img) {
  if (img->photometric != 3) return 0;
  if (img->bitsPerSample == 0 || img->bitsPerSample > 8 || img->samplesPerPixel != 1) {
    tw_report(TW_E_CLUT_RULES);
    return -1;
  }
  const uint32_t n = 1u << img->bitsPerSample;
  const TAGENTRY* e = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (e && e->count / 3u == n && img->clutRed && img->clutEntries == n) return 0;

  if (tw_alloc_clut(img, n) < 0) return -1;
  TwSetTag(img, TW_TAG_COLOR_MAP, TW_TYPE_SHORT, 3u * n, nullptr);
  return twIoError == -1 ? -1 : 0;
}

int16_t TwSetColorMap(TIFFIMG* img, const uint8_t* triplets) {
  if (img->photometric != 3 || !triplets) return -1;
  if (!img->clutRed && TwPrepareColorMap(img) == -1) return -1;
  const TAGENTRY* e = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (!e || !img->clutRed) return -1;
  uint32_t k = e->count / 3u;
  if (k > img->clutEntries) k = img->clutEntries;  // never past the tables
  for (uint32_t i = 0; i < k; ++i, triplets += 3) {
    img->clutRed[i] = triplets[0];
    img->clutGreen[i] = triplets[1];
    img->clutBlue[i] = triplets[2];
  }
  return 0;
}

int16_t TwWriteColorMap(TIFFIMG* img) {
  if (img->photometric != 3) return 0;
  const TAGENTRY* e = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (!e) return 0;
  if (e->count >= 65536u) {
    tw_report(TW_E_TYPE);
    twIoError = -1;
    return -1;
  }
  const uint32_t bytes = 2u * e->count;
  auto* buf = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!buf) {
    tw_report(TW_E_NOMEM_COLORMAP);
    return -1;
  }
  // Red values, then green, then blue; each 8-bit intensity v becomes v * 257.
  // Entries the tables or the entry's count do not cover stay 0.
  const uint32_t n = img->bitsPerSample <= 16 ? 1u << img->bitsPerSample : 0;
  uint32_t have = img->clutRed && img->clutGreen && img->clutBlue ? img->clutEntries : 0;
  if (have > n) have = n;
  for (uint32_t i = 0; i < have && 4 * n + 2 * i + 2 <= bytes; ++i) {
    uint16_t* chan[3] = {img->clutRed, img->clutGreen, img->clutBlue};
    for (uint32_t c = 0; c < 3; ++c) {
      const uint16_t v = chan[c][i] & 0xFFu;
      chan[c][i] = static_cast<uint16_t>(v | (v << 8));
      TwPut16(buf + 2 * n * c + 2 * i, chan[c][i], img->byteOrder);
    }
  }
  const bool ok = bytes == 0 || pf_write(img->fd, buf, bytes) == static_cast<long>(bytes);
  std::free(buf);
  if (!ok) {
    tw_report(TW_E_COLORMAP_WRITE);
    twIoError = -1;
    return -1;
  }
  return 0;
}
