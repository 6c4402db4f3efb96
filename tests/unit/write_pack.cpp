// The sample packers and their tables, on a hand-made handle; the packers'
// row loops against plain pixel-by-pixel loops (kept here as the
// reference), over random rows of every combination of options: bit and
// nibble order, WhiteIsZero, cut level or dither, the row's place in the
// dither pattern, and widths around the packers' word and block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "write/tw_write.h"

using namespace twtest;

namespace {

// Stands in for an opened image: it fills in by hand the fields the packers read. It must not be
// copied, since img.stripInfo points at its own si and the destructor frees the tables. The
// options have to be set before select(), which chooses by them.
struct Handle {
  TIFFIMG img{};
  STRIPINFO si{};
  Handle(int16_t tiffClass, uint16_t width, uint16_t fillOrder = 1, uint16_t photometric = 1) {
    img.tiffClass = tiffClass;
    img.imageWidth = width;
    img.fillOrder = fillOrder;
    img.photometric = photometric;
    img.compression = 1;
    img.stripInfo = &si;
    const uint32_t bits[] = {0, 1, 2, 4, 8, 24, 1, 2, 4, 8, 4, 8, 16, 32};
    // Bits per pixel, indexed by class number, rounded up to whole bytes: three pixels of 4 bits
    // are 12 bits, and (12 + 7) / 8 gives 2 bytes.
    si.rowBytes = (width * bits[tiffClass] + 7) / 8;
  }
  // The tables are built by the library during select() or TwBuildPackTables() and owned by the
  // handle from then on. For a class without tables the pointer stays null, which free() accepts.
  ~Handle() { std::free(img.reduceTables); }
  TW_PACKER select() { return TwSelectPacker(&img); }
};

// A row of identical pixels.
std::vector<uint8_t> uniform(uint16_t width, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> row;
  for (uint16_t x = 0; x < width; ++x) row.insert(row.end(), {r, g, b});
  return row;
}

std::vector<uint8_t> pixels(std::initializer_list<std::array<uint8_t, 3>> px) {
  std::vector<uint8_t> row;
  for (const auto& p : px) row.insert(row.end(), p.begin(), p.end());
  return row;
}

// The three tables lie one after another, 256 entries each for red, green and blue. An entry is
// twice the weighted sample, rounded, so that the sum of three keeps one extra bit until the
// packer halves it.
TEST(WritePack, GreyWeightTables) {
  Handle h(TW_CLASS_G8, 1);
  ASSERT_EQ(TwBuildPackTables(&h.img), 0);
  const uint16_t* t = h.img.reduceTables;
  ASSERT_NE(t, nullptr);
  const int factor[3] = {299, 587, 114};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) {
      // Exact decimal arithmetic, but for the one entry where the doubles
      // fall just short of a whole number.
      int exact = (2 * i * factor[c] + 500) / 1000;
      // At 250 the red product is 149500 and the green one 293500, both exact halves in decimal.
      // Rounding up would give 150 and 294, while the tables hold 149 and 293.
      if (i == 250 && c < 2) --exact;
      ASSERT_EQ(t[256 * c + i], exact) << c << " " << i;
    }
  }
  // The entries for 255 add up to 152 + 299 + 58 = 509, and half of that is 254. White therefore
  // never reaches grey 255 with these tables, which the expected values further down depend on.
  EXPECT_EQ(t[250], 149);
  EXPECT_EQ(t[256 + 250], 293);
  EXPECT_EQ(t[255], 152);
  EXPECT_EQ(t[256 + 255], 299);
  EXPECT_EQ(t[512 + 255], 58);

  Handle g4(TW_CLASS_G4, 1);
  ASSERT_EQ(TwBuildPackTables(&g4.img), 0);
  // For 4-bit grey the entries are the plain high nibble without weights; 15 and 16 are the two
  // sides of the first step, giving 0 and 1.
  for (int i : {0, 15, 16, 200, 255}) {
    EXPECT_EQ(g4.img.reduceTables[i], i >> 4);
    EXPECT_EQ(g4.img.reduceTables[512 + i], i >> 4);
  }
}

