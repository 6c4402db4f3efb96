// Colour table builders: ramps, fixed palettes, the inversion table and
// the ColorMap of real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "tiff_builder.h"
#include "tw_console.h"
#include "tw_platform.h"
#include "colour/tw_colour.h"
#include "core/tw_core.h"

namespace {

using twtest::Bytes;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// A readable hand-made handle; the tables it ends with are freed on exit.
struct Handle {
  TIFFIMG* img;
  Handle(uint16_t photometric = 1, uint16_t flags = TW_MODE_READ) {
    img = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
    img->flags = flags;
    img->photometric = photometric;
    img->fd = -1;
  }
  ~Handle() {
    std::free(img->clutRed);
    std::free(img->clutGreen);
    std::free(img->clutBlue);
    std::free(img->reduceTables);
    std::free(img);
  }
  Rgb at(int i) const { return {img->clutRed[i], img->clutGreen[i], img->clutBlue[i]}; }
  std::vector<int> greys() const {
    std::vector<int> v;
    for (int i = 0; i < img->clutEntries; ++i) {
      EXPECT_EQ(img->clutRed[i], img->clutGreen[i]);
      EXPECT_EQ(img->clutRed[i], img->clutBlue[i]);
      v.push_back(img->clutRed[i]);
    }
    return v;
  }
};

class Clut : public testing::Test {
 protected:
  // Messages are compared as the console shows them.
  void SetUp() override { tw_console_set_charset(TW_CHARSET_SJIS); }
};

TEST_F(Clut, GreyRamps) {
  struct Case {
    int16_t bits;
    uint16_t photometric;
    std::vector<int> want;
  } cases[] = {
      {1, 1, {0, 255}},
      {1, 0, {255, 0}},
      {2, 1, {0, 85, 170, 255}},
      {2, 0, {255, 170, 85, 0}},
      {4, 1, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
      {4, 0, {255, 238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0}},
      {4, 3, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},  // any but 0 rises
  };
  for (const auto& c : cases) {
    Handle h(c.photometric);
    ASSERT_EQ(build_grey_clut(h.img, c.bits), 0);
    EXPECT_EQ(h.greys(), c.want) << c.bits << " bits, photometric " << c.photometric;
  }
  Handle h8(1);
  ASSERT_EQ(build_grey_clut(h8.img, 8), 0);
  std::vector<int> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back(i);
  EXPECT_EQ(h8.greys(), ramp);
}

TEST_F(Clut, ColourMapBuilderWithoutMapGivesGreyRamp) {
  // A palette image lacking a ColorMap is shown as grey of the smallest depth.
  Handle h(3);
  h.img->bitsPerSample = 1;
  ASSERT_EQ(build_colour_map_clut(h.img, 1, 1, 1), 0);
  EXPECT_EQ(h.greys(), (std::vector<int>{0, 255}));
  ASSERT_EQ(build_colour_map_clut(h.img, 4, 2, 8), 0);
  EXPECT_EQ(h.greys(), (std::vector<int>{0, 85, 170, 255}));
}

TEST_F(Clut, FileBeingCreatedKeepsItsTables) {
  Handle h(3, TW_MODE_CREATE);
  h.img->hasColorMap = 1;
  h.img->clutRed = static_cast<uint16_t*>(std::calloc(4, 2));
  h.img->clutGreen = static_cast<uint16_t*>(std::calloc(4, 2));
  h.img->clutBlue = static_cast<uint16_t*>(std::calloc(4, 2));
  h.img->clutRed[3] = 77;
  h.img->clutEntries = 4;
  uint16_t* before = h.img->clutRed;
  twtest::MessageRecorder rec;
  EXPECT_EQ(build_colour_map_clut(h.img, 2, 2, 2), 0);
  EXPECT_EQ(h.img->clutRed, before);
  EXPECT_EQ(h.img->clutRed[3], 77);
  EXPECT_EQ(h.img->clutEntries, 4);
  EXPECT_TRUE(rec.messages().empty());
}

TEST_F(Clut, Bilevel) {
  Handle wiz(0);
  ASSERT_EQ(build_bilevel_clut(wiz.img), 0);
  EXPECT_EQ(wiz.greys(), (std::vector<int>{255, 0}));
  Handle biz(1);
  ASSERT_EQ(build_bilevel_clut(biz.img), 0);
  EXPECT_EQ(biz.greys(), (std::vector<int>{0, 255}));
}

TEST_F(Clut, TownsSixteen) {
  Handle h;
  ASSERT_EQ(build_towns16_clut(h.img), 0);
  ASSERT_EQ(h.img->clutEntries, 16);
  const Rgb want[16] = {{0, 0, 0},       {0, 0, 127},     {127, 0, 0},     {127, 0, 127},
                        {0, 127, 0},     {0, 127, 127},   {127, 127, 0},   {127, 127, 127},
                        {175, 175, 175}, {79, 79, 79},    {255, 0, 0},     {255, 0, 255},
                        {0, 255, 0},     {0, 255, 255},   {255, 255, 0},   {255, 255, 255}};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h.at(i), want[i]) << i;
}

TEST_F(Clut, TownsTwoFiftySix) {
  Handle h;
  ASSERT_EQ(build_towns256_clut(h.img), 0);
  ASSERT_EQ(h.img->clutEntries, 256);
  struct Case {
    int index;
    Rgb want;
  } cases[] = {
      {0x00, {0, 0, 0}},     {0x01, {0, 0, 127}},   {0x02, {0, 0, 191}},    {0x03, {0, 0, 255}},
      {0x04, {63, 0, 0}},    {0x1C, {255, 0, 0}},   {0x20, {0, 63, 0}},     {0xE0, {0, 255, 0}},
      {0x48, {95, 95, 0}},   {0xFF, {255, 255, 255}}, {0x6D, {127, 127, 127}},
  };
  for (const auto& c : cases) EXPECT_EQ(h.at(c.index), c.want) << c.index;
}

TEST_F(Clut, InverseTable) {
  Handle h;
  ASSERT_EQ(build_inverse_table(h.img), 0);
  ASSERT_NE(h.img->reduceTables, nullptr);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(h.img->reduceTables[v], 255 - v);
  for (int v = 256; v < 1024; ++v) ASSERT_EQ(h.img->reduceTables[v], 0);
  // A second call keeps the block and leaves the writer's part alone.
  uint16_t* block = h.img->reduceTables;
  block[300] = 9;
  block[10] = 0;
  ASSERT_EQ(build_inverse_table(h.img), 0);
  EXPECT_EQ(h.img->reduceTables, block);
  EXPECT_EQ(block[10], 245);
  EXPECT_EQ(block[300], 9);
}

TEST_F(Clut, BuildersReplaceTheTables) {
  // Each builder frees what it finds and records the new length.
  Handle h(1);
  ASSERT_EQ(build_towns256_clut(h.img), 0);
  ASSERT_EQ(build_bilevel_clut(h.img), 0);
  EXPECT_EQ(h.img->clutEntries, 2);
  ASSERT_EQ(build_grey_clut(h.img, 4), 0);
  EXPECT_EQ(h.img->clutEntries, 16);
  ASSERT_EQ(build_towns16_clut(h.img), 0);
  EXPECT_EQ(h.img->clutEntries, 16);
}

TEST_F(Clut, GreyRampBeyondTheAllocationLimitFails) {
  Handle h(1);
  ASSERT_EQ(build_towns16_clut(h.img), 0);
  twtest::MessageRecorder rec;
  EXPECT_EQ(build_grey_clut(h.img, 16), -1);
  EXPECT_EQ(rec.messages(), (std::vector<std::string>{twtest::sjis("CLUT用ﾒﾓﾘが確保できません")}));
  EXPECT_EQ(h.img->clutRed, nullptr);
  EXPECT_EQ(h.img->clutGreen, nullptr);
  EXPECT_EQ(h.img->clutBlue, nullptr);
  EXPECT_EQ(h.img->clutEntries, 0);
}

}  // namespace

