// Packing 24-bit RGB rows into the samples of the class being written:
// thresholded or dithered bits, 4- and 8-bit grey, RGB, palette indices and
// CMYK. The grey level of a pixel comes from three weight tables built once
// per image, so the packers do no floating-point work per pixel.
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "tw_bitorder.h"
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

inline uint16_t row_number(const TIFFIMG* img) { return img->stripInfo ? img->stripInfo->rowsWritten : 0; }

// The loops below are chosen once per row for the options that hold for
// the whole row (bit and nibble order, inversion, threshold or dither), so
// that no pixel tests an option. Where a row goes through two loops (grey
// levels, then their count; words, then inks) it does so kBlock pixels at
// a time, in buffers on the stack.
constexpr uint32_t kBlock = 256;

// The grey level g = (red + green + blue weight) >> 1 of a pixel; with the
// tables TwBuildPackTables makes (and the inversion table of "Class S")
// g is at most 254, a byte.
inline unsigned grey_of(const uint16_t* t, const uint8_t* px) {
  return static_cast<unsigned>(t[kRedWeight + px[0]] + t[kGreenWeight + px[1]] + t[kBlueWeight + px[2]]) >> 1;
}

// The weight of one colour of the tables TwBuildPackTables makes for
// Class B and G 8, round(2 v w) for the weights 0.299, 0.587 and 0.114 as
// doubles, without the table: the product of the 16-bit numbers v * 256 +
// c1 and a, its high half raised by c2 and shifted down by sh, gives it for
// every v. Unlike three lookups a pixel, a loop of these is vectorised.
// The packers use it only for tables equal to what it gives.
constexpr uint16_t weight(uint8_t v, uint16_t c1, uint16_t a, uint16_t c2, int sh) {
  const auto x = static_cast<uint32_t>(v << 8 | c1);
  return static_cast<uint16_t>((static_cast<uint16_t>((x * a) >> 16) + c2) >> sh);
}
constexpr uint16_t red_weight(uint8_t v) { return weight(v, 24, 4899, 14, 5); }
constexpr uint16_t green_weight(uint8_t v) { return weight(v, 0, 601, 1, 1); }
constexpr uint16_t blue_weight(uint8_t v) { return weight(v, 137, 467, 3, 3); }

// round(2 v w) in whole numbers, 2 v w falling short of the half at
// v = 250 for red and green as it does in doubles; the weights above are
// that for every v.
constexpr bool weights_are_exact() {
  for (int v = 0; v < 256; ++v) {
    const int low = v == 250 ? 1 : 0;
    if (red_weight(static_cast<uint8_t>(v)) != (2 * v * 299 + 500) / 1000 - low ||
        green_weight(static_cast<uint8_t>(v)) != (2 * v * 587 + 500) / 1000 - low ||
        blue_weight(static_cast<uint8_t>(v)) != (2 * v * 114 + 500) / 1000)
      return false;
  }
  return true;
}
static_assert(weights_are_exact());

// The tables of the weights above, to tell them from tables of another
// kind (those of Class G 4, a grey DJP image's own levels).
struct StandardWeights {
  uint16_t t[768];
  constexpr StandardWeights() : t() {
    for (int v = 0; v < 256; ++v) {
      t[kRedWeight + v] = red_weight(static_cast<uint8_t>(v));
      t[kGreenWeight + v] = green_weight(static_cast<uint8_t>(v));
      t[kBlueWeight + v] = blue_weight(static_cast<uint8_t>(v));
    }
  }
};
constexpr StandardWeights kStandardWeights;

bool has_standard_weights(const uint16_t* t) {
  return std::memcmp(t, kStandardWeights.t, sizeof kStandardWeights.t) == 0;
}

// The grey levels of n pixels with the weights above. Vectorised with the
// byte shuffles of AVX2, taking the samples out of their pixels costs less
// than the lookups; without them it costs more, and the tables are used.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void standard_grey_levels(const uint8_t* in, uint32_t n, uint8_t* g) {
  for (uint32_t x = 0; x < n; ++x, in += 3)
    g[x] = static_cast<uint8_t>((red_weight(in[0]) + green_weight(in[1]) + blue_weight(in[2])) >> 1);
}
#endif

// The grey levels of n pixels: with `arithmetic` (the tables are the
// standard weights, and the processor has AVX2) by the arithmetic above,
// else through the tables.
void grey_levels(const uint16_t* t, bool arithmetic, const uint8_t* in, uint32_t n, uint8_t* g) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (arithmetic) {
    standard_grey_levels(in, n, g);
    return;
  }
#else
  (void)arithmetic;
#endif
  for (uint32_t x = 0; x < n; ++x, in += 3) g[x] = static_cast<uint8_t>(grey_of(t, in));
}