// A class that has no packer gives a null pointer without a message, whereas an unsupported
// compression gives a null pointer and one message. Callers have to test the pointer in both
// cases.
TEST(WritePack, PackerChoice) {
  struct Case {
    int16_t tiffClass;
    TW_PACKER packer;
  } cases[] = {
      {TW_CLASS_B, TwPackBilevel},     {TW_CLASS_G2, nullptr},          {TW_CLASS_G4, TwPackGrey4},
      {TW_CLASS_G8, TwPackGrey8},      {TW_CLASS_R, TwPackRgb},         {TW_CLASS_P1, nullptr},
      {TW_CLASS_P2, nullptr},          {TW_CLASS_P4, TwPackPalette4},   {TW_CLASS_P8, TwPackPalette8},
      {TW_CLASS_TOWNS16, nullptr},     {TW_CLASS_TOWNS256, nullptr},    {TW_CLASS_TOWNS32K, nullptr},
      {TW_CLASS_S, TwPackCmyk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiffClass);
    Handle h(c.tiffClass, 4);
    MessageRecorder rec;
    EXPECT_EQ(h.select(), c.packer);
    EXPECT_TRUE(rec.messages().empty());
  }
  Handle h(TW_CLASS_G8, 4);
  // The class alone would find a packer here, so the null result comes from the compression value.
  h.img.compression = 5;
  MessageRecorder rec;
  EXPECT_EQ(h.select(), nullptr);
  EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_COMPRESSED_OUTPUT)}));
}

