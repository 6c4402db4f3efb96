// Image class detection in both modes, the layout it completes, and the
// names of compressions and classes.
#include <functional>

#include "core_fixtures.h"

namespace {

using namespace twtest;

// Expected on strict runs that refuse a file for its layout, depth, sample count or predictor, and
// not for the compression alone. Bilevel JPEG gets this text too, since JPEG itself is accepted
// for deeper images.
const std::string kUnsupported = "この形式のTIFFには対応していません";
// The name has to be spelled as TwCompressionName spells it in the Names test below. Code 34676,
// for example, has no name there, so its refusal is expected with "UnKnown" in this text.
std::string compressionMsg(const std::string& name) { return " " + name + "で圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"; }

// A one-strip image of 16 x 4 pixels.
TiffBuilder image(uint16_t bits, uint16_t samples, uint16_t photometric) {
  // The strip gets the bytes the pixels need plus one: 16 * 4 * 1 * 1 / 8 + 1 = 9 for bilevel, 16
  // * 4 * 3 * 8 / 8 + 1 = 193 for 8-bit RGB. The product is a multiple of 8 for any depth, so the
  // division drops nothing.
  return simpleImage(16, 4, bits, samples, photometric, Bytes(16u * 4 * samples * bits / 8 + 1, 0));
}
// Replaces a tag's value. The old entry is removed first because shortVal only appends, and the
// file would otherwise list the tag twice. The new entry goes to the end of the directory, out of
// tag order, and is a SHORT, so v has to fit 16 bits. The builder is taken by value, which leaves
// the caller's copy unchanged.
TiffBuilder with(TiffBuilder b, uint16_t tag, uint32_t v) { return b.remove(tag).shortVal(tag, v); }

// An 8-bit grey image whose strip starts at `stripAt`, with the given
// resolution (none when 0).
TiffBuilder grey8(uint32_t res, uint32_t stripAt, bool subfile = true) {
  // The entries are added in ascending tag order, because the builder writes them as added and
  // sorted() is not called here.
  TiffBuilder b;
  // Blobs follow the 8-byte header in the order added, so a filler of stripAt - 8 bytes puts the
  // next blob exactly at stripAt: 504 bytes for 512. stripAt must be at least 8, or the unsigned
  // subtraction wraps round.
  b.blob(Bytes(stripAt - 8, 0));
  // 16 x 4 pixels of one byte make the 64 bytes that StripByteCounts (279) states below.
  int s = b.blob(Bytes(64, 0));
  if (subfile) b.longVal(254, 0);
  b.shortVal(256, 16).shortVal(257, 4).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
  b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(278, 4).longVal(279, 64);
  // Both resolutions are written as res/1, or neither is. The table below needs 75 here together
  // with the strip at 512 and the NewSubfileType entry to expect class 11; changing one of the
  // three gives plain 8-bit grey, class 4.
  if (res) b.rationals(282, {{res, 1}}).rationals(283, {{res, 1}});
  return b;
}

// Fixture that turns a builder into an opened image and its detected class. Each detection through
// classOf works on a newly opened handle, so nothing one mode stores in the image can influence
// the run in the other mode.
class Class : public CoreTest {
 protected:
  // Detects the class of the built file in one mode.
  int16_t classOf(const TiffBuilder& b, int16_t mode, ImgPtr* keep = nullptr) {
    // An image that does not open gives -99, which no case expects, so it cannot be mistaken for
    // the -1 of a refused class. In that case `keep` is left as it was.
    ImgPtr img = openBuilt(b);
    if (!img) return -99;
    int16_t c = TwGetClass(img.get(), mode);
    // The return value and the handle must agree: a refusal returns -1 but leaves tiffClass at 0,
    // the number TwClassName calls "UnKnown".
    if (c == -1) EXPECT_EQ(img->tiffClass, 0);
    else EXPECT_EQ(img->tiffClass, c);
    // The handle is passed on only after the check above, since img is empty once moved from.
    // Callers that use one ImgPtr for several calls see the fields of the latest file.
    if (keep) *keep = std::move(img);
    return c;
  }
};

// Runs each file through mode 0 (lenient) and mode 1 (strict). Where mode 0 finds no class, mode 1
// finds none either, but not the reverse: 1-bit RGB is class 5 in mode 0 and refused in mode 1.
// When both give a class it is the same one, except for YCbCr JPEG, which is 14 in mode 0 and 5 in
// mode 1, where it counts as the RGB it is decoded into.
TEST_F(Class, ClassesInBothModes) {
  struct Case {
    const char* what;
    // The lambdas return a builder by value. Many end in a chained call that yields a reference to
    // a temporary; their deduced return type drops the reference, so the builder is copied out
    // before the temporary is gone. A lambda declared to return a reference would leave it
    // dangling.
    std::function<TiffBuilder()> make;
    // The class number expected in each mode, -1 for a refusal. A lenient -1, as for 32-bit grey,
    // comes without any message.
    int16_t lenient, strict;
    // Left empty where the strict run succeeds; a strict -1 always has its text here.
    std::string strictMessage;  // of the strict run; the lenient one reports nothing
  } cases[] = {
      {"bilevel", [] { return image(1, 1, 0); }, 1, 1, ""},
      {"bilevel group 4", [] { return with(image(1, 1, 0), 259, 4); }, 1, 1, ""},
      {"group 4, uncompressed mode allowed", [] { return with(image(1, 1, 0), 259, 4).longVal(293, 2); }, 1, 1, ""},
      {"group 3 2-D", [] { return with(image(1, 1, 0), 259, 3).longVal(292, 1); }, 1, 1, ""},
      {"group 3 uncompressed mode", [] { return with(image(1, 1, 0), 259, 3).longVal(292, 2); }, 1, -1,
       compressionMsg("Group 3 Fax")},
      {"group 3 2-D, uncompressed mode", [] { return with(image(1, 1, 0), 259, 3).longVal(292, 3); }, 1, -1,
       compressionMsg("Group 3 Fax")},
      {"group 3 fill bits", [] { return with(image(1, 1, 0), 259, 3).longVal(292, 4); }, 1, 1, ""},
      {"deflate", [] { return with(image(8, 3, 2), 259, 8); }, 5, 5, ""},
      {"deflate, other code", [] { return with(image(8, 1, 1), 259, 32946); }, 4, 4, ""},
      {"JPEG RGB", [] { return with(image(8, 3, 2), 259, 7); }, 5, 5, ""},
      {"JPEG YCbCr: decoded into RGB", [] { return with(image(8, 3, 6), 259, 7); }, 14, 5, ""},
      {"JPEG CMYK", [] { return with(image(8, 4, 5), 259, 7); }, 13, 13, ""},
      {"JPEG bilevel", [] { return with(image(1, 1, 0), 259, 7); }, 1, -1, kUnsupported},
      {"old-style JPEG", [] { return with(image(8, 3, 6), 259, 6); }, 14, -1, compressionMsg("JPEG")},
      {"SGILog", [] { return with(image(8, 3, 2), 259, 34676); }, 5, -1, compressionMsg("UnKnown")},
      {"1-bit palette", [] { return image(1, 1, 3); }, 6, 6, ""},
      {"1-bit RGB", [] { return image(1, 1, 2); }, 5, -1, kUnsupported},
      {"1-bit LZW predictor", [] { return with(image(1, 1, 1), 259, 5).shortVal(317, 2); }, 1, -1, kUnsupported},
      {"2-bit LZW predictor", [] { return with(image(2, 1, 1), 259, 5).shortVal(317, 2); }, 2, -1, kUnsupported},
      {"2-bit grey", [] { return image(2, 1, 1); }, 2, 2, ""},
      {"2-bit RGB", [] { return image(2, 3, 2); }, 5, -1, kUnsupported},
      {"2-bit grey with alpha", [] { return image(2, 2, 1); }, 2, -1, kUnsupported},
      {"1-bit with two samples", [] { return image(1, 2, 0); }, 1, -1, kUnsupported},
      {"4-bit grey with alpha", [] { return image(4, 2, 1); }, 3, -1, kUnsupported},
      {"4-bit RGB of five samples", [] { return image(4, 5, 2); }, 5, -1, kUnsupported},
      {"4-bit RGB LZW predictor", [] { return with(image(4, 3, 2), 259, 5).shortVal(317, 2); }, 5, -1,
       kUnsupported},
      {"tiles listed as strips", [] { return image(8, 1, 1).shortVal(322, 16).shortVal(323, 16); }, 4, 4, ""},
      {"tiles without a length", [] { return image(8, 1, 1).shortVal(322, 16); }, 4, -1, kUnsupported},
      {"1-bit tiles of 12 pixels", [] { return image(1, 1, 0).shortVal(322, 12).shortVal(323, 16); }, 1, -1,
       kUnsupported},
      {"1-bit tiles of 16 pixels", [] { return image(1, 1, 0).shortVal(322, 16).shortVal(323, 16); }, 1, 1, ""},
      {"4-bit tiles with the predictor",
       [] { return with(image(4, 1, 1), 259, 5).shortVal(317, 2).shortVal(322, 16).shortVal(323, 16); }, 3, -1,
       kUnsupported},
      {"2-bit palette", [] { return image(2, 1, 3); }, 7, 7, ""},
      {"4-bit grey", [] { return image(4, 1, 1); }, 3, 3, ""},
      {"4-bit Towns", [] { return image(4, 1, 1).shortVal(266, 2); }, 10, 10, ""},
      {"4-bit palette", [] { return image(4, 1, 3).shorts(320, std::vector<uint32_t>(48, 0)); }, 8, 8, ""},
      {"4-bit YCbCr", [] { return image(4, 3, 6); }, -1, -1, kUnsupported},
      {"4-bit RGB", [] { return image(4, 3, 2); }, 5, 5, ""},
      {"8-bit grey", [] { return image(8, 1, 1); }, 4, 4, ""},
      {"8-bit palette", [] { return image(8, 1, 3).shorts(320, std::vector<uint32_t>(768, 0)); }, 9, 9, ""},
      {"8-bit palette without map", [] { return image(8, 1, 3); }, 4, 4, ""},
      {"grey with alpha", [] { return image(8, 2, 1); }, 4, 4, ""},
      {"RGB", [] { return image(8, 3, 2); }, 5, 5, ""},
      {"RGBA", [] { return image(8, 4, 2); }, 5, 5, ""},
      {"16-bit RGB", [] { return image(16, 3, 2); }, 5, 5, ""},
      {"16-bit RGBA", [] { return image(16, 4, 2).shortVal(338, 2); }, 5, 5, ""},
      {"16-bit grey with alpha", [] { return image(16, 2, 1).shortVal(338, 2); }, 4, 4, ""},
      {"16-bit WhiteIsZero", [] { return image(16, 1, 0); }, 4, 4, ""},
      {"16-bit CMYK", [] { return image(16, 4, 5); }, 13, 13, ""},
      {"16-bit palette", [] { return image(16, 1, 3).shorts(320, {0, 0, 0}); }, -1, -1, kUnsupported},
      {"16-bit floating point", [] { return image(16, 1, 1).shortVal(339, 3); }, 4, -1, kUnsupported},
      {"16-bit signed RGB", [] { return image(16, 3, 2).shorts(339, {2, 2, 2}); }, 5, -1, kUnsupported},
      {"16-bit unsigned RGB, SampleFormat given", [] { return image(16, 3, 2).shorts(339, {1, 1, 1}); }, 5, 5, ""},
      {"16-bit YCbCr", [] { return image(16, 3, 6); }, -1, -1, kUnsupported},
      {"32-bit grey", [] { return image(32, 1, 1); }, -1, -1, kUnsupported},
      {"32-bit RGB", [] { return image(32, 3, 2); }, 5, -1, kUnsupported},
      {"CMYK", [] { return image(8, 4, 5); }, 13, 13, ""},
      {"YCbCr", [] { return image(8, 3, 6); }, 14, 14, ""},
      {"CIELAB", [] { return image(8, 3, 8); }, 15, 15, ""},
      {"Towns 32K", [] { return image(16, 1, 1).shortVal(281, 0x7FFF); }, 12, 12, ""},
      {"16-bit grey", [] { return image(16, 1, 1).shortVal(281, 0xFFFF); }, 4, 4, ""},
      {"planar RGB", [] { return image(8, 3, 2).shortVal(284, 2); }, 5, 5, ""},
      {"planar 16-bit RGB", [] { return image(16, 3, 2).shortVal(284, 2); }, 5, 5, ""},
      {"planar 4-bit RGB", [] { return image(4, 3, 2).shortVal(284, 2); }, 5, -1, kUnsupported},
      {"planar one sample", [] { return image(8, 1, 1).shortVal(284, 2); }, 4, 4, ""},
      {"no strips", [] { return image(8, 1, 1).remove(273); }, 4, -1, kUnsupported},
      {"no columns", [] { return with(image(8, 1, 1), 256, 0); }, 4, -1, kUnsupported},
      {"no rows", [] { return with(image(8, 1, 1), 257, 0); }, 4, -1, kUnsupported},
      {"Towns 256", [] { return grey8(75, 512); }, 11, 11, ""},
      {"Towns 256 strip elsewhere", [] { return grey8(75, 520); }, 4, 4, ""},
      {"Towns 256 no subfile tag", [] { return grey8(75, 512, false); }, 4, 4, ""},
      {"72 dpi at 512", [] { return grey8(72, 512); }, 4, 4, ""},
      {"no resolution", [] { return grey8(0, 512); }, 4, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b = c.make();
    // The recorder is emptied before each run, so that a message is counted for the mode that
    // caused it.
    rec.clear();
    EXPECT_EQ(classOf(b, 0), c.lenient);
    EXPECT_TRUE(messages().empty());
    rec.clear();
    EXPECT_EQ(classOf(b, 1), c.strict);
    if (c.strictMessage.empty()) {
      EXPECT_TRUE(messages().empty());
    } else {
      // Comparing the whole list also proves that a refusal is reported once, with no second
      // message after it.
      EXPECT_EQ(messages(), std::vector<std::string>{c.strictMessage});
    }
  }
}

// TwGetClass fills in the photometric value when tag 262 is absent: 0 for 1 bit, 1 for 2, 4 and 8
// bits. Both modes have to do so alike.
TEST_F(Class, MissingPhotometricIsWhiteIsZeroForOneBitAndBlackIsZeroDeeper) {
  const struct {
    uint16_t bits;
    int16_t cls;
    uint16_t photometric;
  } cases[] = {{1, 1, 0}, {2, 2, 1}, {4, 3, 1}, {8, 4, 1}};
  for (const auto& c : cases) {
    for (int16_t mode : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.bits) + " bits, mode " + std::to_string(mode));
      ImgPtr img;
      // Written as WhiteIsZero where the tag is absent: the tag decides.
      EXPECT_EQ(classOf(image(c.bits, 1, 0).remove(262), mode, &img), c.cls);
      EXPECT_EQ(img->photometric, c.photometric);
      // The counterpart with the tag left in: a written 0 stays 0 at every depth and the class is
      // the same, so the default applies only to a missing entry.
      EXPECT_EQ(classOf(image(c.bits, 1, 0), mode, &img), c.cls);
      EXPECT_EQ(img->photometric, 0);
    }
  }
}

