/*
 * Builds TIFF test images in memory together with the RGB pixels a reader should produce from
 * them, plus the progress text a run should print. The image functions fill an ImageData twice
 * from one deterministic pattern: uncompressed stored rows, and the expected colours in rgb.
 * buildFixtureTiff then cuts the rows into strips, compresses them, reverses bits where the fill
 * order asks for it and writes the tags. Since 16-bit samples already have their byte order in the
 * rows, the bigEndian passed to those functions must match that of the StripLayout.
 */
#include "tagtoraw_fixtures.h"


#include <algorithm>

namespace twtest {

// Codes a run only from three equal bytes up; a pair stays in the literal block. Empty input gives
// empty output.
Bytes packbits(const Bytes& in) {
  Bytes out;
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      // A repeat header is 257 minus the run length: 3 equal bytes give 254, and the longest run
      // of 128 gives 129, so 128 never appears as a header.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // Literal bytes up to the next run of three.
    size_t j = i;
    // At least one byte is taken here, because a run of three at i was handled above. So j - i - 1
    // cannot underflow, and the header stays within 0..127.
    while (j < n && j - i < 128) {
      if (j + 2 < n && in[j] == in[j + 1] && in[j] == in[j + 2]) break;
      ++j;
    }
    out.push_back(static_cast<uint8_t>(j - i - 1));
    out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(j));
    i = j;
  }
  return out;
}

// Writes a valid LZW stream without matching strings: each byte goes out as its own 9-bit code,
// high bits first, so the result is longer than the input.
Bytes lzwLiterals(const Bytes& in) {
  Bytes out;
  uint32_t acc = 0;
  int count = 0;
  auto code = [&](uint32_t c) {
    // Old bits shift out at the top of acc harmlessly: fewer than 8 are pending before a code, so
    // at most 16 matter.
    acc = (acc << 9) | c;
    count += 9;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (count - 8)));
      count -= 8;
    }
  };
  for (size_t i = 0; i < in.size(); ++i) {
    // A clear code every 200 bytes keeps the codes at 9 bits. A decoder adds an entry for each
    // literal after the first, from 258 on, so it gets no further than 457, well short of the
    // switch to 10 bits.
    if (i % 200 == 0) code(256);
    code(in[i]);
  }
  // The loop sends no clear code for empty input, and the stream should still begin with one.
  if (in.empty()) code(256);
  code(257);
  // Left-over bits go to the top of a last byte padded with zeros: two codes make 18 bits, leaving
  // 2 that move up by 6.
  if (count) out.push_back(static_cast<uint8_t>(acc << (8 - count)));
  return out;
}

namespace {

// A deterministic byte pattern that compresses badly but has some runs.
uint8_t pattern(uint32_t x, uint32_t y, uint32_t salt = 0) {
  uint32_t v = x * 2654435761u ^ (y + salt) * 40503u;
  v ^= v >> 13;
  // Independent of x, so nine neighbouring columns share one value, and such a block returns every
  // 45 columns. Row 0 has it at x = 0..8 and 45..53.
  if ((x / 9 + y) % 5 == 0) return static_cast<uint8_t>(y * 3 + salt);  // a run
  return static_cast<uint8_t>(v);
}

void put16(Bytes& b, uint16_t v, bool big) {
  if (big) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  } else {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
}

void pushRgb(Bytes& rgb, uint8_t r, uint8_t g, uint8_t b) {
  rgb.push_back(r);
  rgb.push_back(g);
  rgb.push_back(b);
}

// Packs samples of `bits` (1, 2, 4) into bytes, first sample in the high
// bits (msbFirst) or in the low bits.
Bytes packRow(const std::vector<uint8_t>& v, int bits, bool msbFirst) {
  const int per = 8 / bits;
  // Rounds up to whole bytes; unused bits of the last byte stay zero.
  Bytes row((v.size() + per - 1) / per, 0);
  for (size_t i = 0; i < v.size(); ++i) {
    const int slot = static_cast<int>(i % per);
    // With 4 bits the first sample of a byte shifts by 4 when msbFirst and by 0 otherwise. Samples
    // are not masked, so each must already fit in `bits`.
    const int shift = msbFirst ? 8 - bits * (slot + 1) : bits * slot;
    row[i / per] = static_cast<uint8_t>(row[i / per] | (v[i] << shift));
  }
  return row;
}

// Fills the stored rows only; the caller derives rgb from them through indexAt. Rows are packed
// high bits first even for fill order 2, because buildFixtureTiff does the reversal later.
ImageData indexedImage(uint16_t w, uint16_t h, uint16_t bits, uint16_t photometric, uint16_t fillOrder) {
  ImageData d;
  d.width = w;
  d.length = h;
  d.bits = {bits};
  d.photometric = photometric;
  d.fillOrder = fillOrder;
  const uint32_t levels = 1u << bits;
  for (uint16_t y = 0; y < h; ++y) {
    std::vector<uint8_t> v(w);
    for (uint16_t x = 0; x < w; ++x) v[x] = static_cast<uint8_t>(pattern(x, y) % levels);
    Bytes row = bits == 8 ? Bytes(v.begin(), v.end()) : packRow(v, bits, true);
    d.rowBytes = row.size();
    d.rows.insert(d.rows.end(), row.begin(), row.end());
  }
  return d;
}

// The index of pixel x of stored row y of an indexed image.
uint32_t indexAt(const ImageData& d, uint16_t x, uint16_t y, bool lowFirst) {
  const uint8_t* row = d.rows.data() + y * d.rowBytes;
  // Depths of 1, 2, 4 and 8 work here; 16 would make `per` zero.
  const int bits = static_cast<int>(d.bits[0]);
  if (bits == 8) return row[x];
  const int per = 8 / bits;
  const int slot = x % per;
  const int shift = lowFirst ? bits * slot : 8 - bits * (slot + 1);
  return (row[x / per] >> shift) & ((1u << bits) - 1);
}

}  // namespace

