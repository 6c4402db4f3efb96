// Row conversion: one stored row of any readable class becomes ImageWidth
// pixels of 8-bit red, green and blue. Every converter reads at most the
// row's rowBytes bytes and writes exactly ImageWidth x 3 bytes; pixels the
// row does not hold come out black.
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/tw_core.h"
#include "tw_colour.h"

TW_ALPHA_COMBINER alpha_combiner = nullptr;

uint8_t tw_high_nibble(uint8_t value) { return static_cast<uint8_t>(value >> 4); }
uint8_t tw_low_nibble(uint8_t value) { return static_cast<uint8_t>(value & 0x0F); }

TW_NIBBLE first_nibble = tw_high_nibble;

const uint8_t ramp5[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,  90,  98,  106, 115, 123,
                           131, 139, 148, 156, 164, 172, 180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

namespace {

// convLevels of the image being converted, for the combiner (which is
// given no handle); set by the selector and by every converter that
// combines.
uint16_t combine_levels = 0;

// ---- shared pieces ----

struct RowShape {
  uint32_t width;     // pixels to write
  uint32_t rowBytes;  // bytes that may be read
};

RowShape shape(const TIFFIMG* img) {
  RowShape s{img->imageWidth, 0};
  if (img->stripInfo) s.rowBytes = img->stripInfo->rowBytes;
  return s;
}

// Number of whole pixels of `stride` bytes whose first `need` bytes lie in
// the row, at most the image width.
uint32_t pixels_in_row(const RowShape& s, uint32_t stride, uint32_t need) {
  if (stride == 0) stride = 1;
  if (s.rowBytes < need) return 0;
  uint32_t n = (s.rowBytes - need) / stride + 1;
  return n < s.width ? n : s.width;
}

void blacken_rest(uint8_t* out, uint32_t done, uint32_t width) {
  if (done < width) std::memset(out + 3 * done, 0, 3 * static_cast<size_t>(width - done));
}

// The layout of the rows a converter of whole-byte samples reads: the
// stored rows of the image, or the 8-bit rows its 16-bit rows are narrowed
// to (half the bytes, the differencing already undone).
struct RowLayout {
  RowShape shape;
  uint32_t pixelBytes;  // 0: the converter's own pixel size
  uint16_t extraSamples;
  bool predicted;       // the samples are differenced along the row
};

RowLayout layout_of(const TIFFIMG* img) {
  RowLayout l{shape(img), 0, 0, img->lzwPredictor != 0};
  if (img->stripInfo) {
    l.pixelBytes = img->stripInfo->pixelBytes;
    l.extraSamples = img->stripInfo->extraSamples;
  }
  return l;
}

uint32_t pixel_stride(const RowLayout& l, uint32_t fallback) { return l.pixelBytes ? l.pixelBytes : fallback; }

bool low_nibble_first() { return first_nibble == tw_low_nibble; }

// Colours of the first n table entries as bytes (the low 8 bits of each
// entry); an index beyond the table takes its last entry, and a missing
// table gives black.
void palette_from_clut(const TIFFIMG* img, uint32_t n, uint8_t* pal) {
  uint32_t entries = (img->clutRed && img->clutGreen && img->clutBlue) ? img->clutEntries : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (entries == 0) {
      pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = 0;
      continue;
    }
    uint32_t k = i < entries ? i : entries - 1;
    pal[3 * i] = static_cast<uint8_t>(img->clutRed[k]);
    pal[3 * i + 1] = static_cast<uint8_t>(img->clutGreen[k]);
    pal[3 * i + 2] = static_cast<uint8_t>(img->clutBlue[k]);
  }
}

void palette_of_indices(uint32_t n, uint8_t* pal) {
  for (uint32_t i = 0; i < n; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = static_cast<uint8_t>(i);
}

// Three 256-entry tables for 8-bit values: the handle's own when they are
// complete, otherwise clamped copies.
struct Lut256 {
  const uint16_t* r;
  const uint16_t* g;
  const uint16_t* b;
  uint16_t own[3][256];

  explicit Lut256(const TIFFIMG* img) {
    uint32_t entries = (img->clutRed && img->clutGreen && img->clutBlue) ? img->clutEntries : 0;
    if (entries >= 256) {
      r = img->clutRed;
      g = img->clutGreen;
      b = img->clutBlue;
      return;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      if (entries == 0) {
        own[0][i] = own[1][i] = own[2][i] = 0;
      } else {
        uint32_t k = i < entries ? i : entries - 1;
        own[0][i] = img->clutRed[k];
        own[1][i] = img->clutGreen[k];
        own[2][i] = img->clutBlue[k];
      }
    }
    r = own[0];
    g = own[1];
    b = own[2];
  }
};

// Runs the combiner with background 0. The library's own combiner is done
// inline (with background 0 it is alpha x value in 16 bits).
inline void combine(uint16_t* r, uint16_t* g, uint16_t* b, uint16_t a) {
  if (alpha_combiner == alpha_combine) {
    *r = static_cast<uint16_t>(a * *r);
    *g = static_cast<uint16_t>(a * *g);
    *b = static_cast<uint16_t>(a * *b);
  } else {
    alpha_combiner(r, g, b, a, 0);
  }
}

// Brings an 8-bit product alpha x value back to 0..255, rounding, so that
// an opaque pixel keeps its colour.
inline uint16_t unscale8(uint16_t v) { return static_cast<uint16_t>((static_cast<uint32_t>(v) + 127) / 255); }

// ---- whole-byte samples, a block of pixels at a time ----
// A row of 8-bit samples is converted kBlock pixels at a time, in loops
// chosen once per row for what holds for the whole row: the samples taken
// out of their pixels (as running sums when the row is differenced), the
// colours weighed by an unassociated alpha, and the colours looked up in
// the image's tables (left out when these are the identity). No pixel
// tests an option, and each loop is plain enough to be vectorised.

constexpr uint32_t kBlock = 256;

// The running sums of a differenced row, one per sample read.
struct Running {
  uint8_t v[4] = {0, 0, 0, 0};
};

// Calls block(src, dst, m) for the n pixels of a row (stride bytes each)
// kBlock at a time, with dst their place in the output.
template <typename Block>
void in_blocks(const uint8_t* in, uint32_t stride, uint32_t n, uint8_t* out, Block block) {
  for (uint32_t x = 0; x < n; x += kBlock) {
    const uint32_t m = n - x < kBlock ? n - x : kBlock;
    block(in + static_cast<size_t>(x) * stride, out + 3 * static_cast<size_t>(x), m);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The running sums of pixels of three samples (a differenced RGB row) 16
// pixels at a time in vector registers, 16 bytes a step: within the step
// each byte gets the bytes 3, 6 and 12 before it added (the sums of up to
// eight bytes of its sample), then the last three sums of the step before,
// spread so that each lands on the bytes of its sample. Returns the
// pixels done (a multiple of 16), with `run` the sums after them.
__attribute__((target("avx2"))) uint32_t running_sums3_wide(const uint8_t* in, uint32_t n, uint8_t* out,
                                                          Running& run) {
  const __m128i last3 = _mm_setr_epi8(13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13);
  __m128i before = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(run.v[0]),
                                 static_cast<char>(run.v[1]), static_cast<char>(run.v[2]));
  const uint32_t whole = n & ~15u;
  for (uint32_t i = 0; i < 3 * whole; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 12));
    x = _mm_add_epi8(x, _mm_shuffle_epi8(before, last3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    before = x;
  }
  if (whole) {
    const uint8_t* end = out + 3 * static_cast<size_t>(whole);
    run.v[0] = end[-3], run.v[1] = end[-2], run.v[2] = end[-1];
  }
  return whole;
}
#endif

// Takes the first Samples samples of n pixels of `stride` bytes into dst
// (Samples bytes a pixel), running sums when Predicted (the first pixel of
// the row is the sums' start, so it comes out as stored). Returns what to
// read: dst, or the row itself when it already is that.
template <bool Predicted, uint32_t Samples>
const uint8_t* take_samples(const uint8_t* in, uint32_t stride, uint32_t n, uint8_t* dst, Running& run,
                            bool wide = tw_wide_vectors()) {
  static_assert(Samples >= 1 && Samples <= 4);
  if (!Predicted && stride == Samples) return in;
  uint8_t* d = dst;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Predicted && Samples == 3) {
    if (stride == 3 && wide) {
      const uint32_t done = running_sums3_wide(in, n, dst, run);
      in += 3 * static_cast<size_t>(done), d += 3 * static_cast<size_t>(done), n -= done;
    }
  }
#else
  (void)wide;
#endif
  // The sums are held one to a variable, so that they stay in registers.
  uint8_t v0 = run.v[0], v1 = run.v[1], v2 = run.v[2], v3 = run.v[3];
  auto next = [](uint8_t& v, uint8_t stored) { v = Predicted ? static_cast<uint8_t>(v + stored) : stored; };
  for (uint32_t i = 0; i < n; ++i, in += stride, d += Samples) {
    next(v0, in[0]);
    d[0] = v0;
    if constexpr (Samples > 1) {
      next(v1, in[1]);
      d[1] = v1;
    }
    if constexpr (Samples > 2) {
      next(v2, in[2]);
      d[2] = v2;
    }
    if constexpr (Samples > 3) {
      next(v3, in[3]);
      d[3] = v3;
    }
  }
  run.v[0] = v0, run.v[1] = v1, run.v[2] = v2, run.v[3] = v3;
  return dst;
}

template <uint32_t Samples>
const uint8_t* take_samples(bool predicted, const uint8_t* in, uint32_t stride, uint32_t n, uint8_t* dst,
                            Running& run) {
  return predicted ? take_samples<true, Samples>(in, stride, n, dst, run)
                   : take_samples<false, Samples>(in, stride, n, dst, run);
}

// Whether the tables leave every 8-bit value as it is (the transfer table
// of an RGB image with the built-in gamma).
bool is_identity(const Lut256& lut) {
  unsigned differ = 0;
  for (uint32_t v = 0; v < 256; ++v) differ |= ((lut.r[v] ^ v) | (lut.g[v] ^ v) | (lut.b[v] ^ v)) & 0xFFu;
  return differ == 0;
}

// Each colour of n pixels through its table (the low 8 bits of an entry).
void look_up(const Lut256& lut, uint8_t* rgb, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, rgb += 3) {
    rgb[0] = static_cast<uint8_t>(lut.r[rgb[0]]);
    rgb[1] = static_cast<uint8_t>(lut.g[rgb[1]]);
    rgb[2] = static_cast<uint8_t>(lut.b[rgb[2]]);
  }
}

// Colours weighed by their alpha over black and brought back to 8 bits:
// from n pixels of three colours (stride bytes apart) and an alpha at
// offset alphaAt, to out. The library's combiner is alpha x value; any
// other is called as it is.
void weigh_by_alpha(const uint8_t* src, uint32_t stride, uint32_t alphaAt, uint32_t n, uint8_t* out) {
  if (alpha_combiner == alpha_combine) {
    for (uint32_t i = 0; i < n; ++i, src += stride, out += 3) {
      const uint32_t a = src[alphaAt];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(unscale8(static_cast<uint16_t>(a * src[c])));
    }
    return;
  }
  for (uint32_t i = 0; i < n; ++i, src += stride, out += 3) {
    uint16_t r = src[0], g = src[1], b = src[2];
    alpha_combiner(&r, &g, &b, src[alphaAt], 0);
    out[0] = static_cast<uint8_t>(unscale8(r));
    out[1] = static_cast<uint8_t>(unscale8(g));
    out[2] = static_cast<uint8_t>(unscale8(b));
  }
}

// ---- packed samples (1, 2 and 4 bits) through byte expansion tables ----
// Each table turns one input byte into the RGB bytes of all its pixels. It
// is rebuilt only when the colours or the bit order change, so a whole
// image is converted with one table.

template <int Bits>
struct Expansion {
  static constexpr int kPixels = 8 / Bits;
  static constexpr int kColours = 1 << Bits;
  uint8_t key[3 * kColours + 1];
  bool valid = false;
  uint8_t table[256][3 * kPixels];

  const uint8_t (*get(const uint8_t* pal, uint8_t order))[3 * kPixels] {
    if (!valid || key[3 * kColours] != order || std::memcmp(key, pal, 3 * kColours) != 0) {
      std::memcpy(key, pal, 3 * kColours);
      key[3 * kColours] = order;
      for (int byte = 0; byte < 256; ++byte) {
        for (int p = 0; p < kPixels; ++p) {
          int shift = order ? p * Bits : (kPixels - 1 - p) * Bits;
          int v = (byte >> shift) & (kColours - 1);
          std::memcpy(&table[byte][3 * p], pal + 3 * v, 3);
        }
      }
      valid = true;
    }
    return table;
  }
};

Expansion<1> expand1;
Expansion<2> expand2;
Expansion<4> expand4;

// order: 1 when the first pixel is in the least significant bits.
template <int Bits>
void expand_row(Expansion<Bits>& ex, const uint8_t* pal, uint8_t order, const RowShape& s, const uint8_t* in,
                uint8_t* out) {
  constexpr uint32_t per = Expansion<Bits>::kPixels;
  uint64_t avail = static_cast<uint64_t>(s.rowBytes) * per;
  uint32_t n = avail < s.width ? static_cast<uint32_t>(avail) : s.width;
  const auto* table = ex.get(pal, order);
  uint32_t whole = n / per;
  for (uint32_t i = 0; i < whole; ++i) std::memcpy(out + 3 * per * i, table[in[i]], 3 * per);
  uint32_t rest = n - whole * per;
  if (rest) std::memcpy(out + 3 * per * whole, table[in[whole]], 3 * rest);
  blacken_rest(out, n, s.width);
}

// 4-bit samples differenced along the row: each value is the previous one
// plus the stored nibble, modulo 16.
void row_4bit_predicted(const uint8_t* pal, const RowShape& s, const uint8_t* in, uint8_t* out) {
  uint64_t avail = static_cast<uint64_t>(s.rowBytes) * 2;
  uint32_t n = avail < s.width ? static_cast<uint32_t>(avail) : s.width;
  bool lowFirst = low_nibble_first();
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t byte = in[i >> 1];
    uint32_t nib = ((i & 1) == 0) == lowFirst ? (byte & 0x0F) : (byte >> 4);
    v = i == 0 ? nib : ((v + nib) & 0x0F);
    std::memcpy(out + 3 * i, pal + 3 * v, 3);
  }
  blacken_rest(out, n, s.width);
}