TEST(WritePack, Grey8) {
  const auto row = pixels({{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {0, 0, 0}});
  for (uint16_t photometric : {1, 0}) {
    Handle h(TW_CLASS_G8, 6, 1, photometric);
    ASSERT_EQ(h.select(), TwPackGrey8);
    uint8_t out[6];
    TwPackGrey8(&h.img, row.data(), out);
    // Pure red is 152 >> 1 = 76, green 299 >> 1 = 149 and blue 58 >> 1 = 29. Grey 128 adds up to
    // 77 + 150 + 29 = 256 and comes back as 128.
    std::vector<uint8_t> want = {254, 76, 149, 29, 128, 0};
    if (photometric == 0)
      for (auto& v : want) v = static_cast<uint8_t>(255 - v);
    // With WhiteIsZero the result is the complement of the grey level, so white is stored as 255 -
    // 254 = 1 and not as 0.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), want) << photometric;
  }
}

// A cut level of 0 selects the dither, any other value is one fixed threshold. Grey 100 against
// the row 0 thresholds 8, 136, 40, 168 gives the bits 1010, hence 0xAA; against 200, 72, 232, 104
// of row 1 it gives 0100, hence 0x44.
TEST(WritePack, BilevelThresholdAndDither) {
  struct Case {
    const char* what;
    uint8_t cut;
    uint16_t fillOrder, y;
    std::vector<uint8_t> row;
    std::vector<uint8_t> want;
  } cases[] = {
      // grey 128 stays below a cut level of 128, grey 129 is above it
      {"cut level", 128, 1, 0, pixels({{128, 128, 128}, {129, 130, 129}, {128, 128, 128}}), {0x40}},
      {"cut level, FillOrder 2", 128, 2, 0, pixels({{128, 128, 128}, {129, 130, 129}}), {0x02}},
      {"dither, row 0", 0, 1, 0, uniform(8, 100, 100, 100), {0xAA}},
      {"dither, row 0, FillOrder 2", 0, 2, 0, uniform(8, 100, 100, 100), {0x55}},
      {"dither, row 1", 0, 1, 1, uniform(8, 100, 100, 100), {0x44}},
      {"dither, row 5 is row 1", 0, 1, 5, uniform(8, 100, 100, 100), {0x44}},
      {"10 pixels: 2 bytes, the tail bits clear", 0, 1, 0, uniform(10, 255, 255, 255), {0xFF, 0xC0}},
      {"white above every threshold of row 3", 0, 1, 3, uniform(4, 255, 255, 255), {0xF0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t width = static_cast<uint16_t>(c.row.size() / 3);
    Handle h(TW_CLASS_B, width, c.fillOrder);
    h.img.cutLevel = c.cut;
    // The packer takes the row's place in the dither pattern from the count of rows written, not
    // from an argument, so it is set before the call.
    h.si.rowsWritten = c.y;
    TW_PACKER p = h.select();
    // The function is compared by name for FillOrder 1 alone; for FillOrder 2 the test asks for
    // some packer and judges it by its output.
    if (c.fillOrder == 1) {
      EXPECT_EQ(p, TwPackBilevel);
    }
    ASSERT_NE(p, nullptr);
    // The filler 0xEE has bits set in both nibbles, so a byte that is never written, or tail bits
    // that are merged and not cleared, show up in the comparison.
    std::vector<uint8_t> out(c.want.size(), 0xEE);
    p(&h.img, c.row.data(), out.data());
    EXPECT_EQ(out, c.want);
  }
}

// Grey samples get a small offset by position before they are cut to 4 bits. With grey 14 in row 0
// the offsets 0 and 2 give 14 and 16, so the nibbles are 0 and 1; in row 1 the offsets 1 and 3
// give 15 and 17 with the same result.
TEST(WritePack, FourBitSamples) {
  struct Case {
    const char* what;
    int16_t tiffClass;
    uint16_t fillOrder, photometric, y;
    std::vector<uint8_t> row;
    std::vector<uint8_t> want;
  } cases[] = {
      {"white", TW_CLASS_G4, 1, 1, 0, uniform(2, 255, 255, 255), {0xFF}},
      {"white, WhiteIsZero", TW_CLASS_G4, 1, 0, 0, uniform(2, 255, 255, 255), {0x00}},
      {"offsets 0 and 2", TW_CLASS_G4, 1, 1, 0, uniform(2, 14, 14, 14), {0x01}},
      {"offsets 1 and 3", TW_CLASS_G4, 1, 1, 1, uniform(2, 14, 14, 14), {0x01}},
      {"samples 3, 12", TW_CLASS_G4, 1, 1, 0, pixels({{48, 48, 48}, {192, 192, 192}}), {0x3C}},
      // FillOrder 2 reverses the bits of each packed byte
      {"samples 3, 12, FillOrder 2", TW_CLASS_G4, 2, 1, 0, pixels({{48, 48, 48}, {192, 192, 192}}), {0x3C}},
      {"samples 1, 2, FillOrder 2", TW_CLASS_G4, 2, 1, 0, pixels({{16, 16, 16}, {32, 32, 32}}), {0x48}},
      {"average of the channels", TW_CLASS_G4, 1, 1, 0, pixels({{255, 0, 0}, {0, 0, 0}}), {0x50}},
      {"odd width", TW_CLASS_G4, 1, 1, 0, uniform(3, 255, 255, 255), {0xFF, 0xF0}},
      {"odd width, FillOrder 2", TW_CLASS_G4, 2, 1, 0, uniform(3, 255, 255, 255), {0xFF, 0x0F}},
      {"palette indices", TW_CLASS_P4, 1, 3, 0, pixels({{3, 9, 9}, {12, 9, 9}, {7, 0, 0}}), {0x3C, 0x70}},
      {"palette, FillOrder 2", TW_CLASS_P4, 2, 3, 0, pixels({{1, 9, 9}, {12, 9, 9}}), {0x38}},
      {"index above 15 keeps its low bits", TW_CLASS_P4, 1, 3, 0, pixels({{0x13, 0, 0}, {0xFF, 0, 0}}), {0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t width = static_cast<uint16_t>(c.row.size() / 3);
    // The 4-bit average is unweighted: pure red gives (15 + 0 + 0) / 3 = 5, where the 8-bit
    // weights would favour green.
    Handle h(c.tiffClass, width, c.fillOrder, c.photometric);
    h.si.rowsWritten = c.y;
    TW_PACKER p = h.select();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> out(c.want.size(), 0xEE);
    p(&h.img, c.row.data(), out.data());
    EXPECT_EQ(out, c.want);
  }
}

// For CMYK the smallest of the three inverted samples becomes black and is taken off the others:
// (10, 20, 30) inverts to 245, 235, 225, so black is 225 and the inks are 20, 10, 0. The palette
// packer takes the index from the first byte of each triplet.
TEST(WritePack, BytePackers) {
  const auto row = pixels({{255, 0, 0}, {100, 100, 100}, {7, 0, 0}, {10, 20, 30}});
  {
    Handle h(TW_CLASS_S, 4, 1, 5);
    ASSERT_EQ(h.select(), TwPackCmyk);
    uint8_t out[16];
    TwPackCmyk(&h.img, row.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              (std::vector<uint8_t>{0, 255, 255, 0, 0, 0, 0, 155, 0, 7, 7, 248, 20, 10, 0, 225}));
  }
  {
    Handle h(TW_CLASS_P8, 4, 1, 3);
    ASSERT_EQ(h.select(), TwPackPalette8);
    uint8_t out[4];
    TwPackPalette8(&h.img, row.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 100, 7, 10}));
  }
  {
    Handle h(TW_CLASS_R, 4, 1, 2);
    ASSERT_EQ(h.select(), TwPackRgb);
    uint8_t out[12];
    TwPackRgb(&h.img, row.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), row);
  }
  {
    // FillOrder 2 reverses the bits of 8-bit samples too.
    Handle h(TW_CLASS_P8, 4, 2, 3);
    TW_PACKER p = h.select();
    ASSERT_NE(p, nullptr);
    uint8_t out[4];
    p(&h.img, row.data(), out);
    // Bit reversal of the same indices: 255 is its own mirror image, 100 (0x64) becomes 38 (0x26),
    // 7 becomes 224 and 10 becomes 80.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 38, 224, 80}));
  }
}

// The 256 bins follow the three grey tables in the same allocation, from entry 768, and are 16
// bits wide. They add up over calls until they wrap: 66 rows of 1000 white pixels leave 66000 -
// 65536 = 464.
TEST(WritePack, HistogramBinsWrapAt16Bits) {
  Handle h(TW_CLASS_B, 1000);
  ASSERT_EQ(h.select(), TwPackBilevel);
  const auto white = uniform(1000, 255, 255, 255);
  const auto mixed = pixels({{0, 0, 0}, {255, 0, 0}, {128, 128, 128}});
  for (int i = 0; i < 66; ++i) TwAddHistogram(&h.img, white.data());  // 66000 pixels of grey 254
  // The histogram takes its pixel count from the handle, so the width must shrink before the
  // three-pixel row is passed, or the call would read past its end.
  h.img.imageWidth = 3;
  TwAddHistogram(&h.img, mixed.data());
  const uint16_t* bins = h.img.reduceTables + 768;
  EXPECT_EQ(bins[254], 66000 - 65536);
  EXPECT_EQ(bins[0], 1);
  EXPECT_EQ(bins[76], 1);
  EXPECT_EQ(bins[128], 1);
  EXPECT_EQ(bins[255], 0);

  // Without grey tables (an RGB image) nothing is counted and nothing breaks.
  Handle rgb(TW_CLASS_R, 3);
  ASSERT_EQ(rgb.select(), TwPackRgb);
  TwAddHistogram(&rgb.img, mixed.data());
  EXPECT_EQ(rgb.img.reduceTables, nullptr);
}

// ---- the reference: one pixel at a time, every option tested there ----

constexpr uint8_t kDither4x4[4][4] = {{8, 136, 40, 168}, {200, 72, 232, 104}, {56, 184, 24, 152}, {248, 120, 216, 88}};
// Offsets added to a sample before its low four bits are dropped, indexed by the lowest bit of the
// row and of the column.
constexpr uint8_t kDither2x2[2][2] = {{0, 2}, {1, 3}};

// The tables hold doubled weights, hence the final halving. It is done once on the sum; halving
// each entry first would lose up to three half steps.
unsigned plain_grey(const uint16_t* t, const uint8_t* px) { return (t[px[0]] + t[256 + px[1]] + t[512 + px[2]]) >> 1u; }

void plain_bilevel(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint16_t* t = img->reduceTables;
  const uint32_t rowBytes = img->stripInfo->rowBytes;
  const uint8_t* thresholds = kDither4x4[img->stripInfo->rowsWritten & 3];
  uint32_t x = 0;
  // Goes by the bytes of the row, not by pixels, so the last byte is completed even when the width
  // is no multiple of 8. Its unused bits stay 0, with WhiteIsZero too.
  for (uint32_t b = 0; b < rowBytes; ++b) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 8 && x < img->imageWidth; ++k, ++x, in += 3) {
      const unsigned level = img->cutLevel ? img->cutLevel : thresholds[x & 3];
      // The comparison is strict: a grey equal to the threshold counts as black. WhiteIsZero flips
      // the outcome, and FillOrder 2 puts the first pixel in the lowest bit, so this loop needs no
      // reversal afterwards.
      if ((plain_grey(t, in) > level) != (img->photometric == 0))
        byte |= img->fillOrder == 2 ? (1u << k) : (0x80u >> k);
    }
    out[b] = static_cast<uint8_t>(byte);
  }
}