ImageData bilevelImage(uint16_t w, uint16_t h, uint16_t photometric, uint16_t fillOrder) {
  ImageData d = indexedImage(w, h, 1, photometric, fillOrder);
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const bool set = indexAt(d, x, y, false) != 0;
      // Photometric 0 makes a set bit black, 1 makes it white; the comparison covers both cases.
      const uint8_t v = (set == (photometric == 0)) ? 0 : 255;
      pushRgb(d.rgb, v, v, v);
    }
  return d;
}

ImageData greyImage(uint16_t w, uint16_t h, uint16_t bits, uint16_t photometric) {
  ImageData d = indexedImage(w, h, bits, photometric, 1);
  const uint32_t top = (1u << bits) - 1;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      // Stretches the index to the full range: 2 bits give 0, 85, 170 and 255, and 4 bits give
      // multiples of 17.
      uint8_t v = static_cast<uint8_t>(indexAt(d, x, y, false) * 255 / top);
      if (photometric == 0) v = static_cast<uint8_t>(255 - v);
      pushRgb(d.rgb, v, v, v);
    }
  return d;
}

ImageData paletteImage(uint16_t w, uint16_t h, uint16_t bits) {
  ImageData d = indexedImage(w, h, bits, 3, 1);
  const uint32_t n = 1u << bits;
  // All reds come first, then all greens, then all blues, as in the TIFF ColorMap tag.
  d.colorMap.resize(3 * n);
  for (uint32_t i = 0; i < n; ++i) {
    // Entry 0 is 0x0BA5 and must come out as 11; scaling with rounding would give 12.
    d.colorMap[i] = ((i * 37 + 11) & 0xFF) << 8 | 0xA5;             // low bytes are ignored
    // The unsigned subtraction wraps from i = 20 on, where 250 - 260 becomes 246 after the mask.
    d.colorMap[n + i] = ((250 - i * 13) & 0xFF) << 8 | (i & 0xFF);
    d.colorMap[2 * n + i] = ((i * 101) & 0xFF) << 8 | 0xFF;
  }
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const uint32_t i = indexAt(d, x, y, false);
      pushRgb(d.rgb, static_cast<uint8_t>(d.colorMap[i] >> 8), static_cast<uint8_t>(d.colorMap[n + i] >> 8),
              static_cast<uint8_t>(d.colorMap[2 * n + i] >> 8));
    }
  return d;
}

// `extra` picks the fourth sample: 0 for none, 2 for one tagged as unspecified, 3 for one tagged
// as unassociated alpha. Any other value adds the sample without an ExtraSamples tag.
ImageData rgbImage(uint16_t w, uint16_t h, int extra) {
  ImageData d;
  d.width = w;
  d.length = h;
  const int spp = extra ? 4 : 3;
  d.bits.assign(spp, 8);
  d.photometric = 2;
  if (extra == 2) d.extraSamples = {0};
  if (extra == 3) d.extraSamples = {2};
  d.rowBytes = static_cast<size_t>(w) * spp;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const uint8_t r = pattern(x, y, 0), g = pattern(x, y, 1), b = pattern(x, y, 2);
      d.rows.insert(d.rows.end(), {r, g, b});
      if (extra == 3) {
        // A clear pixel comes out black, an opaque one as it is.
        const bool opaque = (x + y) % 3 != 0;
        d.rows.push_back(opaque ? 255 : 0);
        pushRgb(d.rgb, opaque ? r : 0, opaque ? g : 0, opaque ? b : 0);
        continue;
      }
      // The fourth sample carries data but must leave the expected colour unchanged.
      if (extra) d.rows.push_back(pattern(x, y, 3));
      pushRgb(d.rgb, r, g, b);
    }
  return d;
}