void row_4bit_with(const uint8_t* pal, TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  RowShape s = shape(img);
  if (img->lzwPredictor)
    row_4bit_predicted(pal, s, in, out);
  else
    expand_row(expand4, pal, low_nibble_first() ? 1 : 0, s, in, out);
}

// ---- 8-bit one-colour-sample rows (grey, palette, Towns 256) ----

void row_8bit_with(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out, bool index) {
  const RowShape& s = l.shape;
  const uint32_t stride = pixel_stride(l, 1);
  const bool alpha = !index && alpha_combiner && l.extraSamples != 0 && stride >= 2;
  const uint32_t n = pixels_in_row(s, stride, alpha ? 2 : 1);
  Lut256 lut(img);
  combine_levels = img->convLevels;
  Running run;
  uint8_t samples[2 * kBlock];
  uint8_t colours[4 * kBlock];
  in_blocks(in, stride, n, out, [&](const uint8_t* src, uint8_t* dst, uint32_t m) {
    if (index) {
      const uint8_t* v = take_samples<1>(l.predicted, src, stride, m, samples, run);
      for (uint32_t i = 0; i < m; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = v[i];
    } else if (!alpha) {
      const uint8_t* v = take_samples<1>(l.predicted, src, stride, m, samples, run);
      for (uint32_t i = 0; i < m; ++i) {
        dst[3 * i] = static_cast<uint8_t>(lut.r[v[i]]);
        dst[3 * i + 1] = static_cast<uint8_t>(lut.g[v[i]]);
        dst[3 * i + 2] = static_cast<uint8_t>(lut.b[v[i]]);
      }
    } else {
      // The index's colours and the alpha beside it, then weighed.
      const uint8_t* va = take_samples<2>(l.predicted, src, stride, m, samples, run);
      for (uint32_t i = 0; i < m; ++i) {
        colours[4 * i] = static_cast<uint8_t>(lut.r[va[2 * i]]);
        colours[4 * i + 1] = static_cast<uint8_t>(lut.g[va[2 * i]]);
        colours[4 * i + 2] = static_cast<uint8_t>(lut.b[va[2 * i]]);
        colours[4 * i + 3] = va[2 * i + 1];
      }
      weigh_by_alpha(colours, 4, 3, m, dst);
    }
  });
  blacken_rest(out, n, s.width);
}

uint32_t tag_value(const TAGIMG* t, uint32_t i) {
  if (t->values) return t->values[i];
  if (t->bytes) return t->bytes[i];
  return 0;
}

}  // namespace