// FillOrder 2: the n bytes packed as for FillOrder 1, their bits reversed.
void plain_fill_order(const TIFFIMG* img, uint8_t* out, uint32_t n) {
  // Works in place on finished bytes and touches exactly n of them. For 4-bit samples it swaps the
  // nibbles as well as mirroring them: 0x12 becomes 0x48.
  if (img->fillOrder != 2) return;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r |= ((out[i] >> k) & 1u) << (7 - k);
    out[i] = static_cast<uint8_t>(r);
  }
}

void plain_nibbles(const TIFFIMG* img, const uint8_t* in, uint8_t* out,
                   unsigned (*sample)(const TIFFIMG*, const uint8_t*, uint32_t)) {
  for (uint32_t x = 0; x < img->imageWidth; ++x, in += 3) {
    const unsigned v = sample(img, in, x);
    // The even pixel assigns the whole byte, which discards the buffer's old contents and leaves
    // the low nibble 0 for an odd width. The odd pixel is then merged in, so a sample must not
    // exceed 15.
    if ((x & 1) == 0)
      out[x >> 1] = static_cast<uint8_t>(v << 4);
    else
      out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | v);
  }
  plain_fill_order(img, out, (img->imageWidth + 1) / 2);
}

unsigned plain_grey4_sample(const TIFFIMG* img, const uint8_t* px, uint32_t x) {
  const uint16_t* t = img->reduceTables;
  const unsigned d = kDither2x2[img->stripInfo->rowsWritten & 1][x & 1];
  // Clipping comes before the lookup: 255 + 2 would otherwise index entry 257, which already
  // belongs to the next channel's table.
  auto clip = [d](uint8_t v) { return v + d > 255 ? 255u : v + d; };
  // The sum of the three nibbles is divided by three and rounded down, so white gives 45 / 3 = 15.
  // WhiteIsZero takes the complement within 4 bits, before the nibbles are packed.
  const unsigned q = (t[clip(px[0])] + t[256 + clip(px[1])] + t[512 + clip(px[2])]) / 3u;
  return (img->photometric == 0 ? 15u - q : q) & 0x0Fu;
}