ImageData rgb4Image(uint16_t w, uint16_t h, bool alpha) {
  // Nibbles one after the other, red, green, blue (and alpha), each row
  // padded to a whole byte; each level is 17 times its value in 8 bits.
  ImageData d;
  d.width = w;
  d.length = h;
  const int spp = alpha ? 4 : 3;
  d.bits.assign(spp, 4);
  d.photometric = 2;
  if (alpha) d.extraSamples = {2};
  // Rounds an odd number of nibbles up: 3 pixels of 3 samples are 9 nibbles, so 5 bytes.
  d.rowBytes = (static_cast<size_t>(w) * spp + 1) / 2;
  for (uint16_t y = 0; y < h; ++y) {
    std::vector<uint8_t> v;
    for (uint16_t x = 0; x < w; ++x) {
      uint8_t s[4];
      for (int i = 0; i < spp; ++i) s[i] = static_cast<uint8_t>(pattern(x, y, static_cast<uint32_t>(5 + i)) & 15);
      // Cycles through clear, opaque and partial alpha; 10 becomes 170 in 8 bits.
      if (alpha) s[3] = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 15 : 10;
      v.insert(v.end(), s, s + spp);
      const uint32_t a = alpha ? s[3] * 17u : 255u;
      // Blends over black with rounding: sample 9 is 153, and at alpha 170 it becomes 102. Without
      // alpha the factor 255 cancels and leaves 17 times the sample.
      auto level = [&](int i) { return static_cast<uint8_t>((s[i] * 17u * a + 127) / 255); };
      pushRgb(d.rgb, level(0), level(1), level(2));
    }
    Bytes row = packRow(v, 4, true);
    d.rows.insert(d.rows.end(), row.begin(), row.end());
  }
  return d;
}

ImageData sixteenBitImage(uint16_t w, uint16_t h, Kind16 kind, bool bigEndian, bool predicted) {
  ImageData d;
  d.width = w;
  d.length = h;
  const int spp = kind == Kind16::grey ? 1 : kind == Kind16::greyAlpha ? 2 : kind == Kind16::rgb ? 3 : 4;
  const bool alpha = kind == Kind16::greyAlpha || kind == Kind16::rgba;
  d.bits.assign(spp, 16);
  d.photometric = kind == Kind16::cmyk ? 5 : spp >= 3 ? 2 : 1;
  if (alpha) d.extraSamples = {2};
  if (predicted) d.predictor = 2;
  d.rowBytes = static_cast<size_t>(w) * spp * 2;
  for (uint16_t y = 0; y < h; ++y) {
    // Starts afresh on each row, so every row can be decoded without the one above.
    std::vector<uint16_t> prev(spp, 0);
    for (uint16_t x = 0; x < w; ++x) {
      uint16_t s[4];
      for (int i = 0; i < spp; ++i)
        s[i] = static_cast<uint16_t>(pattern(x, y, static_cast<uint32_t>(20 + i)) << 8 |
                                     pattern(x, y, static_cast<uint32_t>(30 + i)));
      // 0x00FF is not zero, yet its high byte is, so the pixel is expected to be black.
      if (alpha) s[spp - 1] = (x + y) % 3 == 0 ? 0x00FF : (x + y) % 3 == 1 ? 0xFFFF : 0x8000;
      if (kind == Kind16::cmyk) s[3] = static_cast<uint16_t>(s[3] / 3);  // keep some colour
      for (int i = 0; i < spp; ++i) {
        // Differences along the row, modulo 2^16; the first pixel as it is.
        put16(d.rows, predicted && x ? static_cast<uint16_t>(s[i] - prev[i]) : s[i], bigEndian);
        // Keeps the true sample, not the stored difference. After 0xFFFF, a sample of 0x0001 is
        // stored as 0x0002.
        prev[i] = s[i];
      }
      uint8_t hi[4];
      // Expected colours use the high byte alone; the low bytes hold pattern data that must not
      // show.
      for (int i = 0; i < spp; ++i) hi[i] = static_cast<uint8_t>(s[i] >> 8);
      if (kind == Kind16::cmyk) {
        // Black adds to each ink and the sum is capped: 100 with black 50 gives 105, while 200
        // with black 85 gives 0.
        auto ink = [&](int i) { return static_cast<uint8_t>(255 - std::min(hi[i] + hi[3], 255)); };
        pushRgb(d.rgb, ink(0), ink(1), ink(2));
        continue;
      }
      const uint32_t a = alpha ? hi[spp - 1] : 255u;
      auto over = [&](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
      if (spp <= 2) pushRgb(d.rgb, over(hi[0]), over(hi[0]), over(hi[0]));
      else pushRgb(d.rgb, over(hi[0]), over(hi[1]), over(hi[2]));
    }
  }
  return d;
}

ImageData towns16Image(uint16_t w, uint16_t h) {
  static constexpr uint8_t kPalette[16][3] = {
      {0, 0, 0},       {0, 0, 127},     {127, 0, 0},   {127, 0, 127}, {0, 127, 0},   {0, 127, 127},
      {127, 127, 0},   {127, 127, 127}, {175, 175, 175}, {79, 79, 79}, {255, 0, 0},   {255, 0, 255},
      {0, 255, 0},     {0, 255, 255},   {255, 255, 0}, {255, 255, 255}};
  // The Towns nibble order: the left pixel in the low nibble, no bits
  // reversed.
  ImageData d;
  d.width = w;
  d.length = h;
  d.bits = {4};
  d.fillOrder = 2;
  // Stops buildFixtureTiff from reversing these bytes although the fill order tag says 2; the
  // nibbles are already in their final places.
  d.ownBitOrder = true;
  for (uint16_t y = 0; y < h; ++y) {
    std::vector<uint8_t> v(w);
    for (uint16_t x = 0; x < w; ++x) v[x] = static_cast<uint8_t>(pattern(x, y) % 16);
    Bytes row = packRow(v, 4, false);
    d.rowBytes = row.size();
    d.rows.insert(d.rows.end(), row.begin(), row.end());
  }
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const auto& c = kPalette[indexAt(d, x, y, true)];
      pushRgb(d.rgb, c[0], c[1], c[2]);
    }
  return d;
}