// ---- the ColorMap of real files ----

namespace {

// A 2-bit palette image with the given ColorMap values (all red, all green,
// all blue) stored as SHORTs out of line.
twtest::TiffBuilder palette2(const std::vector<uint32_t>& map, bool big = false) {
  twtest::TiffBuilder b = twtest::simpleImage(4, 1, 2, 1, 3, {0x1B}, big);
  b.shorts(320, map);
  return b.sorted();
}

struct Opened {
  twtest::TempDir dir;
  TIFFIMG* img = nullptr;
  explicit Opened(const twtest::TiffBuilder& b) {
    std::string path = dir / "p.tif";
    twtest::writeFile(path, b.build());
    img = TwOpen(path.c_str(), TW_MODE_READ);
    if (img) {
      EXPECT_GE(TwGetClass(img, 1), 0);
    }
  }
  ~Opened() {
    if (img) TwClose(img);
  }
  Rgb at(int i) const { return {img->clutRed[i], img->clutGreen[i], img->clutBlue[i]}; }
};

const std::vector<uint32_t> kMap = {0xFFFF, 0x8000, 0x00FF, 0x1234,   // red
                                    0x0000, 0xFF00, 0x80FF, 0x7FFF,   // green
                                    0xABCD, 0x0100, 0x01FF, 0xFFFE};  // blue
const Rgb kWant[4] = {{255, 0, 171}, {128, 255, 1}, {0, 128, 1}, {18, 127, 255}};

}  // namespace