// The packers' choice of grey_levels' loop, made once per row.
bool by_arithmetic(const uint16_t* t) { return tw_wide_vectors() && has_standard_weights(t); }

// Eight bytes as a number, the first byte lowest.
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Eight bytes of 0 or 1, the first lowest, gathered into the bits of one
// byte: the first byte's bit becomes bit 7 (MsbFirst) or bit 0.
template <bool MsbFirst>
inline uint8_t gather_bits(uint64_t ones) {
  constexpr uint64_t kMagic = MsbFirst ? 0x8040201008040201ull : 0x0102040810204080ull;
  return static_cast<uint8_t>((ones * kMagic) >> 56);
}

// For each of the eight bytes: 1 where the byte of a is above the byte of
// t, else 0. The bytes are compared all at once in one 64-bit word: the
// subtraction t - a is made with the top bit of each byte set aside, so no
// byte borrows from its neighbour, and a byte's borrow out of its top bit
// is the answer.
inline uint64_t bytes_above(uint64_t a, uint64_t t) {
  constexpr uint64_t kTop = 0x8080808080808080ull;
  const uint64_t low = (t | kTop) - (a & ~kTop);
  const uint64_t diff = low ^ ((t ^ ~a) & kTop);
  const uint64_t borrow = (~t & a) | (~(t ^ a) & diff);
  return (borrow & kTop) >> 7;
}

// One bilevel row of w pixels: a bit per pixel, set where g is above the
// pixel's threshold (thresholds: the eight of x mod 8, the first in the
// lowest byte); flip (0xFF or 0) inverts the bits of the pixels, never the
// bits after the last one, which stay 0. The grey levels of a block of
// pixels come first, then their bits eight at a time.
template <bool MsbFirst>
void bilevel_row(const uint16_t* t, const uint8_t* in, uint32_t w, uint64_t thresholds, uint8_t flip, uint8_t* out) {
  static_assert(kBlock % 8 == 0);
  const bool arithmetic = by_arithmetic(t);
  const uint32_t whole = w & ~7u;  // the pixels of whole bytes
  uint8_t g[kBlock];
  for (uint32_t x0 = 0; x0 < whole; x0 += kBlock) {
    const uint32_t n = whole - x0 < kBlock ? whole - x0 : kBlock;
    grey_levels(t, arithmetic, in + 3 * static_cast<size_t>(x0), n, g);
    for (uint32_t k = 0; k < n; k += 8)
      *out++ = static_cast<uint8_t>(gather_bits<MsbFirst>(bytes_above(load_le64(g + k), thresholds)) ^ flip);
  }
  if (const uint32_t rest = w - whole) {
    const uint8_t* px = in + 3 * static_cast<size_t>(whole);
    uint64_t g8 = 0;
    for (uint32_t k = 0; k < rest; ++k) g8 |= static_cast<uint64_t>(grey_of(t, px + 3 * k) & 0xFFu) << (8 * k);
    const uint64_t valid = ~uint64_t{0} >> (8 * (8 - rest));
    const uint8_t mask = gather_bits<MsbFirst>(valid & 0x0101010101010101ull);
    *out = static_cast<uint8_t>(gather_bits<MsbFirst>(bytes_above(g8, thresholds) & valid) ^ (flip & mask));
  }
}

// The 4-bit grey sample of one pixel with the dither offset d: the average
// of the three 4-bit channel values of the pixel's colours raised by d.
inline unsigned grey4_sample(const uint16_t* t, const uint8_t* px, unsigned d) {
  auto up = [d](uint8_t v) { return v + d > 255 ? 255u : v + d; };
  return (t[kRedWeight + up(px[0])] + t[kGreenWeight + up(px[1])] + t[kBlueWeight + up(px[2])]) / 3u;
}

// Two 4-bit samples a byte, the even pixel of each pair in the high
// nibble; an odd width leaves the last byte's low nibble 0. (FillOrder 2
// reverses the bits of the packed bytes afterwards.)
template <typename Sample>
void pack_nibbles(uint32_t w, const uint8_t* in, uint8_t* out, Sample sample) {
  uint32_t x = 0;
  for (; x + 1 < w; x += 2, in += 6) *out++ = static_cast<uint8_t>((sample(in, 0) << 4) | sample(in + 3, 1));
  if (x < w) *out = static_cast<uint8_t>(sample(in, 0) << 4);
}

// Bytes of one packed row of the class being written.
uint32_t packed_row_bytes(const TIFFIMG* img) {
  if (img->stripInfo && img->stripInfo->rowBytes) return img->stripInfo->rowBytes;
  const uint32_t w = img->imageWidth;
  switch (img->tiffClass) {
    case TW_CLASS_G4: case TW_CLASS_P4: return (w + 1) >> 1;
    case TW_CLASS_R: return 3 * w;
    case TW_CLASS_S: return 4 * w;
    default: return w;
  }
}