// asGrey changes only the expected colours: the same stored bytes are read as grey levels or as
// packed colour.
ImageData towns256Image(uint16_t w, uint16_t h, bool asGrey) {
  ImageData d = indexedImage(w, h, 8, 1, 1);
  d.towns256Layout = true;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const uint32_t i = indexAt(d, x, y, false);
      if (asGrey) {
        pushRgb(d.rgb, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
        continue;
      }
      // The byte holds three bits of green, three of red and two of blue, from the top. 0x65 gives
      // green 3, red 1 and blue 1, which expand to 127, 63 and 127; zero stays zero.
      const uint32_t g = (i >> 5) & 7, r = (i >> 2) & 7, b = i & 3;
      pushRgb(d.rgb, static_cast<uint8_t>(r ? (r << 5) + 31 : 0), static_cast<uint8_t>(g ? (g << 5) + 31 : 0),
              static_cast<uint8_t>(b ? (b << 6) + 63 : 0));
    }
  return d;
}

ImageData towns32kImage(uint16_t w, uint16_t h, bool bigEndian) {
  ImageData d;
  d.width = w;
  d.length = h;
  d.bits = {16};
  d.photometric = 1;
  d.maxSampleValue = 0x7FFF;
  d.rowBytes = static_cast<size_t>(w) * 2;
  auto ramp = [](uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); };
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const uint16_t v = static_cast<uint16_t>(pattern(x, y, 7) << 8 | pattern(x, y, 8));
      put16(d.rows, v, bigEndian);
      // Green is in bits 10 to 14, red in 5 to 9 and blue in 0 to 4. Bit 15 may be set by the
      // pattern and has no effect on the colour.
      pushRgb(d.rgb, ramp((v >> 5) & 31), ramp((v >> 10) & 31), ramp(v & 31));
    }
  return d;
}

ImageData cmykImage(uint16_t w, uint16_t h) {
  ImageData d;
  d.width = w;
  d.length = h;
  d.bits = {8, 8, 8, 8};
  d.photometric = 5;
  d.rowBytes = static_cast<size_t>(w) * 4;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      uint8_t s[4];
      for (int i = 0; i < 4; ++i) s[i] = pattern(x, y, static_cast<uint32_t>(10 + i));
      s[3] = static_cast<uint8_t>(s[3] / 3);  // keep some colour
      d.rows.insert(d.rows.end(), s, s + 4);
      auto ink = [&](int i) { return static_cast<uint8_t>(255 - std::min(s[i] + s[3], 255)); };
      pushRgb(d.rgb, ink(0), ink(1), ink(2));
    }
  return d;
}

