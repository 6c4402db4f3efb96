// Row converters and their selector, on hand-made handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "test_support.h"
#include "tiff_builder.h"
#include "colour/tw_colour.h"
#include "core/tw_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A handle with a strip record and optional colour tables, freed on exit.
struct Img {
  // An Img owns the handle and the tables hanging from it. Pass it by reference: a copy would free
  // the same memory a second time.
  TIFFIMG* img;
  // calloc leaves the other fields at 0: no predictor, no extra samples, no colour tables,
  // byteOrder and samplesPerPixel unset. Tests set what they need afterwards, and the converters
  // have to cope with the zeros that remain.
  Img(int16_t cls, uint16_t width, uint16_t bits, uint32_t rowBytes, uint32_t pixelBytes = 1) {
    img = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
    img->stripInfo = static_cast<STRIPINFO*>(std::calloc(1, sizeof(STRIPINFO)));
    img->tiffClass = cls;
    img->imageWidth = width;
    img->bitsPerSample = bits;
    img->fillOrder = 1;
    img->stripInfo->rowBytes = rowBytes;
    img->stripInfo->pixelBytes = pixelBytes;
  }
  // free accepts null, so tables that were never made need no test. Whatever a test hangs on these
  // fields must come from the malloc family, reduceTables included.
  ~Img() {
    std::free(img->clutRed);
    std::free(img->clutGreen);
    std::free(img->clutBlue);
    std::free(img->reduceTables);
    std::free(img->stripInfo);
    std::free(img);
  }
  // Entry i = (r(i), g(i), b(i)) for n entries.
  template <class F>
  void clut(uint32_t n, F f) {
    // Call this at most once per Img, since the earlier tables are not freed. The callback fills
    // three bytes, and each is stored in the low half of a 16-bit entry.
    img->clutRed = static_cast<uint16_t*>(std::calloc(n, 2));
    img->clutGreen = static_cast<uint16_t*>(std::calloc(n, 2));
    img->clutBlue = static_cast<uint16_t*>(std::calloc(n, 2));
    img->clutEntries = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t c[3];
      f(i, c);
      img->clutRed[i] = c[0];
      img->clutGreen[i] = c[1];
      img->clutBlue[i] = c[2];
    }
  }
  // With this table a sample passes through unchanged, so the output shows the converter's own
  // arithmetic.
  void identity() {
    clut(256, [](uint32_t i, uint8_t* c) { c[0] = c[1] = c[2] = static_cast<uint8_t>(i); });
  }
  // Distinct colours per channel: (i, i + 100, 255 - i).
  void distinct(uint32_t n) {
    // The three channels differ, so a swapped channel or a skipped lookup shows in the result.
    // Sums wrap at 256: index 200 gives (200, 44, 55), since 300 - 256 = 44.
    clut(n, [](uint32_t i, uint8_t* c) {
      c[0] = static_cast<uint8_t>(i);
      c[1] = static_cast<uint8_t>(i + 100);
      c[2] = static_cast<uint8_t>(255 - i);
    });
  }

  // Selects the converter and runs it on an input holding exactly
  // rowBytes bytes; checks that nothing past width x 3 is written.
  Bytes convert(const Bytes& row) {
    // The converter is selected anew on each call, so changes to twConvertBits or to the handle
    // since the last call take effect. The selector also sets alpha_combiner; a test that wants
    // its own combiner selects first, sets it, then calls run.
    TW_ROWCONV conv = select_row_converter(img);
    EXPECT_NE(conv, nullptr);
    if (!conv) return {};
    return run(conv, row);
  }
  Bytes run(TW_ROWCONV conv, const Bytes& row) {
    EXPECT_EQ(row.size(), img->stripInfo->rowBytes);
    // A block of exactly the row's length lets the sanitizers catch a read one byte too far, which
    // spare capacity in a vector could hide. An empty row still gets one byte, so the pointer is
    // valid.
    uint8_t* in = static_cast<uint8_t*>(std::malloc(row.size() ? row.size() : 1));
    if (!row.empty()) std::memcpy(in, row.data(), row.size());
    size_t n = 3u * img->imageWidth;
    // Eight guard bytes follow the 3 x width bytes of output. The whole buffer starts as 0xEE, so
    // a pixel the converter skipped also shows up as a mismatch against the expected row.
    Bytes out(n + 8, 0xEE);
    conv(img, in, out.data());
    std::free(in);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the row at " << i;
    out.resize(n);
    return out;
  }
};

Bytes pixels(std::initializer_list<std::initializer_list<int>> px) {
  Bytes b;
  for (auto p : px)
    for (int v : p) b.push_back(static_cast<uint8_t>(v));
  return b;
}
// Grey pixels (v, v, v).
Bytes greys(std::initializer_list<int> vs) {
  // The index converters write the sample value itself into all three output bytes, which is what
  // this builds.
  Bytes b;
  for (int v : vs) b.insert(b.end(), 3, static_cast<uint8_t>(v));
  return b;
}
// Pixels of the "distinct" table for the given indices.
Bytes distinctOf(std::initializer_list<int> idx) {
  // Must use the same formulas as Img::distinct, or the expectations drift from the table.
  Bytes b;
  for (int i : idx) {
    b.push_back(static_cast<uint8_t>(i));
    b.push_back(static_cast<uint8_t>(i + 100));
    b.push_back(static_cast<uint8_t>(255 - i));
  }
  return b;
}

class RowConv : public testing::Test {
 protected:
  // twConvertBits is a global that the selector reads, so a value left by one test would change
  // the next. alpha_combiner is not reset here: the selector sets it, and tests that bypass the
  // selector set it themselves.
  void SetUp() override { twConvertBits = 0; }
  void TearDown() override { twConvertBits = 0; }
};