TEST_F(Class, TheCallerCanSwitchTheTownsTestOff) {
  ImgPtr img = openBuilt(grey8(75, 512));
  ASSERT_TRUE(img);
  // This has to happen between opening and detection. The same file gives class 11 in the table
  // above when the field is left as opening set it; a 0 stored by the caller makes it 4. For 4-bit
  // images the same field receives the nibble order.
  img->lowNibbleFirst = 0;
  EXPECT_EQ(TwGetClass(img.get(), 1), 4);
}

// Checks the fields TwGetClass fills in besides the class. One handle variable serves all the
// steps, so the expectations after a classOf call belong to that call's file.
TEST_F(Class, CompletesTheLayout) {
  ImgPtr img;
  // RGBA without ExtraSamples: one extra sample; with the entry, its count.
  EXPECT_EQ(classOf(image(8, 4, 2), 1, &img), 5);
  // Four samples less the three colours of RGB leave one.
  EXPECT_EQ(img->stripInfo->extraSamples, 1);
  EXPECT_EQ(img->samplesPerPixel, 4);
  EXPECT_EQ(classOf(image(8, 3, 2), 1, &img), 5);
  EXPECT_EQ(img->stripInfo->extraSamples, 0);
  EXPECT_EQ(img->stripInfo->singleStrip, 1);
  EXPECT_EQ(img->stripsPerImage, 1);
  EXPECT_EQ(classOf(image(8, 4, 2).shorts(338, {2, 2}), 1, &img), 5);
  // The entry's count wins over the arithmetic: it lists two values, though four samples leave
  // only one beyond RGB.
  EXPECT_EQ(img->stripInfo->extraSamples, 2);

  // 4-bit grey: the nibble order follows FillOrder.
  EXPECT_EQ(classOf(image(4, 1, 1).shortVal(266, 2), 1, &img), 10);
  EXPECT_EQ(img->lowNibbleFirst, 1);
  EXPECT_EQ(classOf(image(4, 1, 1), 1, &img), 3);
  EXPECT_EQ(img->lowNibbleFirst, 0);

  // A compressed single strip is not used directly when decoding.
  EXPECT_EQ(classOf(with(image(8, 1, 1), 259, 32773), 0, &img), 4);
  EXPECT_EQ(img->stripInfo->singleStrip, 1);
  // The same PackBits file as in the call before, now in mode 1. Mode 0 keeps singleStrip at 1
  // because the image has one strip; mode 1 clears it because the strip's bytes are not yet
  // pixels.
  EXPECT_EQ(classOf(with(image(8, 1, 1), 259, 32773), 1, &img), 4);
  EXPECT_EQ(img->stripInfo->singleStrip, 0);

  // LZW and Deflate with the horizontal predictor; other compressions
  // have none.
  for (uint16_t compression : {5, 8, 32946, 32773}) {
    EXPECT_EQ(classOf(with(image(8, 3, 2), 259, compression).shortVal(317, 2), 1, &img), 5);
    // PackBits (32773) carries the same Predictor entry as the others. The entry is ignored there
    // and the file still gets its class, instead of being refused.
    EXPECT_EQ(img->lzwPredictor, compression == 32773 ? 0 : 1) << compression;
  }

  // Palette classes record the map.
  EXPECT_EQ(classOf(image(8, 1, 3).shorts(320, std::vector<uint32_t>(768, 0)), 1, &img), 9);
  EXPECT_EQ(img->hasColorMap, 1);
}