// ---- colour converters ----

void row_1bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[6];
  palette_from_clut(img, 2, pal);
  expand_row(expand1, pal, 0, shape(img), in, out);
}

void row_2bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[12];
  palette_from_clut(img, 4, pal);
  expand_row(expand2, pal, 0, shape(img), in, out);
}

void row_4bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[48];
  palette_from_clut(img, 16, pal);
  row_4bit_with(pal, img, in, out);
}

void row_8bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out) { row_8bit_with(img, layout_of(img), in, out, false); }

namespace {

void rgb8_with(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out) {
  const RowShape& s = l.shape;
  const uint32_t stride = pixel_stride(l, 3);
  const bool alpha = l.extraSamples != 0 && alpha_combiner && stride >= 4;
  const uint32_t n = pixels_in_row(s, stride, alpha ? 4 : 3);
  Lut256 lut(img);
  const bool identity = is_identity(lut);
  combine_levels = img->convLevels;
  Running run;
  uint8_t samples[4 * kBlock];
  in_blocks(in, stride, n, out, [&](const uint8_t* src, uint8_t* dst, uint32_t m) {
    if (alpha) {
      weigh_by_alpha(take_samples<4>(l.predicted, src, stride, m, samples, run), 4, 3, m, dst);
    } else {
      // Straight into the output when the samples are the colours.
      const uint8_t* rgb = l.predicted ? take_samples<true, 3>(src, stride, m, dst, run)
                                       : take_samples<false, 3>(src, stride, m, dst, run);
      if (rgb != dst) std::memcpy(dst, rgb, 3 * static_cast<size_t>(m));
    }
    if (!identity) look_up(lut, dst, m);
  });
  blacken_rest(out, n, s.width);
}

}  // namespace

