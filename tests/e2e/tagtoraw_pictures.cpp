// tagtoraw on files whose picture was once converted wrong at status 0:
// each either comes out as its writer meant or is refused before the first
// row is written.
#include <gtest/gtest.h>

#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

struct Converted {
  RunResult run;
  Bytes q0;
};

// Converts the file in a fresh folder; q0 is empty when none was left.
Converted convert(const Bytes& tiff) {
  TempDir dir;
  writeFile(dir / "in.tif", tiff);
  Converted c;
  c.run = runProgram("tagtoraw", {"in.tif"}, dir.path());
  if (fileExists(dir / "in.Q0")) c.q0 = readFile(dir / "in.Q0");
  return c;
}

Bytes grey(std::initializer_list<uint8_t> levels) {
  Bytes rgb;
  for (uint8_t v : levels) rgb.insert(rgb.end(), {v, v, v});
  return rgb;
}

const std::string kRefused = sjis("(TAGWORK v1.30.0) この形式のTIFFには対応していません\n");

TEST(TagtorawPictures, ImageWithoutPhotometricInterpretationIsReadAsItsWriterMeant) {
  // Bilevel: 0 is white. Deeper: 0 is black (an 8-bit and a 4-bit image).
  Converted c = convert(simpleImage(8, 1, 1, 1, 0, {0xF0}).remove(262).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, grey({0, 0, 0, 0, 255, 255, 255, 255}));

  c = convert(simpleImage(3, 1, 8, 1, 0, {0, 100, 255}).remove(262).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, grey({0, 100, 255}));

  c = convert(simpleImage(2, 1, 4, 1, 0, {0x0F}).remove(262).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, grey({0, 255}));
}

TEST(TagtorawPictures, ColorMapOfEightBitValuesKeepsItsColours) {
  // A palette whose writer stored 8-bit intensities: no value above 255.
  std::vector<uint32_t> map(3 * 256, 0);
  map[1] = 200;              // red of index 1
  map[256 + 1] = 100;        // green
  map[512 + 1] = 255;        // blue
  map[2] = map[512 + 2] = 7;
  Converted c = convert(simpleImage(3, 1, 8, 1, 3, {1, 2, 0}).shorts(320, map).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, (Bytes{200, 100, 255, 7, 0, 7, 0, 0, 0}));
}

TEST(TagtorawPictures, ColorMapShorterThanItsTablesIsRefused) {
  // 4-bit indices need 3 x 16 values; with fewer, the bytes after the map
  // would be taken for colours.
  std::vector<uint32_t> map(3 * 16, 0x8000);
  Converted whole = convert(simpleImage(2, 1, 4, 1, 3, {0x01}).shorts(320, map).build());
  EXPECT_EQ(whole.run.status, 0) << whole.run.err;
  EXPECT_EQ(whole.q0, (Bytes{128, 128, 128, 128, 128, 128}));
  map.resize(3 * 16 - 1);
  Converted c = convert(simpleImage(2, 1, 4, 1, 3, {0x01}).shorts(320, map).build());
  EXPECT_EQ(c.run.status, 2);
  EXPECT_NE(c.run.err.find(sjis("(TAGWORK v1.30.0) この形式のﾃﾞｰﾀは表示出来ません\n")), std::string::npos) << c.run.err;
  EXPECT_TRUE(c.q0.empty());
}

TEST(TagtorawPictures, ColorMapLongerThanItsTablesIsReadByItsOwnTables) {
  // A 4-bit image with a map of three tables of 256 values (written as for
  // 8-bit indices): each colour comes from its own table, green from the
  // second third and blue from the last, as Pillow reads it.
  std::vector<uint32_t> map(3 * 256, 0);
  map[1] = 0xC800;
  map[256 + 1] = 0x6400;
  map[512 + 1] = 0xFF00;
  map[16 + 1] = map[32 + 1] = 0x1100;  // where a map of 16-value tables would have them
  Converted c = convert(simpleImage(2, 1, 4, 1, 3, {0x10}).shorts(320, map).build());
  EXPECT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_EQ(c.q0, (Bytes{200, 100, 255, 0, 0, 0}));
  // A count that is no three tables of one length cannot be split.
  map.resize(3 * 256 - 1);
  c = convert(simpleImage(2, 1, 4, 1, 3, {0x10}).shorts(320, map).build());
  EXPECT_EQ(c.run.status, 2);
  EXPECT_NE(c.run.err.find(sjis("(TAGWORK v1.30.0) この形式のﾃﾞｰﾀは表示出来ません\n")), std::string::npos) << c.run.err;
  EXPECT_TRUE(c.q0.empty());
}

