// Packing 24-bit RGB rows into the samples of the class being written:
// thresholded or dithered bits, 4- and 8-bit grey, RGB, palette indices and
// CMYK. The grey level of a pixel comes from three weight tables built once
// per image, so the packers do no floating-point work per pixel.
#include <cstdlib>
#include <cstring>

#include "tw_write.h"

namespace {

// The work area seen as four tables of 256 entries.
constexpr int kRedWeight = 0;
constexpr int kGreenWeight = 256;
constexpr int kBlueWeight = 512;
constexpr int kGreyHistogram = 768;
constexpr size_t kWorkAreaBytes = 2048;

// Ordered-dither thresholds 16 m + 8 of the 4 x 4 matrix, by [y][x].
constexpr uint8_t dither4x4[4][4] = {
    {8, 136, 40, 168},
    {200, 72, 232, 104},
    {56, 184, 24, 152},
    {248, 120, 216, 88},
};
// Offsets for 4-bit grey, by [y][x].
constexpr uint8_t dither2x2[2][2] = {{0, 2}, {1, 3}};

// Nibble order of 4-bit output, set per image: 1 puts the even pixel of a
// pair in the low nibble (FillOrder 2), 0 in the high nibble.
int16_t twLowNibbleFirst = 0;

void set_nibble_order(const TIFFIMG* img) { twLowNibbleFirst = img->fillOrder == 2 ? 1 : 0; }

inline uint16_t row_number(const TIFFIMG* img) { return img->stripInfo ? img->stripInfo->rowsWritten : 0; }

inline unsigned grey_of(const uint16_t* t, const uint8_t* px) {
  return static_cast<unsigned>(t[kRedWeight + px[0]] + t[kGreenWeight + px[1]] + t[kBlueWeight + px[2]]) >> 1;
}

// Packs two 4-bit samples per byte in the current nibble order.
template <typename Sample>
void pack_nibbles(const TIFFIMG* img, const uint8_t* in, uint8_t* out, Sample sample) {
  const unsigned evenShift = twLowNibbleFirst ? 0 : 4;
  const unsigned oddShift = 4 - evenShift;
  const uint32_t w = img->imageWidth;
  uint32_t x = 0;
  for (; x + 1 < w; x += 2, in += 6) {
    *out++ = static_cast<uint8_t>((sample(in, x) << evenShift) | (sample(in + 3, x + 1) << oddShift));
  }
  if (x < w) *out = static_cast<uint8_t>(sample(in, x) << evenShift);
}

}  // namespace

TW_PACKER TwSelectPacker(TIFFIMG* img) {
  if (img->compression != TW_COMPRESSION_NONE) {
    tw_report(TW_E_COMPRESSED_OUTPUT);
    return nullptr;
  }
  TW_PACKER packer = nullptr;
  switch (img->tiffClass) {
    case TW_CLASS_B:
      packer = TwPackBilevel;
      break;
    case TW_CLASS_G4:
      packer = TwPackGrey4;
      break;
    case TW_CLASS_G8:
      packer = TwPackGrey8;
      break;
    case TW_CLASS_R:
      packer = TwPackRgb;
      break;
    case TW_CLASS_P4:
      packer = TwPackPalette4;
      break;
    case TW_CLASS_P8:
      packer = TwPackPalette8;
      break;
    case TW_CLASS_S:
      packer = TwPackCmyk;
      break;
    default:
      break;
  }
  int16_t tables = 0;
  if (img->tiffClass >= TW_CLASS_B && img->tiffClass <= TW_CLASS_G8) {
    tables = TwBuildPackTables(img);
  } else if (img->tiffClass == TW_CLASS_S) {
    tables = build_inverse_table(img);
  }
  if (tables == -1) {
    tw_report(TW_E_NOMEM_BUFFER);
    return nullptr;
  }
  if (img->tiffClass == TW_CLASS_P4) set_nibble_order(img);
  return packer;
}