void row_rgb8(TIFFIMG* img, const uint8_t* in, uint8_t* out) { rgb8_with(img, layout_of(img), in, out); }

void row_rgba4(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  RowShape s = shape(img);
  // The nibbles follow one another across the row: red, green, blue and,
  // with a fourth sample, the alpha; each level is 17 times its nibble.
  const uint32_t spp = img->samplesPerPixel >= 4 ? 4 : 3;
  const uint64_t avail = static_cast<uint64_t>(s.rowBytes) * 2 / spp;
  const uint32_t n = avail < s.width ? static_cast<uint32_t>(avail) : s.width;
  Lut256 lut(img);
  auto level = [in](uint32_t k) {
    return static_cast<uint16_t>(17 * ((k & 1) ? in[k >> 1] & 0x0F : in[k >> 1] >> 4));
  };
  if (alpha_combiner && spp == 4) {
    combine_levels = 256;
    for (uint32_t i = 0, k = 0; i < n; ++i, k += 4) {
      uint16_t r = level(k), g = level(k + 1), b = level(k + 2);
      combine(&r, &g, &b, level(k + 3));
      out[3 * i] = static_cast<uint8_t>(lut.r[unscale8(r)]);
      out[3 * i + 1] = static_cast<uint8_t>(lut.g[unscale8(g)]);
      out[3 * i + 2] = static_cast<uint8_t>(lut.b[unscale8(b)]);
    }
  } else {
    for (uint32_t i = 0, k = 0; i < n; ++i, k += spp) {
      out[3 * i] = static_cast<uint8_t>(lut.r[level(k)]);
      out[3 * i + 1] = static_cast<uint8_t>(lut.g[level(k + 1)]);
      out[3 * i + 2] = static_cast<uint8_t>(lut.b[level(k + 2)]);
    }
  }
  blacken_rest(out, n, s.width);
}