// FillOrder 2: the row packed as for FillOrder 1, then the bits of every
// byte reversed. One instance per packer, chosen once per image. (The
// bilevel packer gathers its bits in that order itself.)
template <TW_PACKER Packer>
void pack_reversed(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  Packer(img, in, out);
  tw_reverse_bits(out, packed_row_bytes(img));
}

TW_PACKER reversed(TW_PACKER packer) {
  if (packer == TwPackGrey4) return pack_reversed<TwPackGrey4>;
  if (packer == TwPackGrey8) return pack_reversed<TwPackGrey8>;
  if (packer == TwPackRgb) return pack_reversed<TwPackRgb>;
  if (packer == TwPackPalette4) return pack_reversed<TwPackPalette4>;
  if (packer == TwPackPalette8) return pack_reversed<TwPackPalette8>;
  if (packer == TwPackCmyk) return pack_reversed<TwPackCmyk>;
  return packer;
}

template <bool Invert>
void grey4_row(const uint16_t* t, const uint8_t* offsets, uint32_t w, const uint8_t* in, uint8_t* out) {
  const unsigned d0 = offsets[0], d1 = offsets[1];
  pack_nibbles(w, in, out, [t, d0, d1](const uint8_t* px, unsigned odd) -> unsigned {
    const unsigned q = grey4_sample(t, px, odd ? d1 : d0);
    return (Invert ? 15u - q : q) & 0x0Fu;
  });
}

// The inks of n pixels a block at a time: each pixel is made one 32-bit
// word, R lowest, so that the ink loop works on whole words (and is
// vectorised): m in each of the low three bytes less the pixel, 255 - m on
// top; no byte borrows, as m is at least every sample.
void cmyk_inks_in_words(const uint8_t* in, uint32_t w, uint8_t* out) {
  uint32_t px[kBlock];
  uint32_t inks[kBlock];
  for (uint32_t x0 = 0; x0 < w; x0 += kBlock, in += 3 * kBlock, out += 4 * kBlock) {
    const uint32_t n = w - x0 < kBlock ? w - x0 : kBlock;
    // Two pixels from each 8-byte load, as long as the load stays in the row.
    uint32_t x = 0;
    for (; x + 1 < n && 3 * (x0 + x) + 8 <= 3 * w; x += 2) {
      const uint64_t a = load_le64(in + 3 * x);
      px[x] = static_cast<uint32_t>(a & 0xFFFFFF);
      px[x + 1] = static_cast<uint32_t>((a >> 24) & 0xFFFFFF);
    }
    for (; x < n; ++x)
      px[x] = static_cast<uint32_t>(in[3 * x]) | static_cast<uint32_t>(in[3 * x + 1]) << 8 |
              static_cast<uint32_t>(in[3 * x + 2]) << 16;
    for (x = 0; x < n; ++x) {
      const uint32_t v = px[x];
      const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = v >> 16;
      uint32_t m = r > g ? r : g;
      m = m > b ? m : b;
      inks[x] = ((m | m << 8 | m << 16) - v) | ((255 - m) << 24);
    }
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, inks, 4 * static_cast<size_t>(n));
    } else {
      for (x = 0; x < n; ++x)
        for (int k = 0; k < 4; ++k) out[4 * x + k] = static_cast<uint8_t>(inks[x] >> (8 * k));
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight pixels at a time in AVX2 registers: the 24 bytes, as two
// halves of four pixels, spread to one 32-bit word a pixel (the top byte
// 0); m, the largest byte of the word, put in all four bytes; m less the
// word, whose top byte m is turned to 255 - m. The first pixels that the
// loads would read past the row for are left to the words.
__attribute__((target("avx2"))) uint32_t cmyk_inks_avx2(const uint8_t* in, uint32_t w, uint8_t* out) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i firstByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,  //
                                             0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t x = 0;
  // The second load reads the 16 bytes from byte 3x + 12.
  for (; x + 8 <= w && 3 * static_cast<size_t>(x) + 28 <= 3 * static_cast<size_t>(w); x += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    __m256i m = _mm256_max_epu8(v, _mm256_srli_epi32(v, 8));
    m = _mm256_shuffle_epi8(_mm256_max_epu8(m, _mm256_srli_epi32(v, 16)), firstByte);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_xor_si256(_mm256_sub_epi8(m, v), top));
  }
  return x;
}
#endif

}  // namespace