unsigned plain_palette4_sample(const TIFFIMG*, const uint8_t* px, uint32_t) { return px[0] & 0x0Fu; }

void plain_grey4(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  plain_nibbles(img, in, out, plain_grey4_sample);
}
void plain_palette4(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  plain_nibbles(img, in, out, plain_palette4_sample);
}

void plain_grey8(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  for (uint32_t x = 0; x < img->imageWidth; ++x, in += 3) {
    const unsigned g = plain_grey(img->reduceTables, in);
    out[x] = static_cast<uint8_t>(img->photometric == 0 ? 255u - g : g);
  }
  // Complement first, bit reversal last: the reversal applies to the bytes as they are stored.
  plain_fill_order(img, out, img->imageWidth);
}

void plain_palette8(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  for (uint32_t x = 0; x < img->imageWidth; ++x, in += 3) out[x] = in[0];
  plain_fill_order(img, out, img->imageWidth);
}

void plain_cmyk(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  // For this class the first 256 entries are inverted samples and no grey weights, so reduceTables
  // means something different here than in the grey loops.
  const uint16_t* inv = img->reduceTables;  // the inversion table
  for (uint32_t x = 0; x < img->imageWidth; ++x, in += 3, out += 4) {
    const unsigned c = inv[in[0]] & 0xFFu, m = inv[in[1]] & 0xFFu, y = inv[in[2]] & 0xFFu;
    unsigned k = c < m ? c : m;
    // k ends as the smallest of the three, so none of the subtractions below can go under zero,
    // and at least one ink is 0.
    if (y < k) k = y;
    out[0] = static_cast<uint8_t>(c - k);
    out[1] = static_cast<uint8_t>(m - k);
    out[2] = static_cast<uint8_t>(y - k);
    out[3] = static_cast<uint8_t>(k);
  }
  // The loop has moved out past the row, so the start is recovered by stepping back four bytes per
  // pixel.
  plain_fill_order(img, out - 4 * img->imageWidth, 4 * img->imageWidth);
}