TEST_F(RowConv, SelectorByClass) {
  struct Case {
    int16_t cls;
    uint16_t bits;
    TW_ROWCONV conv;
  } cases[] = {
      {TW_CLASS_B, 1, row_1bit_clut},         {TW_CLASS_P1, 1, row_1bit_clut},
      {TW_CLASS_G2, 2, row_2bit_clut},        {TW_CLASS_P2, 2, row_2bit_clut},
      {TW_CLASS_G4, 4, row_4bit_clut},        {TW_CLASS_P4, 4, row_4bit_clut},
      {TW_CLASS_TOWNS16, 4, row_4bit_clut},   {TW_CLASS_G8, 8, row_8bit_clut},
      {TW_CLASS_P8, 8, row_8bit_clut},        {TW_CLASS_TOWNS256, 8, row_8bit_clut},
      {TW_CLASS_R, 8, row_rgb8},              {TW_CLASS_R, 4, row_rgba4},
      {TW_CLASS_TOWNS32K, 16, row_towns32k},  {TW_CLASS_S, 8, row_cmyk},
      {TW_CLASS_UNKNOWN, 8, nullptr},         {TW_CLASS_Y, 8, nullptr},
      {TW_CLASS_LAB, 8, nullptr},
  };
  for (const auto& c : cases) {
    // The handles have no file behind them, so there is no ExtraSamples entry to find and the
    // combiner must come out null.
    Img h(c.cls, 4, c.bits, 4);
    EXPECT_EQ(select_row_converter(h.img), c.conv) << "class " << c.cls;
    EXPECT_EQ(TwConvertMode(h.img), 0);
    // The level count is set even for classes that get no converter. It is held in 16 bits: 8 bits
    // give 256, while the 16 bits of TW_CLASS_TOWNS32K give 65536, which wraps to 0.
    EXPECT_EQ(h.img->convLevels, static_cast<uint16_t>(1u << c.bits)) << "class " << c.cls;
    EXPECT_EQ(alpha_combiner, nullptr);
  }
}

TEST_F(RowConv, OptionBitsSelectIndexConverters) {
  struct Case {
    int16_t bits;
    int16_t cls;
    TW_ROWCONV conv;
  } cases[] = {
      {1, TW_CLASS_B, row_1bit_index},         {1, TW_CLASS_P1, row_1bit_index},
      {2, TW_CLASS_G2, row_2bit_index},        {2, TW_CLASS_P2, row_2bit_index},
      {8, TW_CLASS_G4, row_4bit_index},        {8, TW_CLASS_P4, row_4bit_index},
      {8, TW_CLASS_TOWNS16, row_4bit_index},   {16, TW_CLASS_G8, row_8bit_index},
      {16, TW_CLASS_P8, row_8bit_index},       {16, TW_CLASS_TOWNS256, row_8bit_index},
  };
  for (const auto& c : cases) {
    // All handles here claim 8 bits, whatever the class, so the choice of an index converter must
    // follow from the class and the option bit.
    Img h(c.cls, 4, 8, 4);
    twConvertBits = c.bits;
    EXPECT_EQ(select_row_converter(h.img), c.conv) << "class " << c.cls;
    EXPECT_EQ(TwConvertMode(h.img), c.bits);
    // Another group's bit, or a bit without meaning, leaves colours.
    twConvertBits = static_cast<int16_t>(~c.bits & 0x1F);
    EXPECT_NE(select_row_converter(h.img), c.conv) << "class " << c.cls;
    EXPECT_EQ(TwConvertMode(h.img), 0);
  }
  Img rgb(TW_CLASS_R, 4, 8, 12, 3);
  // RGB has no index form, so even with all five bits set the colour converter stays and the mode
  // is 0.
  twConvertBits = 0x1F;
  EXPECT_EQ(select_row_converter(rgb.img), row_rgb8);
  EXPECT_EQ(TwConvertMode(rgb.img), 0);
}