Bytes buildFixtureTiff(const ImageData& d, const StripLayout& layout) {
  TiffBuilder b(layout.bigEndian);
  const uint32_t rps = layout.rowsPerStrip ? layout.rowsPerStrip : d.length;
  // Has to be the first blob: with the 8-byte file header these 504 bytes bring the first strip to
  // 512.
  if (d.towns256Layout) b.blob(Bytes(504, 0));  // the strip starts at 512
  std::vector<int> strips;
  std::vector<uint32_t> counts;
  for (uint32_t y = 0; y < d.length; y += rps) {
    // The last strip may be shorter: 10 rows at 4 per strip make 4, 4 and 2.
    const uint32_t rows = std::min<uint32_t>(rps, d.length - y);
    Bytes data;
    if (layout.lzw) {
      data.assign(d.rows.begin() + static_cast<long>(y * d.rowBytes),
                  d.rows.begin() + static_cast<long>((y + rows) * d.rowBytes));
      // LZW runs over the whole strip as one stream, whereas PackBits below restarts at each row,
      // so no run crosses a row end.
      data = lzwLiterals(data);
    }
    for (uint32_t r = 0; r < rows && !layout.lzw; ++r) {
      Bytes row(d.rows.begin() + static_cast<long>((y + r) * d.rowBytes),
                d.rows.begin() + static_cast<long>((y + r + 1) * d.rowBytes));
      if (layout.packbits) row = packbits(row);
      data.insert(data.end(), row.begin(), row.end());
    }
    // Reversal comes after compression, since fill order applies to the bytes as they lie in the
    // file.
    if (d.fillOrder == 2 && !d.ownBitOrder) data = reverseBits(data);
    counts.push_back(static_cast<uint32_t>(data.size()));
    // Keeps the builder's handle of the blob, which stripOffsets takes below.
    strips.push_back(b.blob(data));
  }
  const uint16_t spp = static_cast<uint16_t>(d.bits.size());
  b.longVal(254, 0);
  b.shortVal(256, d.width);
  b.shortVal(257, d.length);
  b.shorts(258, d.bits);
  b.shortVal(259, layout.packbits ? 32773 : layout.lzw ? 5 : 1);
  b.shortVal(262, d.photometric);
  if (d.fillOrder != 1) b.shortVal(266, d.fillOrder);
  b.stripOffsets(strips);
  b.shortVal(277, spp);
  b.longVal(278, rps);
  b.longs(279, counts);
  if (d.maxSampleValue) b.shortVal(281, d.maxSampleValue);
  const uint32_t dpi = d.towns256Layout ? 75 : 72;
  b.rationals(282, {{dpi, 1}});
  b.rationals(283, {{dpi, 1}});
  b.shortVal(296, 2);
  if (d.predictor != 1) b.shortVal(317, d.predictor);
  if (!d.colorMap.empty()) b.shorts(320, d.colorMap);
  if (!d.extraSamples.empty()) b.shorts(338, d.extraSamples);
  return b.build();
}

std::string meterText(int32_t rows) {
  std::string s;
  // Counts blocks of 16 rows, rounded up. Up to 16 rows give the one-dot form, 17 rows give the
  // long bar, and zero or fewer give an empty string.
  const int16_t steps = static_cast<int16_t>((rows + 15) >> 4);
  if (steps <= 1) {
    s.append(static_cast<size_t>(std::max<int16_t>(steps, 0)), '.');
    s.append(static_cast<size_t>(std::max<int16_t>(steps, 0)), '\b');
    for (int32_t r = 0; r < rows; ++r)
      if ((r & 15) == 0) s += ' ';
    return s;
  }
  // Rows per star, rounded up so that the 20 dots suffice: 100 rows make 20 stars of 5 rows, 45
  // rows make 15 of 3.
  const int16_t perMark = static_cast<int16_t>((rows + 19) / 20);
  // The text is 28 characters wide, so 24 backspaces leave the cursor just after the first dot.
  s = "0% " + std::string(20, '.') + " 100%" + std::string(24, '\b');
  int16_t countdown = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (countdown == 0) {
      // Steps back onto the first dot, or later onto the previous arrow head, puts a star there
      // and draws a new head after it.
      s += "\b*>";
      countdown = perMark;
    }
    if (countdown != 0) --countdown;
  }
  // Blanks the arrow head that the last star left behind.
  s += "\b ";
  return s;
}

}  // namespace twtest