TEST_F(Clut, ColorMapHighBytesBothByteOrders) {
  for (bool big : {false, true}) {
    Opened f(palette2(kMap, big));
    ASSERT_NE(f.img, nullptr);
    ASSERT_EQ(f.img->tiffClass, TW_CLASS_P2);
    twtest::MessageRecorder rec;
    ASSERT_EQ(build_colour_map_clut(f.img, 2, 2, 2), 0);
    EXPECT_TRUE(rec.messages().empty());
    ASSERT_EQ(f.img->clutEntries, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.at(i), kWant[i]) << (big ? "MM " : "II ") << i;
  }
}

TEST_F(Clut, ColorMapOfEightBitValuesIsTakenAsItStands) {
  // No value above 255: the writer stored 8-bit intensities. One value of
  // 256 makes it a map of 16-bit intensities again.
  const std::vector<uint32_t> eight = {255, 128, 0, 18, 0, 255, 1, 127, 171, 1, 254, 255};
  const Rgb want[4] = {{255, 0, 171}, {128, 255, 1}, {0, 1, 254}, {18, 127, 255}};
  std::vector<uint32_t> sixteen = eight;
  sixteen[5] = 256;
  for (bool big : {false, true}) {
    Opened f(palette2(eight, big));
    ASSERT_NE(f.img, nullptr);
    ASSERT_EQ(build_colour_map_clut(f.img, 2, 2, 2), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.at(i), want[i]) << (big ? "MM " : "II ") << i;

    Opened g(palette2(sixteen, big));
    ASSERT_NE(g.img, nullptr);
    ASSERT_EQ(build_colour_map_clut(g.img, 2, 2, 2), 0);
    EXPECT_EQ(g.at(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(g.at(1), (Rgb{0, 1, 0}));
  }
}

TEST_F(Clut, ColorMapFailures) {
  // Each failure is reported once and leaves no tables behind.
  auto expectFailure = [](TIFFIMG* img, const char* message) {
    twtest::MessageRecorder rec;
    EXPECT_EQ(build_colour_map_clut(img, 2, 2, 2), -1);
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{twtest::sjis(message)}));
    EXPECT_EQ(img->clutRed, nullptr);
    EXPECT_EQ(img->clutGreen, nullptr);
    EXPECT_EQ(img->clutBlue, nullptr);
    EXPECT_EQ(img->clutEntries, 0);
  };

  {  // flagged as present but not in the list
    Opened f(twtest::simpleImage(4, 1, 2, 1, 3, {0x1B}));
    ASSERT_NE(f.img, nullptr);
    f.img->hasColorMap = 1;
    expectFailure(f.img, "ColorMapは登録されてません");
  }
  {  // a count that does not fit 16 bits
    twtest::TiffBuilder b = palette2(kMap);
    b.remove(320).raw(320, 3, 0x10000, 8).sorted();
    Opened f(b);
    ASSERT_NE(f.img, nullptr);
    expectFailure(f.img, "この形式のﾃﾞｰﾀは表示出来ません");
  }
  {  // a count short of the three tables (6 instead of 12): the bytes
     // after the map would be taken for colours
    twtest::TiffBuilder b = twtest::simpleImage(4, 1, 2, 1, 3, {0x1B});
    Bytes values;
    for (uint32_t v : kMap) b.put16(values, static_cast<uint16_t>(v));
    b.offsetOf(320, 3, 6, b.blob(values)).sorted();
    Opened f(b);
    ASSERT_NE(f.img, nullptr);
    expectFailure(f.img, "この形式のﾃﾞｰﾀは表示出来ません");
  }
  {  // values running past the end of the file
    twtest::TiffBuilder b = palette2(kMap);
    uint32_t size = static_cast<uint32_t>(b.build().size());
    b.remove(320).raw(320, 3, 12, size - 10).sorted();
    Opened f(b);
    ASSERT_NE(f.img, nullptr);
    expectFailure(f.img, "ColorMapが途中で終わっています");
  }
  {  // the file cannot be positioned
    Opened f(palette2(kMap));
    ASSERT_NE(f.img, nullptr);
    int fd = f.img->fd;
    f.img->fd = -1;
    expectFailure(f.img, "ColorMapが読み込めません");
    f.img->fd = fd;
  }
  {  // a depth whose map would exceed the largest block
    Opened f(palette2(kMap));
    ASSERT_NE(f.img, nullptr);
    f.img->bitsPerSample = 16;
    expectFailure(f.img, "ColorMapﾊﾞｯﾌｧが確保できません");
  }
}

TEST_F(Clut, GreyImageWithColorMapUsesIt) {
  // A 2-bit BlackIsZero image that carries a ColorMap takes its colours.
  twtest::TiffBuilder b = twtest::simpleImage(4, 1, 2, 1, 1, {0x1B});
  b.shorts(320, kMap).sorted();
  Opened f(b);
  ASSERT_NE(f.img, nullptr);
  ASSERT_EQ(f.img->tiffClass, TW_CLASS_G2);
  ASSERT_EQ(f.img->hasColorMap, 1);
  ASSERT_EQ(build_colour_map_clut(f.img, 2, 2, 2), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.at(i), kWant[i]) << i;
}