TEST_F(RowConv, OneBitRows) {
  // Ten pixels in two bytes: the last six bits of the second are not pixels.
  Img h(TW_CLASS_P1, 10, 1, 2);
  h.distinct(2);
  // 0xB0 is 10110000 and 0x7F is 01111111: the first ten bits give 1 0 1 1 0 0 0 0 0 1, high bit
  // first. The six bits left over are all ones, so reading them as pixels would show.
  EXPECT_EQ(h.convert({0xB0, 0x7F}), distinctOf({1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));
  // FillOrder 2 was undone before decoding: the row is read as any other.
  h.img->fillOrder = 2;
  EXPECT_EQ(h.convert({0xB0, 0x7F}), distinctOf({1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));

  Img idx(TW_CLASS_B, 10, 1, 2);
  twConvertBits = 1;
  // This handle has no colour table; the index converter must not need one.
  EXPECT_EQ(idx.convert({0xB0, 0x7F}), greys({1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));
}

TEST_F(RowConv, TwoBitRows) {
  Img h(TW_CLASS_P2, 6, 2, 2);
  h.distinct(4);
  // 0x1B is 00 01 10 11 and 0xE4 is 11 10 01 00. Six pixels use the first byte and half of the
  // second.
  EXPECT_EQ(h.convert({0x1B, 0xE4}), distinctOf({0, 1, 2, 3, 3, 2}));
  h.img->fillOrder = 2;
  EXPECT_EQ(h.convert({0x1B, 0xE4}), distinctOf({0, 1, 2, 3, 3, 2}));
  twConvertBits = 2;
  EXPECT_EQ(h.convert({0x1B, 0xE4}), greys({0, 1, 2, 3, 3, 2}));
}

TEST_F(RowConv, FourBitNibbleOrderAndPredictor) {
  // Five pixels take two and a half bytes, so one nibble of the third byte is left unused. In the
  // predictor case the nibbles 15, 1, 1, 1, 0 sum modulo 16 to 15, 0, 1, 2, 2.
  struct Case {
    int16_t cls;
    uint16_t fillOrder;
    int16_t predictor;
    Bytes row;
    std::initializer_list<int> want;
  } cases[] = {
      {TW_CLASS_P4, 1, 0, {0x12, 0xF0, 0x70}, {1, 2, 15, 0, 7}},
      {TW_CLASS_P4, 2, 0, {0x12, 0xF0, 0x70}, {1, 2, 15, 0, 7}},  // FillOrder 2 was undone before
      {TW_CLASS_G4, 2, 0, {0x12, 0xF0, 0x70}, {1, 2, 15, 0, 7}},
      {TW_CLASS_TOWNS16, 1, 0, {0x12, 0xF0, 0x70}, {2, 1, 0, 15, 0}},  // low nibble first always
      {TW_CLASS_TOWNS16, 2, 0, {0x12, 0xF0, 0x70}, {2, 1, 0, 15, 0}},
      {TW_CLASS_G4, 1, 1, {0xF1, 0x11, 0x00}, {15, 0, 1, 2, 2}},        // stored 15, 1 -> 15, 0
  };
  for (const auto& c : cases) {
    Img h(c.cls, 5, 4, 3);
    h.distinct(16);
    h.img->fillOrder = c.fillOrder;
    h.img->lzwPredictor = c.predictor;
    EXPECT_EQ(h.convert(c.row), distinctOf(c.want)) << "class " << c.cls << " fill " << c.fillOrder;
    // The same row goes through the index converter next, which must apply the same nibble order
    // and predictor. The option is cleared again for the next case's table lookup.
    twConvertBits = 8;
    Bytes g;
    for (int v : c.want) g.insert(g.end(), 3, static_cast<uint8_t>(v));
    EXPECT_EQ(h.convert(c.row), g) << "index, class " << c.cls << " fill " << c.fillOrder;
    twConvertBits = 0;
  }
}

TEST_F(RowConv, EightBitRows) {
  Img h(TW_CLASS_P8, 3, 8, 3);
  h.distinct(256);
  EXPECT_EQ(h.convert({5, 200, 0}), distinctOf({5, 200, 0}));
  h.img->lzwPredictor = 1;  // 200, 100 is 200, 300 mod 256
  // The sums run on from the wrapped value: 44 + 1 = 45. The lookup comes after the sum, so the
  // table sees 200, 44, 45.
  EXPECT_EQ(h.convert({200, 100, 1}), distinctOf({200, 44, 45}));
  h.img->lzwPredictor = 0;
  twConvertBits = 16;
  EXPECT_EQ(h.convert({5, 200, 0}), greys({5, 200, 0}));
  EXPECT_EQ(TwConvertMode(h.img), 16);
  h.img->lzwPredictor = 1;
  EXPECT_EQ(h.convert({200, 100, 1}), greys({200, 44, 45}));
}

TEST_F(RowConv, EightBitWithAlpha) {
  // Index, alpha, and a third sample that is not used.
  Img h(TW_CLASS_G8, 4, 8, 12, 3);
  h.img->stripInfo->extraSamples = 2;
  h.distinct(256);
  alpha_combiner = nullptr;
  // Selection comes before the combiner is set, because the selector overwrites it. The runs below
  // then change the combiner while keeping the same converter.
  TW_ROWCONV conv = select_row_converter(h.img);
  ASSERT_EQ(conv, row_8bit_clut);
  alpha_combiner = alpha_combine;  // what ExtraSamples 1 or 2 selects
  Bytes row = {200, 255, 9, 200, 128, 9, 200, 0, 9, 10, 51, 9};
  // Opaque keeps the colour; the product is divided by 255 with rounding.
  Bytes want = pixels({{200, 44, 55}, {100, 22, 28}, {0, 0, 0}, {2, 22, 49}});
  EXPECT_EQ(h.run(conv, row), want);
  // Without a combiner the alpha is ignored.
  alpha_combiner = nullptr;
  EXPECT_EQ(h.run(conv, row), distinctOf({200, 200, 200, 10}));
  // The index converter never combines.
  alpha_combiner = alpha_combine;
  EXPECT_EQ(h.run(row_8bit_index, row), greys({200, 200, 200, 10}));
  // With the predictor both the index and the alpha are running sums.
  h.img->lzwPredictor = 1;
  Bytes diff = {100, 255, 0, 100, 1, 0, 56, 128, 0, 10, 51, 0};  // 100,255  200,0  0,128  10,179
  // The second alpha sum is 255 + 1, which wraps to 0 and makes the pixel black. The third index
  // sum is 200 + 56, which wraps to 0, so the colour is entry 0, (0, 100, 255), at alpha 128.
  EXPECT_EQ(h.run(conv, diff), pixels({{100, 200, 155}, {0, 0, 0}, {0, 50, 128}, {7, 77, 172}}));
}

TEST_F(RowConv, RgbRows) {
  Img h(TW_CLASS_R, 2, 8, 6, 3);
  h.distinct(256);  // a transfer table that is not the identity
  // Each sample goes through its own channel's table: 2 becomes 102 in green, and 3 becomes 252 in
  // blue.
  EXPECT_EQ(h.convert({1, 2, 3, 250, 251, 252}), pixels({{1, 102, 252}, {250, 95, 3}}));
  h.img->lzwPredictor = 1;
  // The second pixel sums to 251, 253, 255 before the lookup: green is 353 - 256 = 97 and blue is
  // 255 - 255 = 0.
  EXPECT_EQ(h.convert({1, 2, 3, 250, 251, 252}), pixels({{1, 102, 252}, {251, 97, 0}}));
}

TEST_F(RowConv, RgbWithAlpha) {
  Img h(TW_CLASS_R, 3, 8, 12, 4);
  h.img->stripInfo->extraSamples = 1;
  h.identity();
  TW_ROWCONV conv = select_row_converter(h.img);
  ASSERT_EQ(conv, row_rgb8);
  Bytes row = {10, 128, 255, 255, 10, 128, 255, 128, 10, 128, 255, 0};
  alpha_combiner = alpha_combine;
  // The alphas are 255, 128 and 0. At 128 the first colour is 10 x 128 = 1280, and (1280 + 127) /
  // 255 gives 5.
  EXPECT_EQ(h.run(conv, row), pixels({{10, 128, 255}, {5, 64, 128}, {0, 0, 0}}));
  alpha_combiner = nullptr;
  EXPECT_EQ(h.run(conv, row), pixels({{10, 128, 255}, {10, 128, 255}, {10, 128, 255}}));
  // Predictor: the alpha is differenced too (255, then 255 + 129 = 128).
  alpha_combiner = alpha_combine;
  h.img->lzwPredictor = 1;
  // The colour differences are 0, so the three pixels repeat one colour and just the alpha
  // changes. The last one is 128 + 128, which wraps to 0.
  Bytes diff = {10, 128, 255, 255, 0, 0, 0, 129, 0, 0, 0, 128};
  EXPECT_EQ(h.run(conv, diff), pixels({{10, 128, 255}, {5, 64, 128}, {0, 0, 0}}));
}

TEST_F(RowConv, FourBitRgb) {
  // Three nibbles a pixel, each level 17 times the nibble.
  Img h(TW_CLASS_R, 3, 4, 5, 2);
  h.img->samplesPerPixel = 3;
  h.identity();
  ASSERT_EQ(select_row_converter(h.img), row_rgba4);
  // Nine nibbles fill four and a half bytes, so the second pixel starts in the middle of a byte: F
  // 0 8, 1 2 3, 4 5 6, then one unused nibble. 8 x 17 = 136.
  EXPECT_EQ(h.run(row_rgba4, {0xF0, 0x81, 0x23, 0x45, 0x60}), pixels({{255, 0, 136}, {17, 34, 51}, {68, 85, 102}}));
  // Four: the alpha weighs the colours in over black when it is
  // unassociated (what ExtraSamples 2 selects), else it is left out.
  Img a(TW_CLASS_R, 2, 4, 4, 2);
  a.img->samplesPerPixel = 4;
  a.identity();
  Bytes row = {0xF8, 0x3F, 0xF8, 0x38};
  alpha_combiner = nullptr;
  EXPECT_EQ(a.run(row_rgba4, row), pixels({{255, 136, 51}, {255, 136, 51}}));
  alpha_combiner = alpha_combine;
  // The alpha is the fourth nibble, F for the first pixel and 8 for the second. There 136 x 8 / 15
  // is 72.5, rounded up to 73, and 51 x 8 / 15 is 27.2, rounded to 27.
  EXPECT_EQ(a.run(row_rgba4, row), pixels({{255, 136, 51}, {136, 73, 27}}));
}

TEST_F(RowConv, SixteenBitSamplesByTheirHighByte) {
  // Grey with alpha in both byte orders, the differencing undone on 16-bit
  // units before the high byte is taken (0x00FF + 0x0101 = 0x0200).
  const struct {
    bool big, predicted;
    Bytes row;
  } cases[] = {
      {false, false, {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x80}},
      {true, false, {0x12, 0x34, 0xFF, 0xFF, 0x02, 0x00, 0x80, 0x00}},
      {false, true, {0x34, 0x12, 0xFF, 0xFF, 0xCC, 0xEF, 0x01, 0x80}},
      {true, true, {0x12, 0x34, 0xFF, 0xFF, 0xEF, 0xCC, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    Img h(TW_CLASS_G8, 2, 16, 8, 4);
    h.img->samplesPerPixel = 2;
    h.img->stripInfo->extraSamples = 1;
    h.img->byteOrder = c.big ? TW_ORDER_MOTOROLA : TW_ORDER_INTEL;
    h.img->lzwPredictor = c.predicted ? 1 : 0;
    h.distinct(256);
    TW_ROWCONV conv = select_row_converter(h.img);
    ASSERT_NE(conv, nullptr);
    alpha_combiner = nullptr;
    EXPECT_EQ(h.run(conv, c.row), distinctOf({0x12, 0x02})) << c.big << c.predicted;
    alpha_combiner = alpha_combine;  // the second pixel half covered
    // Index 0x12 has alpha 0xFFFF and stays (18, 118, 237). Index 2 is (2, 102, 253), and the high
    // alpha byte 128 brings it to (1, 51, 127).
    EXPECT_EQ(h.run(conv, c.row), pixels({{0x12, 0x76, 0xED}, {1, 51, 127}})) << c.big << c.predicted;
  }
  // RGB: three samples, each narrowed.
  Img rgb(TW_CLASS_R, 1, 16, 6, 6);
  rgb.img->samplesPerPixel = 3;
  rgb.identity();
  // byteOrder is left at 0 here, and the second byte of each pair counts as the high one: 0x01,
  // 0x80, 0xFF.
  EXPECT_EQ(rgb.run(select_row_converter(rgb.img), {0xFF, 0x01, 0x00, 0x80, 0x7F, 0xFF}), pixels({{1, 128, 255}}));
}

TEST_F(RowConv, Towns32K) {
  Img le(TW_CLASS_TOWNS32K, 4, 16, 8, 2);
  // Green sits in bits 10 to 14, red in 5 to 9 and blue in 0 to 4. 0x0400 is green 1, shown as 8;
  // 0x003F is red 1 and blue 31, giving (8, 0, 255).
  Bytes want = pixels({{255, 255, 255}, {0, 8, 0}, {255, 255, 255}, {8, 0, 255}});
  EXPECT_EQ(le.convert({0xFF, 0x7F, 0x00, 0x04, 0xFF, 0xFF, 0x3F, 0x00}), want);  // bit 15 ignored
  Img be(TW_CLASS_TOWNS32K, 4, 16, 8, 2);
  be.img->byteOrder = TW_ORDER_MOTOROLA;
  EXPECT_EQ(be.convert({0x7F, 0xFF, 0x04, 0x00, 0xFF, 0xFF, 0x00, 0x3F}), want);
  // The five-bit ramp truncates: 1 gives 255 / 31 = 8, and 31 gives 255.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ramp5[i], i * 255 / 31) << i;
}

TEST_F(RowConv, Cmyk) {
  Img h(TW_CLASS_S, 3, 8, 12, 4);
  ASSERT_EQ(build_inverse_table(h.img), 0);
  Bytes row = {100, 0, 0, 200, 0, 0, 0, 0, 255, 10, 60, 0};
  // Black is added to each ink, and the sum is held at 255 before the inversion. In the first
  // pixel cyan is 100 + 200 = 300, so red is 0, while green and blue are 255 - 200 = 55.
  Bytes want = pixels({{0, 55, 55}, {255, 255, 255}, {0, 245, 195}});
  EXPECT_EQ(h.convert(row), want);
  h.img->lzwPredictor = 1;
  // All four inks are running sums: 100 + 156 and 200 + 56 both wrap to 0, which makes the second
  // pixel white.
  Bytes diff = {100, 0, 0, 200, 156, 0, 0, 56, 255, 10, 60, 0};
  EXPECT_EQ(h.convert(diff), want);
  // A fifth sample per pixel (an extra one) is skipped.
  Img x(TW_CLASS_S, 2, 8, 10, 5);
  // No inverse table is built for this handle; the converter must then give 255 minus the ink, as
  // it does for the three-ink handle below.
  EXPECT_EQ(x.convert({100, 0, 0, 200, 9, 0, 0, 0, 0, 9}), pixels({{0, 55, 55}, {255, 255, 255}}));
  // Three inks: no black.
  Img cmy(TW_CLASS_S, 2, 8, 6, 3);
  EXPECT_EQ(cmy.convert({100, 0, 0, 0, 255, 10}), pixels({{155, 255, 255}, {255, 0, 245}}));
}

TEST_F(RowConv, AlphaCombineArithmetic) {
  Img h(TW_CLASS_R, 1, 4, 2, 2);
  // Called for its side effect: alpha_combine takes no handle, and the number of levels it works
  // with follows the last selection.
  select_row_converter(h.img);  // 16 levels
  uint16_t r = 15, g = 2, b = 0;
  // The background is weighted by the levels less the alpha, 16 - 3 = 13. Red is 3 x 15 + 26 = 71,
  // green 3 x 2 + 26 = 32, blue 0 + 26. The sum is not divided here.
  alpha_combine(&r, &g, &b, 3, 2);  // c = 3c + 13 * 2
  EXPECT_EQ(r, 71);
  EXPECT_EQ(g, 32);
  EXPECT_EQ(b, 26);
  Img e(TW_CLASS_G8, 1, 8, 2, 2);
  select_row_converter(e.img);  // 256 levels; 16-bit wrap-around
  r = 300, g = 255, b = 1;
  alpha_combine(&r, &g, &b, 255, 0);
  // 300 x 255 = 76500 does not fit in 16 bits and leaves 10964.
  EXPECT_EQ(r, static_cast<uint16_t>(300 * 255));
  EXPECT_EQ(g, 65025);
  EXPECT_EQ(b, 255);
  r = 1;
  g = 1;
  b = 1;
  alpha_combine(&r, &g, &b, 0, 300);  // 256 * 300 wraps
  EXPECT_EQ(r, static_cast<uint16_t>(256 * 300));
}

// Rows shorter than the image, and tables shorter than the sample range:
// nothing is read or written outside them, the missing pixels are black.
TEST_F(RowConv, ShortRowsAndShortTables) {
  struct Case {
    int16_t cls;
    uint16_t bits;
    uint32_t rowBytes, pixelBytes;
    Bytes row;
    Bytes want;
  } cases[] = {
      {TW_CLASS_B, 1, 1, 1, {0xFF}, Bytes(8 * 3, 255)},
      {TW_CLASS_G2, 2, 1, 1, {0xFF}, Bytes(4 * 3, 255)},
      {TW_CLASS_G4, 4, 1, 1, {0xFF}, Bytes(2 * 3, 255)},
      {TW_CLASS_G8, 8, 1, 1, {0xFF}, Bytes(3, 255)},
      {TW_CLASS_G8, 8, 3, 2, {0xFF, 0xFF, 0xFF}, Bytes(3 * 2, 255)},  // a pixel and a half
      {TW_CLASS_R, 8, 5, 3, {255, 255, 255, 255, 255}, Bytes(3, 255)},
      {TW_CLASS_R, 8, 2, 1, {255, 255}, {}},  // one-sample "RGB": nothing whole
      {TW_CLASS_R, 4, 3, 2, {0xFF, 0xFF, 0xFF}, Bytes(2 * 3, 255)},  // three nibbles a pixel
      {TW_CLASS_TOWNS32K, 16, 3, 2, {0xFF, 0x7F, 0xFF}, Bytes(3, 255)},
      {TW_CLASS_S, 8, 5, 4, {0, 0, 0, 0, 0}, Bytes(3, 255)},
      {TW_CLASS_G8, 8, 0, 1, {}, {}},
  };
  for (const auto& c : cases) {
    Img h(c.cls, 9, c.bits, c.rowBytes, c.pixelBytes);
    // The table is all white, so a pixel that was converted reads 255 and a missing one 0.
    // Four-bit RGB is checked with the identity table instead, where nibble F becomes 255.
    if (c.cls == TW_CLASS_R && c.bits == 4)
      h.identity();
    else
      h.clut(c.bits <= 8 && c.cls != TW_CLASS_R ? 1u << c.bits : 256,
             [](uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = 255; });
    Bytes want = c.want;
    // The handle is nine pixels wide, more than any of these rows holds. A case lists just the
    // pixels present, and the rest of the expected row is black.
    want.resize(9 * 3, 0);
    EXPECT_EQ(h.convert(c.row), want) << "class " << c.cls << " bits " << c.bits << " rowBytes " << c.rowBytes;
  }

  // A grey row whose samples go beyond a 16-entry table takes the last entry.
  Img g(TW_CLASS_G8, 3, 8, 3);
  g.distinct(16);
  // Sample 200 is past the 16 entries and takes entry 15, the same colour as the sample before it.
  EXPECT_EQ(g.convert({3, 15, 200}), distinctOf({3, 15, 15}));
  // No table at all gives black.
  Img none(TW_CLASS_G8, 2, 8, 2);
  EXPECT_EQ(none.convert({3, 200}), Bytes(6, 0));
  Img none1(TW_CLASS_B, 2, 1, 1);
  EXPECT_EQ(none1.convert({0xC0}), Bytes(6, 0));
}

TEST_F(RowConv, WideRowsUseTheWholeTable) {
  // Every byte value through the expansion tables, against a plain walk.
  for (uint16_t bits : {1, 2, 4}) {
    for (uint16_t fill : {1, 2}) {
      uint32_t per = 8 / bits;
      // One pixel less than the 256 bytes could hold, so the last byte is used in part. For 4 bits
      // the width is 511, an odd number of nibbles.
      uint16_t width = static_cast<uint16_t>(256 * per - 1);
      Img h(bits == 1 ? TW_CLASS_P1 : bits == 2 ? TW_CLASS_P2 : TW_CLASS_P4, width, bits, 256);
      h.img->fillOrder = fill;
      h.distinct(1u << bits);
      Bytes row(256);
      // 7 is odd, so i * 7 + 3 modulo 256 runs through all 256 byte values once, in scrambled
      // order.
      for (int i = 0; i < 256; ++i) row[i] = static_cast<uint8_t>(i * 7 + 3);
      Bytes want;
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t byte = row[x / per];
        uint32_t slot = x % per;
        // The first pixel sits in the high bits. With 2 bits a pixel, slot 1 is shifted down by (4
        // - 1 - 1) x 2 = 4.
        uint32_t shift = (per - 1 - slot) * bits;  // whatever the FillOrder: it was undone before
        int v = (byte >> shift) & ((1 << bits) - 1);
        want.push_back(static_cast<uint8_t>(v));
        want.push_back(static_cast<uint8_t>(v + 100));
        want.push_back(static_cast<uint8_t>(255 - v));
      }
      EXPECT_EQ(h.convert(row), want) << "bits " << bits << " fill " << fill;
    }
  }
}

// Any mix of row length, pixel size, extra samples, predictor and alpha
// stays inside the row and the output (run under the sanitizers to see
// reads; the output guard shows writes).
TEST_F(RowConv, NoLayoutLeavesTheBuffers) {
  const struct {
    int16_t cls;
    uint16_t bits;
  } classes[] = {{TW_CLASS_B, 1},  {TW_CLASS_G2, 2}, {TW_CLASS_G4, 4},        {TW_CLASS_TOWNS16, 4},
                 {TW_CLASS_G8, 8}, {TW_CLASS_R, 8},  {TW_CLASS_R, 4},         {TW_CLASS_TOWNS32K, 16},
                 {TW_CLASS_S, 8},  {TW_CLASS_G8, 16}, {TW_CLASS_R, 16},       {TW_CLASS_S, 16}};
  for (const auto& c : classes) {
    // 0 runs the colour converters, and 0x1F the index converters for the classes that have one.
    for (int16_t option : {0, 0x1F}) {
      for (uint32_t rowBytes : {0u, 1u, 2u, 3u, 5u, 7u, 16u, 29u}) {
        // A pixel size of 0 is included: the converters must still move forward through the row,
        // and not divide by it.
        for (uint32_t pixelBytes : {0u, 1u, 2u, 3u, 4u, 6u}) {
          for (int variant = 0; variant < 4; ++variant) {
            Img h(c.cls, 7, c.bits, rowBytes, pixelBytes);
            // Bit 0 of the variant turns on an extra sample and the combiner, bit 1 the predictor.
            h.img->stripInfo->extraSamples = static_cast<uint16_t>(variant & 1 ? 1 : 0);
            h.img->lzwPredictor = static_cast<int16_t>(variant >> 1);
            h.img->fillOrder = static_cast<uint16_t>(1 + (rowBytes & 1));
            h.identity();
            build_inverse_table(h.img);
            twConvertBits = option;
            TW_ROWCONV conv = select_row_converter(h.img);
            ASSERT_NE(conv, nullptr);
            // Set after the selection, which would otherwise overwrite it.
            if (variant & 1) alpha_combiner = alpha_combine;
            Bytes row(rowBytes);
            for (uint32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(i * 37 + 11);
            // The converted pixels are not compared. The checks are run's guard bytes, its
            // exact-size input block and the sanitizers.
            h.run(conv, row);
          }
        }
      }
    }
  }
}

// ExtraSamples as the selector finds it in a real file's directory.
TEST_F(RowConv, ExtraSamplesChooseTheCombiner) {
  struct Case {
    std::vector<uint32_t> extra;  // empty: no ExtraSamples entry
    bool converter;
    bool combines;
  } cases[] = {
      {{}, true, false},     {{0}, true, false},     {{1}, true, false},    {{2}, true, true},
      {{3}, true, false},    {{2, 2}, true, true},   {{0, 0}, true, false}, {{1, 2}, false, false},
      {{1, 1}, false, false}, {{2, 2, 1}, false, false},
  };
  for (const auto& c : cases) {
    // Even the case without an ExtraSamples entry gets a fourth sample, so the image has an extra
    // sample that nothing describes.
    uint16_t samples = static_cast<uint16_t>(3 + (c.extra.empty() ? 1 : c.extra.size()));
    twtest::TiffBuilder b = twtest::simpleImage(2, 1, 8, samples, 2, Bytes(2u * samples, 0x40));
    // Tag 338 is ExtraSamples. The entry is added after the others, and TIFF wants a directory in
    // ascending tag order, so the builder sorts afterwards.
    if (!c.extra.empty()) b.shorts(338, c.extra);
    b.sorted();
    twtest::TempDir dir;
    twtest::writeFile(dir / "a.tif", b.build());
    TIFFIMG* img = TwOpen((dir / "a.tif").c_str(), TW_MODE_READ);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(TwGetClass(img, 1), TW_CLASS_R);
    alpha_combiner = alpha_combine;  // left over from an earlier image
    TW_ROWCONV conv = select_row_converter(img);
    EXPECT_EQ(conv != nullptr, c.converter) << c.extra.size() << " values";
    // The combiner matters only when there is a converter to use it, so refused layouts are not
    // checked for it.
    if (c.converter) {
      EXPECT_EQ(alpha_combiner != nullptr, c.combines) << c.extra.size() << " values";
    }
    EXPECT_EQ(twTagImgCount, 0) << "ExtraSamples released";
    TwClose(img);
  }
}

// ---- the whole-byte converters against plain pixel-by-pixel loops ----
// The reference: one pixel at a time, the predictor, the alpha and the
// tables tested and applied there (the converters' loops as they first
// were).

struct PlainTables {
  uint16_t r[256], g[256], b[256];
  explicit PlainTables(const TIFFIMG* img) {
    // One missing channel table counts as no table at all, and then all entries are 0.
    const uint32_t entries = (img->clutRed && img->clutGreen && img->clutBlue) ? img->clutEntries : 0;
    for (uint32_t i = 0; i < 256; ++i) {
      // Indices past the end take the last entry: with 16 entries, 200 reads entry 15. This keeps
      // the loops below free of range tests.
      const uint32_t k = entries == 0 ? 0 : i < entries ? i : entries - 1;
      r[i] = entries ? img->clutRed[k] : 0;
      g[i] = entries ? img->clutGreen[k] : 0;
      b[i] = entries ? img->clutBlue[k] : 0;
    }
  }
};

// Call it with a combiner set. The background is 0, so the library's formula shrinks to alpha
// times colour; any other combiner is called through its pointer with that same background.
void plain_combine(uint16_t* r, uint16_t* g, uint16_t* b, uint16_t a) {
  if (alpha_combiner == alpha_combine) {
    *r = static_cast<uint16_t>(a * *r);
    *g = static_cast<uint16_t>(a * *g);
    *b = static_cast<uint16_t>(a * *b);
  } else {
    alpha_combiner(r, g, b, a, 0);
  }
}
// Divides by 255 to the nearest whole number: 127 gives 0, and 128 gives 1.
uint16_t plain_unscale(uint16_t v) { return static_cast<uint16_t>((v + 127u) / 255u); }
uint32_t plain_pixels(const TIFFIMG* img, uint32_t stride, uint32_t need) {
  const uint32_t rowBytes = img->stripInfo->rowBytes;
  // Returning early keeps the unsigned subtraction below from wrapping. The stride must not be 0,
  // which plain_stride sees to.
  if (rowBytes < need) return 0;
  // The last pixel needs just its own samples, not a full stride. With 3 bytes, stride 2 and one
  // sample needed this gives 2 pixels; with two samples needed, (3 - 2) / 2 + 1 = 1.
  const uint32_t n = (rowBytes - need) / stride + 1;
  return n < img->imageWidth ? n : img->imageWidth;
}
uint32_t plain_stride(const TIFFIMG* img, uint32_t fallback) {
  return img->stripInfo->pixelBytes ? img->stripInfo->pixelBytes : fallback;
}

void plain_8bit(const TIFFIMG* img, const uint8_t* in, uint8_t* out, bool index) {
  const uint32_t stride = plain_stride(img, 1);
  // Alpha needs a combiner, an extra sample and a second byte in the pixel to hold it. The index
  // form ignores it, and then one byte a pixel is enough to count it as present.
  const bool alpha = !index && alpha_combiner && img->stripInfo->extraSamples != 0 && stride >= 2;
  const bool pred = img->lzwPredictor != 0;
  const uint32_t n = plain_pixels(img, stride, alpha ? 2 : 1);
  PlainTables lut(img);
  uint8_t v = 0, a = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + static_cast<size_t>(i) * stride;
    // The first pixel is stored as it is; later ones are differences from the sum so far, which
    // wraps at 256.
    if (pred && i) {
      v = static_cast<uint8_t>(v + p[0]);
      if (alpha) a = static_cast<uint8_t>(a + p[1]);
    } else {
      v = p[0];
      if (alpha) a = p[1];
    }
    uint16_t r = v, g = v, b = v;
    if (!index) r = lut.r[v] & 0xFF, g = lut.g[v] & 0xFF, b = lut.b[v] & 0xFF;
    // For indexed samples the table comes first and the alpha weighs the resulting colour.
    // plain_rgb8 does it the other way round.
    if (alpha) {
      plain_combine(&r, &g, &b, a);
      r = plain_unscale(r), g = plain_unscale(g), b = plain_unscale(b);
    }
    out[3 * i] = static_cast<uint8_t>(r);
    out[3 * i + 1] = static_cast<uint8_t>(g);
    out[3 * i + 2] = static_cast<uint8_t>(b);
  }
  std::memset(out + 3 * n, 0, 3 * (img->imageWidth - n));
}

void plain_rgb8(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint32_t stride = plain_stride(img, 3);
  const bool alpha = img->stripInfo->extraSamples != 0 && alpha_combiner && stride >= 4;
  const bool pred = img->lzwPredictor != 0;
  const uint32_t n = plain_pixels(img, stride, alpha ? 4 : 3);
  PlainTables lut(img);
  uint8_t r = 0, g = 0, b = 0, a = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + static_cast<size_t>(i) * stride;
    if (pred && i) {
      r = static_cast<uint8_t>(r + p[0]), g = static_cast<uint8_t>(g + p[1]), b = static_cast<uint8_t>(b + p[2]);
      if (alpha) a = static_cast<uint8_t>(a + p[3]);
    } else {
      r = p[0], g = p[1], b = p[2];
      if (alpha) a = p[3];
    }
    uint16_t R = r, G = g, B = b;
    // The alpha is applied to the raw samples, and the table comes after it. The mask below
    // matters for combiners whose result is still above 255 after the division.
    if (alpha) {
      plain_combine(&R, &G, &B, a);
      R = plain_unscale(R), G = plain_unscale(G), B = plain_unscale(B);
    }
    out[3 * i] = static_cast<uint8_t>(lut.r[R & 0xFF]);
    out[3 * i + 1] = static_cast<uint8_t>(lut.g[G & 0xFF]);
    out[3 * i + 2] = static_cast<uint8_t>(lut.b[B & 0xFF]);
  }
  std::memset(out + 3 * n, 0, 3 * (img->imageWidth - n));
}

void plain_cmyk(const TIFFIMG* img, const uint8_t* in, uint8_t* out) {
  const uint32_t stride = plain_stride(img, 4);
  // A pixel of fewer than four bytes has no black, and k then stays 0 through the sums.
  const bool hasBlack = stride >= 4;
  const uint32_t n = plain_pixels(img, stride, hasBlack ? 4 : 3);
  uint16_t computed[256];
  const uint16_t* inv = img->reduceTables;
  if (!inv) {
    for (uint32_t v = 0; v < 256; ++v) computed[v] = static_cast<uint16_t>(255 - v);
    inv = computed;
  }
  const bool pred = img->lzwPredictor != 0;
  uint8_t c = 0, m = 0, y = 0, k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + static_cast<size_t>(i) * stride;
    const uint8_t pk = hasBlack ? p[3] : 0;
    if (pred && i) {
      c = static_cast<uint8_t>(c + p[0]), m = static_cast<uint8_t>(m + p[1]), y = static_cast<uint8_t>(y + p[2]);
      k = static_cast<uint8_t>(k + pk);
    } else {
      c = p[0], m = p[1], y = p[2], k = pk;
    }
    // The sums are taken in 32 bits, as they can reach 510, and are limited to 255 before they
    // index the 256-entry table.
    const uint32_t rc = c + k, gm = m + k, by = y + k;
    out[3 * i] = static_cast<uint8_t>(inv[rc > 255 ? 255 : rc]);
    out[3 * i + 1] = static_cast<uint8_t>(inv[gm > 255 ? 255 : gm]);
    out[3 * i + 2] = static_cast<uint8_t>(inv[by > 255 ? 255 : by]);
  }
  std::memset(out + 3 * n, 0, 3 * (img->imageWidth - n));
}

// A combiner that is not the library's: the converters call it as it is.
void odd_combiner(uint16_t* r, uint16_t* g, uint16_t* b, uint16_t alpha, uint16_t) {
  *r = static_cast<uint16_t>(*r * 3 + alpha);
  *g = static_cast<uint16_t>(*g ^ alpha);
  *b = static_cast<uint16_t>(alpha * 200);
}

// The loops for AVX2 (where the processor has it) and the plain ones of
// the running sums of differenced RGB rows and of the colours of CMYK
// pixels, against a pixel at a time, on random rows of widths around the
// 16 and 8 pixels of a step and the converters' blocks.
TEST_F(RowConv, RunningSumsAndInksWithAndWithoutWideVectors) {
  // A fixed seed makes the same rows come up in each run, so a failure can be repeated.
  std::mt19937 gen(33);
  const bool wideHere = __builtin_cpu_supports("avx2");
  for (bool wide : {false, true}) {
    if (wide && !wideHere) {
      std::printf("[  SKIPPED ] the loops for AVX2: this processor has none\n");
      continue;
    }
    for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 256u, 257u, 700u}) {
      SCOPED_TRACE(testing::Message() << (wide ? "AVX2" : "plain") << " width " << width);
      // Four bytes a pixel serve both loops: the running sums read the first 3 x width bytes as
      // RGB, the inks read the whole buffer as CMYK.
      Bytes in(4 * width);
      // About a quarter of the bytes are 0 or 255, the values where sums wrap and inks reach their
      // limit.
      for (auto& b : in) b = static_cast<uint8_t>(gen() % 4 == 0 ? 255 * (gen() & 1) : gen());
      // The sums start at random values, as in the middle of a row, and the function must leave
      // the final sums here for the next block.
      uint8_t sums[3] = {static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen())};
      // Both buffers end in 16 equal guard bytes, so comparing them whole also catches a vector
      // store past the last pixel.
      Bytes want(3 * width + 16, 0xA5), got(3 * width + 16, 0xA5);
      uint8_t run[3] = {sums[0], sums[1], sums[2]};
      for (uint32_t i = 0; i < 3 * width; ++i) want[i] = run[i % 3] = static_cast<uint8_t>(run[i % 3] + in[i]);
      tw_running_sums_rgb(in.data(), width, got.data(), sums, wide);
      EXPECT_EQ(got, want);
      EXPECT_EQ(Bytes(sums, sums + 3), Bytes(run, run + 3));
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = 255 - in[4 * x + 3] - in[4 * x + c];
          want[3 * x + c] = static_cast<uint8_t>(v > 0 ? v : 0);
        }
      // Refilled so that bytes left from the sums cannot pass for output of the ink loop.
      std::fill(got.begin(), got.end(), 0xA5);
      tw_inks_to_rgb(in.data(), width, got.data(), wide);
      EXPECT_EQ(got, want);
    }
  }
}