void row_towns32k(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  RowShape s = shape(img);
  uint32_t n = pixels_in_row(s, 2, 2);
  bool big = img->byteOrder == TW_ORDER_MOTOROLA;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + 2 * i;
    uint32_t v = big ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : p[0] | (static_cast<uint32_t>(p[1]) << 8);
    out[3 * i] = ramp5[(v >> 5) & 31];
    out[3 * i + 1] = ramp5[(v >> 10) & 31];
    out[3 * i + 2] = ramp5[v & 31];
  }
  blacken_rest(out, n, s.width);
}

namespace {

// Whether the table is the inversion 255 - v (in its low 8 bits).
bool is_inversion(const uint16_t* inv) {
  unsigned differ = 0;
  for (uint32_t v = 0; v < 256; ++v) differ |= (inv[v] ^ (255 - v)) & 0xFFu;
  return differ == 0;
}

// The colours of n pixels of four inks (C, M, Y, K), through the inversion:
// red = 255 - min(C + K, 255) = (255 - K) - C when that is not below 0, and
// so on. Each pixel is one 32-bit word (C lowest) in the loop that works
// the colours out, a loop of whole words; the words are then laid down
// three bytes apart.
#if defined(__x86_64__) && defined(__GNUC__)
// The same eight pixels at a time in AVX2 registers: 255 - K put in the
// three colour bytes of each pixel's word, C, M and Y taken from it with
// the subtraction that stops at 0, and the words' three colour bytes laid
// down 24 bytes a step (the 16-byte stores write 4 bytes past the colours,
// which the next step writes over: the loop stops while the last store
// still ends inside the output). Returns the pixels done.
__attribute__((target("avx2"))) uint32_t inks_to_rgb_wide(const uint8_t* cmyk, uint32_t n, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi8(-1);
  const __m256i white = _mm256_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1,  //
                                         3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
  const __m256i close = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t i = 0;
  for (; i + 8 <= n && 3 * static_cast<size_t>(i) + 28 <= 3 * static_cast<size_t>(n); i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cmyk + 4 * static_cast<size_t>(i)));
    const __m256i w = _mm256_shuffle_epi8(_mm256_xor_si256(v, ones), white);
    const __m256i rgb = _mm256_shuffle_epi8(_mm256_subs_epu8(w, v), close);
    uint8_t* o = out + 3 * static_cast<size_t>(i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(rgb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(rgb, 1));
  }
  return i;
}
#endif

void inks_to_rgb(const uint8_t* cmyk, uint32_t n, uint8_t* out, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide) {
    const uint32_t done = inks_to_rgb_wide(cmyk, n, out);
    cmyk += 4 * static_cast<size_t>(done), out += 3 * static_cast<size_t>(done), n -= done;
  }