TEST_F(Class, StripsAndRowsPerStrip) {
  ImgPtr img;
  // ImageLength 100, RowsPerStrip 8: 13 strips.
  TiffBuilder a;
  std::vector<int> strips;
  // Eight bytes are far less than the 64 a strip of 8 x 8 pixels takes, and no StripByteCounts
  // entry is written. Detection works from the entries, so the blobs only supply offsets to count.
  for (int i = 0; i < 13; ++i) strips.push_back(a.blob(Bytes(8, 0)));
  a.shortVal(256, 8).shortVal(257, 100).shortVal(258, 8).shortVal(262, 1).stripOffsets(strips);
  a.shortVal(278, 8);
  EXPECT_EQ(classOf(a, 1, &img), 4);
  // The division rounds up: 12 strips of 8 rows cover 96 of the 100 rows, and a 13th holds the
  // remaining 4.
  EXPECT_EQ(img->stripsPerImage, 13);
  EXPECT_EQ(img->rowsPerStrip, 8u);
  EXPECT_EQ(img->stripInfo->singleStrip, 0);
  EXPECT_EQ(img->samplesPerPixel, 1);  // no SamplesPerPixel entry
  EXPECT_EQ(img->bitsPerSample, 8);

  // No RowsPerStrip, 4 strips, planar 1: 25 rows each.
  TiffBuilder b;
  strips.clear();
  for (int i = 0; i < 4; ++i) strips.push_back(b.blob(Bytes(25, 0)));
  b.shortVal(256, 8).shortVal(257, 100).shortVal(258, 8).shortVal(262, 1).shortVal(284, 1).stripOffsets(strips);
  EXPECT_EQ(classOf(b, 1, &img), 4);
  // Derived from the number of offsets: 100 rows / 4 strips.
  EXPECT_EQ(img->rowsPerStrip, 25u);
  EXPECT_EQ(img->stripsPerImage, 4);

  // More strips than rows: a row per strip, never a division by zero.
  TiffBuilder c;
  strips.clear();
  for (int i = 0; i < 5; ++i) strips.push_back(c.blob(Bytes(8, 0)));
  c.shortVal(256, 8).shortVal(257, 3).shortVal(258, 8).shortVal(262, 1).shortVal(284, 1).stripOffsets(strips);
  EXPECT_EQ(classOf(c, 0, &img), 4);
  EXPECT_EQ(img->rowsPerStrip, 1u);
  // 3 rows / 5 strips is 0 in whole numbers and is raised to 1. The strip count is then worked out
  // again from the rows, so it is 3 and not the 5 offsets listed.
  EXPECT_EQ(img->stripsPerImage, 3);

  // A lone StripOffsets without rows per strip: one strip of the whole image.
  TiffBuilder d = image(8, 1, 1).remove(278);
  EXPECT_EQ(classOf(d, 1, &img), 4);
  // All 4 rows of the 16 x 4 image.
  EXPECT_EQ(img->rowsPerStrip, 4u);
  EXPECT_EQ(img->stripsPerImage, 1);

  // Separate planes: the strips of every plane.
  TiffBuilder p;
  strips.clear();
  // 100 rows in strips of 8 take 13 strips, and each of the three planes has its own: 3 * 13 = 39.
  for (int i = 0; i < 39; ++i) strips.push_back(p.blob(Bytes(64, 0)));
  p.shortVal(256, 8).shortVal(257, 100).shorts(258, {8, 8, 8}).shortVal(262, 2).shortVal(277, 3);
  p.shortVal(278, 8).shortVal(284, 2).stripOffsets(strips);
  EXPECT_EQ(classOf(p, 1, &img), 5);
  EXPECT_EQ(img->stripsPerImage, 39u);
  EXPECT_EQ(img->rowsPerStrip, 8u);
  EXPECT_EQ(img->tileWidth, 0u);
  EXPECT_EQ(img->stripInfo->singleStrip, 0);

  // Tiles: 3 x 2 tiles of 16 x 64 for 40 x 100 pixels, in each of two
  // planes; a row of tiles is a strip of 64 rows.
  TiffBuilder t;
  t.shortVal(256, 40).shortVal(257, 100).shorts(258, {8, 8}).shortVal(262, 1).shortVal(277, 2);
  t.shortVal(284, 2).shortVal(322, 16).longVal(323, 64);
  // Every tile has the same offset and length and no blob is added, so the tile data does not
  // exist. The layout has to come from the entries alone.
  t.longs(324, std::vector<uint32_t>(12, 8)).longs(325, std::vector<uint32_t>(12, 16));
  EXPECT_EQ(classOf(t, 1, &img), 4);
  // Here the count is of single tiles, not of tile rows: 40 / 16 rounds up to 3 across, 100 / 64
  // rounds up to 2 down, and 3 * 2 * 2 planes = 12.
  EXPECT_EQ(img->stripsPerImage, 12u);
  EXPECT_EQ(img->tileWidth, 16u);
  EXPECT_EQ(img->tileLength, 64u);
  EXPECT_EQ(img->rowsPerStrip, 64u);
  EXPECT_EQ(img->stripInfo->singleStrip, 0);

  // Tiles with the predictor: each tile undoes its own.
  TiffBuilder u = with(image(8, 3, 2), 259, 5).shortVal(317, 2).shortVal(322, 16).shortVal(323, 16);
  EXPECT_EQ(classOf(u, 1, &img), 5);
  // The predictor is recorded in one of two fields. With strips lzwPredictor is 1, as checked in
  // CompletesTheLayout; with tiles it must stay 0 and tilePredictor is set, or the differences
  // would be undone across tile borders.
  EXPECT_EQ(img->lzwPredictor, 0);
  EXPECT_EQ(img->tilePredictor, 1);

  // BitsPerSample as an array and no SamplesPerPixel: samples = its count.
  TiffBuilder e = image(8, 3, 2).remove(277);
  EXPECT_EQ(classOf(e, 1, &img), 5);
  EXPECT_EQ(img->samplesPerPixel, 3);
  EXPECT_EQ(img->bitsPerSample, 8);
  // Nothing clears the recorder during this test, so this one check covers all the files above.
  EXPECT_TRUE(messages().empty());
}