// Every combination of pixel size, extra samples, predictor, combiner and
// colour table, over widths around the converters' blocks, rows holding
// every pixel or fewer, and random samples.
TEST_F(RowConv, WholeByteLoopsAgainstThePlainOnes) {
  std::mt19937 gen(32);
  const TW_ALPHA_COMBINER combiners[] = {nullptr, alpha_combine, odd_combiner};
  struct Kind {
    int16_t cls;
    uint32_t strides[3];
  } kinds[] = {{TW_CLASS_G8, {1, 2, 3}}, {TW_CLASS_R, {3, 4, 5}}, {TW_CLASS_S, {3, 4, 5}}};
  for (const Kind& kind : kinds) {
    for (uint32_t stride : kind.strides) {
      for (uint16_t width : {1, 2, 255, 256, 257, 700}) {
        for (int tables = 0; tables < 4; ++tables) {  // identity, distinct, short, none (S: inversion, odd, none)
          for (int variant = 0; variant < 12; ++variant) {
            // Bit 0 is the predictor, bit 1 the extra sample, and variant / 4 picks one of the
            // three combiners: 3 x 4 = 12 variants.
            const bool pred = variant & 1;
            const bool extra = variant & 2;
            const TW_ALPHA_COMBINER combiner = combiners[variant / 4];
            const bool shortRow = gen() % 3 == 0;
            // About one row in three lacks 1 to stride bytes, so its last pixel is cut short or
            // gone. At width 1 and stride 1 the row can be empty.
            const uint32_t rowBytes = static_cast<uint32_t>(width) * stride - (shortRow ? 1 + gen() % stride : 0);
            Img h(kind.cls, width, 8, rowBytes, stride);
            h.img->lzwPredictor = pred;
            h.img->stripInfo->extraSamples = extra;
            if (kind.cls == TW_CLASS_S) {
              if (tables < 2) build_inverse_table(h.img);
              // 7 would normally invert to 248. One changed entry is enough to make plain
              // inversion wrong, so the converter has to use the table.
              if (tables == 1) h.img->reduceTables[7] = 3;  // not the inversion: looked up
            } else if (tables == 0) {
              h.identity();
            } else if (tables == 1) {
              h.distinct(256);
            } else if (tables == 2) {
              h.distinct(16);
            }
            Bytes row(rowBytes);
            for (auto& b : row) b = static_cast<uint8_t>(gen() % 4 == 0 ? 255 * (gen() & 1) : gen());
            SCOPED_TRACE(testing::Message() << "class " << kind.cls << " stride " << stride << " width " << width
                                            << " tables " << tables << " variant " << variant << " rowBytes "
                                            << rowBytes);
            // Runs the reference and the converter on the same row with the same combiner. The
            // converters are called directly, so neither twConvertBits nor the selector plays a
            // part.
            auto check = [&](TW_ROWCONV conv, auto plain) {
              alpha_combiner = combiner;
              Bytes want(3u * width);
              plain(h.img, row.data(), want.data());
              EXPECT_EQ(h.run(conv, row), want);
            };
            if (kind.cls == TW_CLASS_G8) {
              check(row_8bit_clut, [](const TIFFIMG* i, const uint8_t* p, uint8_t* o) { plain_8bit(i, p, o, false); });
              check(row_8bit_index, [](const TIFFIMG* i, const uint8_t* p, uint8_t* o) { plain_8bit(i, p, o, true); });
            } else if (kind.cls == TW_CLASS_R) {
              check(row_rgb8, plain_rgb8);
            } else {
              check(row_cmyk, plain_cmyk);
            }
          }
        }
      }
    }
  }
  // The fixture does not reset the combiner, so it is cleared here for whatever runs next.
  alpha_combiner = nullptr;
}

}  // namespace