#else
  (void)wide;
#endif
  uint32_t rgb[kBlock];
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, cmyk + 4 * static_cast<size_t>(i), 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    const int32_t white = 255 - static_cast<int32_t>(w >> 24);
    const int32_t r = white - static_cast<int32_t>(w & 0xFF);
    const int32_t g = white - static_cast<int32_t>((w >> 8) & 0xFF);
    const int32_t b = white - static_cast<int32_t>((w >> 16) & 0xFF);
    rgb[i] = static_cast<uint32_t>(r > 0 ? r : 0) | static_cast<uint32_t>(g > 0 ? g : 0) << 8 |
             static_cast<uint32_t>(b > 0 ? b : 0) << 16;
  }
  uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four bytes a pixel, the fourth written over by the next pixel.
    for (; i + 1 < n; ++i) std::memcpy(out + 3 * static_cast<size_t>(i), &rgb[i], 4);
  }
  for (; i < n; ++i) {
    out[3 * i] = static_cast<uint8_t>(rgb[i]);
    out[3 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(rgb[i] >> 16);
  }
}

void cmyk_with(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out) {
  const RowShape& s = l.shape;
  const uint32_t stride = pixel_stride(l, 4);
  // Three inks without black are read as C, M, Y with no K.
  const bool hasBlack = stride >= 4;
  const uint32_t n = pixels_in_row(s, stride, hasBlack ? 4 : 3);
  const uint16_t* inv = img->reduceTables;
  const bool inversion = !inv || is_inversion(inv);
  const bool wide = tw_wide_vectors();
  Running run;
  uint8_t samples[4 * kBlock];
  uint8_t inks[3 * kBlock];
  in_blocks(in, stride, n, out, [&](const uint8_t* src, uint8_t* dst, uint32_t m) {
    const uint8_t* p;
    if (hasBlack) {
      p = take_samples<4>(l.predicted, src, stride, m, samples, run);
    } else {
      // C, M, Y and a black of 0.
      const uint8_t* cmy = take_samples<3>(l.predicted, src, stride, m, inks, run);
      for (uint32_t i = 0; i < m; ++i) {
        samples[4 * i] = cmy[3 * i];
        samples[4 * i + 1] = cmy[3 * i + 1];
        samples[4 * i + 2] = cmy[3 * i + 2];
        samples[4 * i + 3] = 0;
      }
      p = samples;
    }
    if (inversion) {
      inks_to_rgb(p, m, dst, wide);
      return;
    }
    for (uint32_t i = 0; i < m; ++i, p += 4) {
      const uint32_t rc = static_cast<uint32_t>(p[0]) + p[3], gm = static_cast<uint32_t>(p[1]) + p[3],
                     by = static_cast<uint32_t>(p[2]) + p[3];
      dst[3 * i] = static_cast<uint8_t>(inv[rc > 255 ? 255 : rc]);
      dst[3 * i + 1] = static_cast<uint8_t>(inv[gm > 255 ? 255 : gm]);
      dst[3 * i + 2] = static_cast<uint8_t>(inv[by > 255 ? 255 : by]);
    }
  });
  blacken_rest(out, n, s.width);
}

}  // namespace

void row_cmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out) { cmyk_with(img, layout_of(img), in, out); }

// ---- index converters: the sample value in all three bytes ----

void row_1bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[6];
  palette_of_indices(2, pal);
  expand_row(expand1, pal, 0, shape(img), in, out);
}

void row_2bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[12];
  palette_of_indices(4, pal);
  expand_row(expand2, pal, 0, shape(img), in, out);
}

void row_4bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t pal[48];
  palette_of_indices(16, pal);
  row_4bit_with(pal, img, in, out);
}

void row_8bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out) { row_8bit_with(img, layout_of(img), in, out, true); }

// ---- 16-bit samples: the high byte of each, then as the 8-bit image ----