// ---- the comparison ----

// Widths around the 8-pixel bytes and the 256-pixel blocks of the packers.
const uint16_t kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 63, 255, 256, 257, 511, 513, 1000};

// A random row; a third of the samples are 0 or 255, the values where
// clipping and thresholds bite. Every fourth row is one grey instead: a
// uniform row sits on one threshold for its whole length, where an
// off-by-one in the comparison shows.
std::vector<uint8_t> test_row(std::mt19937& rng, uint16_t width, int r) {
  // compare() also uses r as the dither row, so its uniform rows fall on row 3 of the pattern. A
  // caller asking for fewer than four rows gets random ones alone.
  if (r % 4 == 3) {
    const auto v = static_cast<uint8_t>(rng());
    return uniform(width, v, v, v);
  }
  std::vector<uint8_t> row(3u * width);
  for (auto& v : row) {
    const unsigned k = rng() % 768;
    // Of the 768 values, 128 become 0 and 128 become 255. The remaining 512 cover the byte range
    // exactly twice when cut to 8 bits, so they stay evenly spread.
    v = k < 128 ? 0 : k < 256 ? 255 : static_cast<uint8_t>(k);
  }
  return row;
}

using Plain = void (*)(const TIFFIMG*, const uint8_t*, uint8_t*);

// Packs `rows` rows with the library's packer and with the plain loop and
// compares every byte, the bytes after the row included (they must stay).
// `change`, when given, changes the tables the packer was chosen with.
void compare(Handle& h, Plain plain, std::mt19937& rng, int rows, void (*change)(uint16_t* tables) = nullptr) {
  // Selecting comes first because it also builds the tables that the plain loop reads from the
  // same handle.
  TW_PACKER packer = h.select();
  ASSERT_NE(packer, nullptr);
  // Made after the choice on purpose: the packer has to notice the altered tables when it is
  // called, as the pointer was picked while they were still standard.
  if (change) change(h.img.reduceTables);
  const size_t n = h.si.rowBytes;
  for (int r = 0; r < rows; ++r) {
    h.si.rowsWritten = static_cast<uint16_t>(r);
    const auto row = test_row(rng, h.img.imageWidth, r);
    // Eight guard bytes follow the row in both buffers. The plain loop leaves them alone, so a
    // packer that stores a whole word past the row's end fails the comparison.
    std::vector<uint8_t> got(n + 8, 0xA5), want(n + 8, 0xA5);
    packer(&h.img, row.data(), got.data());
    plain(&h.img, row.data(), want.data());
    ASSERT_EQ(got, want) << "width " << h.img.imageWidth << " row " << r;
  }
}