TEST_F(Class, FailedDirectoryReadFailsDetection) {
  // A bare 8-byte header whose directory offset, 00 10 00 00 in little-endian order, is 0x1000 =
  // 4096, far past the end. Opening still succeeds; the failure shows only when TwGetClass needs
  // the directory.
  ImgPtr img = openBytes({'I', 'I', 42, 0, 0x00, 0x10, 0, 0});
  ASSERT_TRUE(img);
  EXPECT_EQ(TwGetClass(img.get(), 0), -1);
  // Mode 0 is silent about unsupported formats, but a directory that cannot be read is reported in
  // this mode too.
  EXPECT_EQ(messages(), std::vector<std::string>{"IFDの構造が誤っています"});
}

TEST_F(Class, Names) {
  struct Comp {
    uint16_t code;
    const char* name;
  } comps[] = {
      {0, "UnKnown"},         {1, "Un"},          {2, "CCITT 1D"},      {3, "Group 3 Fax"},
      {4, "Group 4 Fax"},     {5, "LZW"},         {6, "JPEG"},          {7, "JPEG"},
      {8, "Deflate"},         {32771, "CCITT 1D/Word"}, {32773, "PackBits"},  {32946, "Deflate"},
      {34712, "JPEG 2000"},   {34925, "LZMA"},    {50000, "ZSTD"},      {50001, "WebP"},
      // Codes of no compression named above, once given the names of their
      // neighbours in the table's ranges.
      {9, "UnKnown"},         {32772, "UnKnown"}, {34676, "UnKnown"},   {50013, "UnKnown"},
      {65535, "UnKnown"},
  };
  // Only the compression field is set for the lookup; no file is opened.
  TIFFIMG img{};
  for (const auto& c : comps) {
    img.compression = c.code;
    EXPECT_STREQ(TwCompressionName(&img), c.name) << c.code;
  }
  const char* classes[16] = {
      "UnKnown",
      "Class B",
      "Class G 2 BitsSample",
      "Class G 4 BitsSample",
      "Class G 8 BitsSample",
      "Class R",
      "Class P 1 BitsSample",
      "Class P 2 BitsSample",
      "Class P 4 BitsSample",
      "Class P 8 BitsSample",
      "Class Towns  16 Color",
      "Class Towns 256 Color",
      "Class Towns 32K Color",
      "Class S",
      "Class Y",
      "Class R CIELAB.",
  };
  // The index is the class number TwGetClass returns, so the order of the array is part of the
  // check: 4 is 8-bit grey, 5 is RGB, 11 is the 256-colour Towns class.
  for (int16_t i = 0; i < 16; ++i) EXPECT_STREQ(TwClassName(i), classes[i]) << i;
  // The numbers just outside 0 to 15 must give the fallback name instead of reading beyond the
  // table. -1 matters most, as it is what a failed detection returns.
  EXPECT_STREQ(TwClassName(-1), "UnKnown");
  EXPECT_STREQ(TwClassName(16), "UnKnown");
}

}  // namespace
