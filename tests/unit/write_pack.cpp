// The sample packers and their tables, on a hand-made handle.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "write/tw_write.h"

using namespace twtest;

namespace {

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
    si.rowBytes = (width * bits[tiffClass] + 7) / 8;
  }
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
      if (i == 250 && c < 2) --exact;
      ASSERT_EQ(t[256 * c + i], exact) << c << " " << i;
    }
  }
  EXPECT_EQ(t[250], 149);
  EXPECT_EQ(t[256 + 250], 293);
  EXPECT_EQ(t[255], 152);
  EXPECT_EQ(t[256 + 255], 299);
  EXPECT_EQ(t[512 + 255], 58);

  Handle g4(TW_CLASS_G4, 1);
  ASSERT_EQ(TwBuildPackTables(&g4.img), 0);
  for (int i : {0, 15, 16, 200, 255}) {
    EXPECT_EQ(g4.img.reduceTables[i], i >> 4);
    EXPECT_EQ(g4.img.reduceTables[512 + i], i >> 4);
  }
}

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
    std::vector<uint8_t> want = {254, 76, 149, 29, 128, 0};
    if (photometric == 0)
      for (auto& v : want) v = static_cast<uint8_t>(255 - v);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), want) << photometric;
  }
}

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
    h.si.rowsWritten = c.y;
    ASSERT_EQ(h.select(), TwPackBilevel);
    std::vector<uint8_t> out(c.want.size(), 0xEE);
    TwPackBilevel(&h.img, c.row.data(), out.data());
    EXPECT_EQ(out, c.want);
  }
}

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
      {"samples 3, 12, FillOrder 2", TW_CLASS_G4, 2, 1, 0, pixels({{48, 48, 48}, {192, 192, 192}}), {0xC3}},
      {"average of the channels", TW_CLASS_G4, 1, 1, 0, pixels({{255, 0, 0}, {0, 0, 0}}), {0x50}},
      {"odd width", TW_CLASS_G4, 1, 1, 0, uniform(3, 255, 255, 255), {0xFF, 0xF0}},
      {"odd width, FillOrder 2", TW_CLASS_G4, 2, 1, 0, uniform(3, 255, 255, 255), {0xFF, 0x0F}},
      {"palette indices", TW_CLASS_P4, 1, 3, 0, pixels({{3, 9, 9}, {12, 9, 9}, {7, 0, 0}}), {0x3C, 0x70}},
      {"palette, FillOrder 2", TW_CLASS_P4, 2, 3, 0, pixels({{3, 9, 9}, {12, 9, 9}}), {0xC3}},
      {"index above 15 keeps its low bits", TW_CLASS_P4, 1, 3, 0, pixels({{0x13, 0, 0}, {0xFF, 0, 0}}), {0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t width = static_cast<uint16_t>(c.row.size() / 3);
    Handle h(c.tiffClass, width, c.fillOrder, c.photometric);
    h.si.rowsWritten = c.y;
    TW_PACKER p = h.select();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> out(c.want.size(), 0xEE);
    p(&h.img, c.row.data(), out.data());
    EXPECT_EQ(out, c.want);
  }
}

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
}

TEST(WritePack, HistogramBinsWrapAt16Bits) {
  Handle h(TW_CLASS_B, 1000);
  ASSERT_EQ(h.select(), TwPackBilevel);
  const auto white = uniform(1000, 255, 255, 255);
  const auto mixed = pixels({{0, 0, 0}, {255, 0, 0}, {128, 128, 128}});
  for (int i = 0; i < 66; ++i) TwAddHistogram(&h.img, white.data());  // 66000 pixels of grey 254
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

}  // namespace