TEST(WritePackLoops, BilevelEveryOption) {
  // A fixed seed makes a failure repeatable, and since one generator runs through all
  // combinations, each continues with new rows.
  std::mt19937 rng(20);
  for (uint16_t width : kWidths) {
    for (uint16_t fillOrder : {1, 2}) {
      for (uint16_t photometric : {0, 1}) {
        // 0 switches to the dither. White is grey 254, so at 253 only the brightest grey passes,
        // and at 254 and 255 none does; 1 tests the dark end.
        for (int cut : {0, 1, 100, 128, 253, 254, 255}) {
          SCOPED_TRACE(testing::Message()
                       << "FillOrder " << fillOrder << " photometric " << photometric << " cut " << cut);
          Handle h(TW_CLASS_B, width, fillOrder, photometric);
          h.img.cutLevel = static_cast<uint8_t>(cut);
          compare(h, plain_bilevel, rng, 8);
        }
      }
    }
  }
}

TEST(WritePackLoops, GreyEveryOption) {
  std::mt19937 rng(21);
  for (uint16_t width : kWidths) {
    for (uint16_t photometric : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "photometric " << photometric);
      for (uint16_t fillOrder : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "FillOrder " << fillOrder);
        // A new handle for each combination, since the class decides which kind of tables is
        // built.
        Handle g8(TW_CLASS_G8, width, fillOrder, photometric);
        compare(g8, plain_grey8, rng, 4);
        Handle g4(TW_CLASS_G4, width, fillOrder, photometric);
        compare(g4, plain_grey4, rng, 4);
      }
    }
  }
}

// Tables of another kind than the standard weights (a grey DJP image's
// own levels, one weight changed) are looked up, never left for the
// arithmetic that gives the standard ones.
TEST(WritePackLoops, GreyOfOtherTables) {
  std::mt19937 rng(24);
  auto ownLevels = [](uint16_t* t) {
    // Red alone counts, doubled as the halving expects, so the grey level equals the red sample,
    // up to 255, one more than the standard weights reach.
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(2 * i), t[256 + i] = t[512 + i] = 0;
  };
  // One step in the blue entry for 200 changes the grey only where the sum was odd: 201 halves to
  // 100, 202 to 101. A check of a few entries of the tables could miss it.
  auto oneWeightOff = [](uint16_t* t) { ++t[512 + 200]; };
  // The plus sign turns each lambda into a function pointer; without it the two have different
  // types and cannot share the list.
  for (auto change : {+ownLevels, +oneWeightOff}) {
    for (uint16_t width : kWidths) {
      Handle h8(TW_CLASS_G8, width), h1(TW_CLASS_B, width);
      compare(h8, plain_grey8, rng, 4, change);
      compare(h1, plain_bilevel, rng, 4, change);
    }
  }
}