TEST(TagtorawPictures, AssociatedAlphaIsTakenAsItStands) {
  // The colours are already multiplied by the alpha: composited over black
  // they are the stored values. Unassociated alpha is multiplied in.
  Converted c = convert(simpleImage(2, 1, 8, 4, 2, {200, 100, 50, 128, 10, 20, 30, 0}).shortVal(338, 1).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, (Bytes{200, 100, 50, 10, 20, 30}));
  c = convert(simpleImage(2, 1, 8, 2, 1, {90, 128, 255, 51}).shortVal(338, 1).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, grey({90, 255}));
  c = convert(simpleImage(2, 1, 8, 4, 2, {200, 100, 50, 128, 10, 20, 30, 0}).shortVal(338, 2).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, (Bytes{100, 50, 25, 0, 0, 0}));
}

TEST(TagtorawPictures, FourBitRgbIsScaledBy17AndReadThreeNibblesAPixel) {
  // Opaque white with alpha, and three samples: 12 bits a pixel.
  Converted c = convert(simpleImage(1, 1, 4, 4, 2, {0xFF, 0xFF}).shortVal(338, 2).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, (Bytes{255, 255, 255}));
  c = convert(simpleImage(3, 1, 4, 3, 2, {0xF0, 0x81, 0x23, 0x45, 0x60}).build());
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.q0, (Bytes{255, 0, 136, 17, 34, 51, 68, 85, 102}));
}

TEST(TagtorawPictures, SixteenBitRowsKeepTheStoredRowLimit) {
  // One stored row is one block of at most 65535 bytes: 10922 pixels of
  // 16-bit RGB fit (65532 bytes), 10923 do not.
  for (uint16_t width : {10922, 10923}) {
    SCOPED_TRACE(width);
    Bytes row;
    for (uint32_t i = 0; i < width * 3u; ++i) row.insert(row.end(), {0x00, static_cast<uint8_t>(i)});
    Converted c = convert(simpleImage(width, 1, 16, 3, 2, row).build());
    if (width == 10922) {
      EXPECT_EQ(c.run.status, 0) << c.run.out;
      ASSERT_EQ(c.q0.size(), size_t{width} * 3);
      EXPECT_EQ(c.q0[3 * 100 + 1], 301 % 256);
    } else {
      EXPECT_EQ(c.run.status, 2);
      EXPECT_EQ(c.run.err, sjis("(TAGWORK v1.30.0) 内部ﾊﾞｯﾌｧが取得できません\nﾜｰｸｴﾘｱの初期化に失敗しました\n"));
      EXPECT_TRUE(c.q0.empty());
    }
  }
}

TEST(TagtorawPictures, LayoutsThatCannotBeShownAreRefusedBeforeTheFirstRow) {
  struct Case {
    const char* what;
    TiffBuilder file;
  };
  TiffBuilder predicted = simpleImage(2, 1, 4, 3, 2, lzwLiterals({0x12, 0x34, 0x56}));
  predicted.remove(259).shortVal(259, 5).shortVal(317, 2).sorted();
  // The floating-point predictor on 8-bit integers: nothing can undo it.
  TiffBuilder floatPredicted = simpleImage(3, 1, 8, 1, 1, lzwLiterals({10, 20, 30}));
  floatPredicted.remove(259).shortVal(259, 5).shortVal(317, 3).sorted();
  const Case cases[] = {
      {"2-bit RGB", simpleImage(4, 1, 2, 3, 2, {0x1B, 0x1B, 0x1B})},
      {"2-bit grey with alpha", simpleImage(4, 1, 2, 2, 1, {0x1B, 0x1B}).shortVal(338, 2).sorted()},
      {"1-bit with two samples", simpleImage(8, 1, 1, 2, 0, {0x0F, 0xF0})},
      {"4-bit grey with alpha", simpleImage(2, 1, 4, 2, 1, {0x1F, 0x2F}).shortVal(338, 2).sorted()},
      {"4-bit RGB with the predictor", predicted},
      {"8-bit grey with the floating-point predictor", floatPredicted},
      {"16-bit palette", simpleImage(2, 1, 16, 1, 3, {0, 1, 2, 3}).shorts(320, {0, 0, 0})},
      {"32-bit grey", simpleImage(1, 1, 32, 1, 1, {1, 2, 3, 4})},
      {"16-bit floating point", simpleImage(2, 1, 16, 1, 1, {0, 0x3C, 0, 0x3C}).shortVal(339, 3).sorted()},
      {"16-bit signed", simpleImage(2, 1, 16, 1, 1, {0, 0x3C, 0, 0x3C}).shortVal(339, 2).sorted()},
      {"16-bit YCbCr", simpleImage(1, 1, 16, 3, 6, Bytes(6, 0))},
      // RGB needs three samples a pixel: rows of fewer were read as RGB
      // rows of three bytes a pixel
      {"RGB of one sample", simpleImage(3, 1, 8, 1, 2, {10, 20, 30})},
      {"16-bit RGB of two samples", simpleImage(1, 1, 16, 2, 2, Bytes(4, 0))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Converted c = convert(k.file.build());
    EXPECT_EQ(c.run.status, 2);
    EXPECT_EQ(c.run.out, "TAGTORAW v1.20\n");
    EXPECT_EQ(c.run.err, kRefused);
    EXPECT_TRUE(c.q0.empty());
  }
}

}  // namespace