void tw_cmyk_inks(const uint8_t* in, uint32_t w, uint8_t* out, bool wide) {
  // The inks are the inverted colours 255 - v (what the class's inversion
  // table holds) and black is the smallest of them, taken out of all three:
  // with m the largest of R, G and B that is m - R, m - G, m - B and 255 - m.
  uint32_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide) done = cmyk_inks_avx2(in, w, out);
#else
  (void)wide;
#endif
  cmyk_inks_in_words(in + 3 * static_cast<size_t>(done), w - done, out + 4 * static_cast<size_t>(done));
}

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
  return img->fillOrder == 2 ? reversed(packer) : packer;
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
      break;
    default:
      break;
  }
  return 0;
}

void tw_grey_levels(const uint16_t* t, const uint8_t* in, uint32_t n, uint8_t* g, bool wide) {
  grey_levels(t, wide && has_standard_weights(t), in, n, g);
}

void TwPackBilevel(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  const uint32_t rowBytes = img->stripInfo ? img->stripInfo->rowBytes : (img->imageWidth + 7u) >> 3;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, rowBytes);
    return;
  }
  // The row's threshold of every pixel x, by x mod 8: the cut level, or the
  // dither row of this row repeated.
  uint64_t thresholds = 0;
  const uint8_t* dither = dither4x4[row_number(img) & 3];
  for (int k = 0; k < 8; ++k)
    thresholds |= static_cast<uint64_t>(img->cutLevel ? img->cutLevel : dither[k & 3]) << (8 * k);
  // A set bit is white, unless the file says WhiteIsZero: then it is black.
  const uint8_t flip = img->photometric == 0 ? 0xFF : 0;
  // Never more pixels than the row has bytes for; bytes beyond the pixels
  // are cleared.
  uint32_t w = img->imageWidth;
  if (w > rowBytes * 8) w = rowBytes * 8;
  // FillOrder 2: the first pixel in bit 0, the bits of the FillOrder 1 byte
  // reversed.
  if (img->fillOrder == 2)
    bilevel_row<false>(t, in, w, thresholds, flip, out);
  else
    bilevel_row<true>(t, in, w, thresholds, flip, out);
  const uint32_t used = (w + 7) >> 3;
  if (used < rowBytes) std::memset(out + used, 0, rowBytes - used);
}

void TwPackGrey4(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, (img->imageWidth + 1u) >> 1);
    return;
  }
  const uint8_t* offsets = dither2x2[row_number(img) & 1];
  if (img->photometric == 0)
    grey4_row<true>(t, offsets, img->imageWidth, in, out);
  else
    grey4_row<false>(t, offsets, img->imageWidth, in, out);
}

void TwPackGrey8(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  const uint32_t w = img->imageWidth;
  if (!t) {  // no tables: nothing to threshold against
    std::memset(out, 0, w);
    return;
  }
  grey_levels(t, by_arithmetic(t), in, w, out);
  if (img->photometric == 0) {
    for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(255u - out[x]);
  }
}

void TwPackRgb(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  std::memcpy(out, in, static_cast<size_t>(img->imageWidth) * 3);
}

void TwPackPalette4(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  // An index above 15 keeps its low four bits.
  pack_nibbles(img->imageWidth, in, out, [](const uint8_t* px, unsigned) -> unsigned { return px[0] & 0x0Fu; });
}

void TwPackPalette8(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint32_t w = img->imageWidth;
  for (uint32_t x = 0; x < w; ++x) out[x] = in[3 * x];
}

void TwPackCmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  tw_cmyk_inks(in, img->imageWidth, out, tw_wide_vectors());
}

void TwAddHistogram(TIFFIMG* img, const uint8_t* in) {
  uint16_t* t = img->reduceTables;
  if (!t) return;  // no grey tables for this image
  uint16_t* bins = t + kGreyHistogram;
  const uint32_t w = img->imageWidth;
  // Four sets of counters taken in turn, so that a run of one grey level
  // does not wait for its own last count; their sums go into the 16-bit
  // bins, which wrap just as if every pixel had been counted there.
  uint16_t part[4][256] = {};
  uint8_t g[kBlock];
  const bool arithmetic = by_arithmetic(t);
  for (uint32_t x0 = 0; x0 < w; x0 += kBlock, in += 3 * kBlock) {
    const uint32_t n = w - x0 < kBlock ? w - x0 : kBlock;
    grey_levels(t, arithmetic, in, n, g);
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
      ++part[0][g[x]];
      ++part[1][g[x + 1]];
      ++part[2][g[x + 2]];
      ++part[3][g[x + 3]];
    }
    for (; x < n; ++x) ++part[0][g[x]];
  }
  for (int i = 0; i < 256; ++i)
    bins[i] = static_cast<uint16_t>(bins[i] + part[0][i] + part[1][i] + part[2][i] + part[3][i]);
}