int16_t TwBuildPackTables(TIFFIMG* img) {
  if (!img->reduceTables) {
    img->reduceTables = static_cast<uint16_t*>(std::calloc(1, kWorkAreaBytes));
    if (!img->reduceTables) return -1;
  }
  uint16_t* t = img->reduceTables;
  switch (img->tiffClass) {
    case TW_CLASS_B:
    case TW_CLASS_G2:
    case TW_CLASS_G8: {
      // The weights are carried with a 64-bit mantissa before truncation.
      const double kRed = 0.299, kGreen = 0.587, kBlue = 0.114;
      for (int i = 0; i < 256; ++i) {
        const long double twice = 2.0L * i;
        t[kRedWeight + i] = static_cast<uint16_t>(twice * kRed + 0.5L);
        t[kGreenWeight + i] = static_cast<uint16_t>(twice * kGreen + 0.5L);
        t[kBlueWeight + i] = static_cast<uint16_t>(twice * kBlue + 0.5L);
        t[kGreyHistogram + i] = 0;
      }
      break;
    }
    case TW_CLASS_G4:
      for (int i = 0; i < 256; ++i) {
        t[kRedWeight + i] = t[kGreenWeight + i] = t[kBlueWeight + i] = static_cast<uint16_t>(i >> 4);
        t[kGreyHistogram + i] = 0;
      }
      set_nibble_order(img);
      break;
    default:
      break;
  }
  return 0;
}

void TwPackBilevel(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  const uint32_t rowBytes = img->stripInfo ? img->stripInfo->rowBytes : (img->imageWidth + 7u) >> 3;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, rowBytes);
    return;
  }
  const uint16_t w = img->imageWidth;
  const uint8_t* thresholds = dither4x4[row_number(img) & 3];
  const unsigned cut = img->cutLevel;
  const bool lsbFirst = img->fillOrder == 2;
  // A set bit is white, unless the file says WhiteIsZero: then it is black.
  const bool whiteIsZero = img->photometric == 0;
  uint32_t x = 0;
  for (uint32_t b = 0; b < rowBytes; ++b) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 8 && x < w; ++k, ++x, in += 3) {
      const unsigned level = cut ? cut : thresholds[x & 3];
      if ((grey_of(t, in) > level) != whiteIsZero) byte |= lsbFirst ? (1u << k) : (0x80u >> k);
    }
    out[b] = static_cast<uint8_t>(byte);
  }
}

void TwPackGrey4(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, (img->imageWidth + 1u) >> 1);
    return;
  }
  const uint8_t* offsets = dither2x2[row_number(img) & 1];
  const bool invert = img->photometric == 0;
  pack_nibbles(img, in, out, [&](const uint8_t* px, uint32_t x) -> unsigned {
    const unsigned d = offsets[x & 1];
    auto clip = [d](uint8_t v) { return v + d > 255 ? 255u : v + d; };
    const unsigned q =
        (t[kRedWeight + clip(px[0])] + t[kGreenWeight + clip(px[1])] + t[kBlueWeight + clip(px[2])]) / 3u;
    return (invert ? 15u - q : q) & 0x0Fu;
  });
}

void TwPackGrey8(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  const uint32_t w = img->imageWidth;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, w);
    return;
  }
  if (img->photometric == 0) {
    for (uint32_t x = 0; x < w; ++x, in += 3) out[x] = static_cast<uint8_t>(255u - grey_of(t, in));
  } else {
    for (uint32_t x = 0; x < w; ++x, in += 3) out[x] = static_cast<uint8_t>(grey_of(t, in));
  }
}

void TwPackRgb(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  std::memcpy(out, in, static_cast<size_t>(img->imageWidth) * 3);
}

void TwPackPalette4(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  // An index above 15 keeps its low four bits.
  pack_nibbles(img, in, out, [](const uint8_t* px, uint32_t) -> unsigned { return px[0] & 0x0Fu; });
}

void TwPackPalette8(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint32_t w = img->imageWidth;
  for (uint32_t x = 0; x < w; ++x, in += 3) out[x] = in[0];
}

void TwPackCmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* inv = img->reduceTables;
  const uint32_t w = img->imageWidth;
  for (uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
    const unsigned c = inv ? inv[in[0]] & 0xFFu : 255u - in[0];
    const unsigned m = inv ? inv[in[1]] & 0xFFu : 255u - in[1];
    const unsigned y = inv ? inv[in[2]] & 0xFFu : 255u - in[2];
    unsigned k = c < m ? c : m;
    if (y < k) k = y;
    out[0] = static_cast<uint8_t>(c - k);
    out[1] = static_cast<uint8_t>(m - k);
    out[2] = static_cast<uint8_t>(y - k);
    out[3] = static_cast<uint8_t>(k);
  }
}

void TwAddHistogram(TIFFIMG* img, const uint8_t* in) {
  uint16_t* t = img->reduceTables;
  if (!t) return;  // no grey tables for this image
  const uint32_t w = img->imageWidth;
  for (uint32_t x = 0; x < w; ++x, in += 3) {
    unsigned g = grey_of(t, in);
    if (g > 255) g = 255;
    // 16-bit bins that wrap, as the threshold search expects.
    t[kGreyHistogram + g] = static_cast<uint16_t>(t[kGreyHistogram + g] + 1);
  }
}