namespace {

// The converters of whole-byte samples read at most the first four samples
// of a pixel (colours and alpha); further samples are narrowed without
// undoing their differencing, as nothing reads them.
constexpr uint32_t kSamplesRead = 4;

// Writes the high byte of each of the row's n 16-bit samples (in the file's
// byte order); with Predicted, after undoing horizontal differencing on
// 16-bit units (spp samples a pixel).
// The sample at index i of a row of 16-bit samples in that byte order.
template <bool Big>
inline uint16_t sample16(const uint8_t* in, uint32_t i) {
  uint16_t v;
  std::memcpy(&v, in + 2 * static_cast<size_t>(i), 2);
  if constexpr (Big != (std::endian::native == std::endian::big)) v = __builtin_bswap16(v);
  return v;
}

// narrow16 with the predictor for pixels of Spp samples (1 to 4): the
// running value of each sample kept in a register.
template <bool Big, uint32_t Spp>
void narrow16_predicted(const uint8_t* in, uint32_t n, uint8_t* out) {
  uint16_t prev[Spp];
  uint32_t i = 0;
  for (; i < Spp && i < n; ++i) {
    prev[i] = sample16<Big>(in, i);
    out[i] = static_cast<uint8_t>(prev[i] >> 8);
  }
  for (; i + Spp <= n; i += Spp) {
    for (uint32_t k = 0; k < Spp; ++k) {
      prev[k] = static_cast<uint16_t>(prev[k] + sample16<Big>(in, i + k));
      out[i + k] = static_cast<uint8_t>(prev[k] >> 8);
    }
  }
  for (uint32_t k = 0; i < n; ++i, ++k)
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(prev[k] + sample16<Big>(in, i)) >> 8);
}

template <bool Big, bool Predicted>
void narrow16(const uint8_t* in, uint32_t n, uint32_t spp, uint8_t* out) {
  if (!Predicted) {
    const uint8_t* high = in + (Big ? 0 : 1);
    for (uint32_t i = 0; i < n; ++i) out[i] = high[2 * i];
    return;
  }
  switch (spp) {
    case 1: return narrow16_predicted<Big, 1>(in, n, out);
    case 2: return narrow16_predicted<Big, 2>(in, n, out);
    case 3: return narrow16_predicted<Big, 3>(in, n, out);
    case 4: return narrow16_predicted<Big, 4>(in, n, out);
    default: break;
  }
  uint16_t prev[kSamplesRead] = {};
  for (uint32_t i = 0, k = 0; i < n; ++i) {
    const uint8_t* p = in + 2 * i;
    uint16_t v = static_cast<uint16_t>(Big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
    if (k < kSamplesRead) {
      if (i >= spp) v = static_cast<uint16_t>(v + prev[k]);
      prev[k] = v;
    }
    out[i] = static_cast<uint8_t>(v >> 8);
    if (++k == spp) k = 0;
  }
}

typedef void (*TW_LAYOUT_CONVERTER)(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out);

void grey8_colours(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out) {
  row_8bit_with(img, l, in, out, false);
}
void grey8_indices(TIFFIMG* img, const RowLayout& l, const uint8_t* in, uint8_t* out) {
  row_8bit_with(img, l, in, out, true);
}

// A 16-bit row narrowed to the 8-bit row of the same samples, converted by
// the 8-bit image's converter. One instance per converter, byte order and
// predictor, chosen once per image.
template <TW_LAYOUT_CONVERTER Convert8, bool Big, bool Predicted>
void row_16bit(TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  uint8_t narrowed[TW_ALLOC_LIMIT / 2 + 1];
  RowLayout l = layout_of(img);
  const uint32_t spp = img->samplesPerPixel ? img->samplesPerPixel : 1;
  const uint32_t n = l.shape.rowBytes / 2 < sizeof narrowed ? l.shape.rowBytes / 2 : sizeof narrowed;
  narrow16<Big, Predicted>(in, n, spp, narrowed);
  l.shape.rowBytes = n;
  l.pixelBytes /= 2;
  l.predicted = false;
  Convert8(img, l, narrowed, out);
}

template <TW_LAYOUT_CONVERTER Convert8>
TW_ROWCONV sixteen_bit_for(const TIFFIMG* img) {
  const bool big = img->byteOrder == TW_ORDER_MOTOROLA;
  if (img->lzwPredictor) return big ? row_16bit<Convert8, true, true> : row_16bit<Convert8, false, true>;
  return big ? row_16bit<Convert8, true, false> : row_16bit<Convert8, false, false>;
}

// The 16-bit converter standing for the 8-bit image's converter, or null.
TW_ROWCONV sixteen_bit(const TIFFIMG* img, TW_ROWCONV conv8) {
  if (conv8 == row_8bit_clut) return sixteen_bit_for<grey8_colours>(img);
  if (conv8 == row_8bit_index) return sixteen_bit_for<grey8_indices>(img);
  if (conv8 == row_rgb8) return sixteen_bit_for<rgb8_with>(img);
  if (conv8 == row_cmyk) return sixteen_bit_for<cmyk_with>(img);
  return nullptr;
}

}  // namespace

// ---- alpha ----

void alpha_combine(uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t alpha, uint16_t background) {
  uint16_t levels = combine_levels;
  uint16_t rest = static_cast<uint16_t>(static_cast<uint16_t>(levels - alpha) * background);
  *red = static_cast<uint16_t>(alpha * *red + rest);
  *green = static_cast<uint16_t>(alpha * *green + rest);
  *blue = static_cast<uint16_t>(alpha * *blue + rest);
}