// The row loops with and without AVX2 (the wide ones only where the
// processor has it) against the plain loops, on random rows of the widths
// around their blocks, and for the grey levels every colour.
TEST(WritePackLoops, GreyLevelsAndInksWithAndWithoutWideVectors) {
  // Asks the processor at run time. Calling the wide loops without AVX2 would stop the program
  // with an illegal instruction.
  const bool wideHere = __builtin_cpu_supports("avx2");
  Handle g8(TW_CLASS_G8, 4096);
  ASSERT_NE(g8.select(), nullptr);
  const uint16_t* t = g8.img.reduceTables;
  std::mt19937 rng(25);
  for (bool wide : {false, true}) {
    if (wide && !wideHere) {
      std::printf("[  SKIPPED ] the loops for AVX2: this processor has none\n");
      // Leaves out the second pass alone, so the results for plain registers still count.
      continue;
    }
    SCOPED_TRACE(wide ? "AVX2" : "plain registers");
    std::vector<uint8_t> row(3 * 4096), got(4 * 4096 + 8), want(4 * 4096 + 8);
    // high and low together form a 24-bit colour, so the wide loop sees all 4096 x 4096 of them.
    // The other loop takes every 255th block, 17 in all, the last at 4080.
    for (uint32_t high = 0; high < 4096; high += wide ? 1 : 255) {
      for (uint32_t low = 0; low < 4096; ++low) {
        // Red is the top byte, green straddles the two counters and blue is the low byte of low,
        // so neighbouring pixels differ in blue.
        const uint32_t colour = high << 12 | low;
        row[3 * low] = static_cast<uint8_t>(colour >> 16);
        row[3 * low + 1] = static_cast<uint8_t>(colour >> 8);
        row[3 * low + 2] = static_cast<uint8_t>(colour);
      }
      tw_grey_levels(t, row.data(), 4096, got.data(), wide);
      for (uint32_t x = 0; x < 4096; ++x) want[x] = static_cast<uint8_t>(plain_grey(t, row.data() + 3 * x));
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + 4096, want.begin())) << "colours from " << (high << 12);
    }
    // Supplies the inversion table for the plain loop. Its FillOrder is 1, so plain_cmyk reverses
    // nothing and can be compared with tw_cmyk_inks, which is given no FillOrder.
    Handle s(TW_CLASS_S, 1);
    ASSERT_NE(s.select(), nullptr);
    for (uint16_t width : kWidths) {
      const auto in = test_row(rng, width, 0);
      // Both buffers are refilled whole for each width because they are compared whole; bytes left
      // by a longer row or written past the end would show.
      std::fill(got.begin(), got.end(), 0xA5);
      std::fill(want.begin(), want.end(), 0xA5);
      tw_cmyk_inks(in.data(), width, got.data(), wide);
      s.img.imageWidth = width;
      plain_cmyk(&s.img, in.data(), want.data());
      ASSERT_EQ(got, want) << "width " << width;
    }
  }
}

TEST(WritePackLoops, PaletteAndCmyk) {
  std::mt19937 rng(22);
  for (uint16_t width : kWidths) {
    for (uint16_t fillOrder : {1, 2}) {
      Handle p4(TW_CLASS_P4, width, fillOrder, 3);
      // Two rows suffice for the palettes, whose samples depend neither on a threshold nor on the
      // row number.
      compare(p4, plain_palette4, rng, 2);
      Handle p8(TW_CLASS_P8, width, fillOrder, 3);
      compare(p8, plain_palette8, rng, 2);
      Handle s(TW_CLASS_S, width, fillOrder, 5);
      compare(s, plain_cmyk, rng, 4);
    }
  }
}

TEST(WritePackLoops, Histogram) {
  std::mt19937 rng(23);
  // The class with inversion tables is included: its histogram is expected to follow the same sum
  // over whatever the three tables hold.
  for (int16_t tiffClass : {TW_CLASS_B, TW_CLASS_G8, TW_CLASS_S}) {
    for (uint16_t width : kWidths) {
      Handle h(tiffClass, width);
      ASSERT_NE(h.select(), nullptr);
      // Declared outside the row loop, as the library's bins also add up from row to row. Six rows
      // of at most 1000 pixels stay far below the 16-bit wrap.
      std::vector<uint16_t> want(256, 0);
      for (int r = 0; r < 6; ++r) {
        const auto row = test_row(rng, width, r);
        TwAddHistogram(&h.img, row.data());
        for (uint32_t x = 0; x < width; ++x) {
          unsigned g = plain_grey(h.img.reduceTables, row.data() + 3 * x);
          // Levels above 255 are counted in the last bin. The standard weights stop at 254, but
          // other tables may give more, and the index must stay within the 256 bins.
          ++want[g > 255 ? 255 : g];
        }
      }
      ASSERT_EQ(std::vector<uint16_t>(h.img.reduceTables + 768, h.img.reduceTables + 1024), want)
          << "class " << tiffClass << " width " << width;
    }
  }
}

}  // namespace