// ---- selection ----

namespace {
TW_ROWCONV select_for_class(TIFFIMG* img);
}  // namespace

TW_ROWCONV select_row_converter(TIFFIMG* img) {
  TW_ROWCONV conv = select_for_class(img);
  if (conv && img->bitsPerSample == 16 && img->tiffClass != TW_CLASS_TOWNS32K) {
    // Combined as 8-bit samples are.
    img->convLevels = 256;
    combine_levels = 256;
    return sixteen_bit(img, conv);
  }
  return conv;
}

namespace {

TW_ROWCONV select_for_class(TIFFIMG* img) {
  img->convMode = 0;
  img->convLevels = static_cast<uint16_t>(img->bitsPerSample < 16 ? (1u << img->bitsPerSample) : 0);
  combine_levels = img->convLevels;
  alpha_combiner = nullptr;
  first_nibble = tw_high_nibble;

  if (TAGIMG* t = TwLoadTag(img, TW_TAG_EXTRA_SAMPLES)) {
    uint32_t count = t->count;
    if (count > 1) {
      bool equal = true;
      for (uint32_t i = 1; i < count && equal; ++i) equal = tag_value(t, i) == tag_value(t, 0);
      if (!equal || tag_value(t, 0) == 1) {
        TwFreeTag(t);
        return nullptr;
      }
    }
    // Unassociated alpha (2) is weighted in over black. Associated alpha (1)
    // is already in the colours: composited over black they are the stored
    // values, taken as they stand.
    uint32_t kind = count ? tag_value(t, 0) : 0;
    if (kind == 2) alpha_combiner = alpha_combine;
    TwFreeTag(t);
  }

  uint16_t bits = static_cast<uint16_t>(twConvertBits);
  auto indexMode = [&](uint16_t bit) {
    if (!(bits & bit)) return false;
    img->convMode = bit;
    return true;
  };

  switch (img->tiffClass) {
    case TW_CLASS_B:
    case TW_CLASS_P1:
      return indexMode(1) ? row_1bit_index : row_1bit_clut;
    case TW_CLASS_G2:
    case TW_CLASS_P2:
      return indexMode(2) ? row_2bit_index : row_2bit_clut;
    case TW_CLASS_G4:
    case TW_CLASS_P4:
      return indexMode(8) ? row_4bit_index : row_4bit_clut;
    case TW_CLASS_TOWNS16:
      first_nibble = tw_low_nibble;
      return indexMode(8) ? row_4bit_index : row_4bit_clut;
    case TW_CLASS_G8:
    case TW_CLASS_P8:
    case TW_CLASS_TOWNS256:
      return indexMode(16) ? row_8bit_index : row_8bit_clut;
    case TW_CLASS_R:
      if (img->bitsPerSample == 4) return row_rgba4;
      return row_rgb8;
    case TW_CLASS_TOWNS32K:
      return row_towns32k;
    case TW_CLASS_S:
      return row_cmyk;
    default:
      return nullptr;
  }
}

}  // namespace

int16_t TwConvertMode(TIFFIMG* img) { return static_cast<int16_t>(img->convMode); }

bool tw_rows_are_rgb(const TIFFIMG* img) {
  const STRIPINFO* si = img->stripInfo;
  if (img->tiffClass != TW_CLASS_R || img->bitsPerSample != 8 || img->lzwPredictor) return false;
  if (!si || si->pixelBytes != 3 || si->extraSamples != 0 || si->rowBytes != 3u * img->imageWidth) return false;
  if (!img->clutRed || !img->clutGreen || !img->clutBlue || img->clutEntries < 256) return false;
  for (uint16_t v = 0; v < 256; ++v) {
    if ((img->clutRed[v] & 0xFF) != v || (img->clutGreen[v] & 0xFF) != v || (img->clutBlue[v] & 0xFF) != v)
      return false;
  }
  return true;
}

void tw_running_sums_rgb(const uint8_t* in, uint32_t n, uint8_t* out, uint8_t sums[3], bool wide) {
  Running run;
  std::memcpy(run.v, sums, 3);
  take_samples<true, 3>(in, 3, n, out, run, wide);
  std::memcpy(sums, run.v, 3);
}

void tw_inks_to_rgb(const uint8_t* cmyk, uint32_t n, uint8_t* out, bool wide) {
  for (uint32_t x = 0; x < n; x += kBlock) {
    const uint32_t m = n - x < kBlock ? n - x : kBlock;
    inks_to_rgb(cmyk + 4 * static_cast<size_t>(x), m, out + 3 * static_cast<size_t>(x), wide);
  }
}
