// tagtoraw on tiled images, on images of separate sample planes and on
// images of many strips: each comes out as the same picture stored in one
// strip would, whatever its class, compression, byte order and edge tiles.
#include <gtest/gtest.h>
#include <zlib.h>

#include "layout_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// Stores a known picture in a chosen block layout, converts it with tagtoraw and expects the Q0
// file to hold exactly the picture's RGB bytes. The small layout helpers take a BlockLayout by
// value and return the changed copy, so they can be nested to combine tiles or planes with
// compression, predictor and byte order. The picture tests run their tables through expectPicture,
// which builds the TIFF and hands it to convert. Tests of damaged files, refused directories and
// the report call convert directly and look at the status, the messages and whether a Q0 was left.
struct Converted {
  RunResult run;
  Bytes q0;
};

// The Q0 is read into memory here because the directory object is local to this call. A missing
// file leaves q0 empty, which the failure tests rely on to see that no output remains.
Converted convert(const Bytes& tiff, const std::vector<std::string>& extra = {}) {
  TempDir dir;
  writeFile(dir / "in.tif", tiff);
  std::vector<std::string> args{"in.tif"};
  args.insert(args.end(), extra.begin(), extra.end());
  Converted c;
  c.run = runProgram("tagtoraw", args, dir.path());
  if (fileExists(dir / "in.Q0")) c.q0 = readFile(dir / "in.Q0");
  return c;
}

// The image supplies both sides of the test: it is what gets stored in the given layout, and its
// rgb member is the expected result.
struct Case {
  const char* what;
  ImageData data;
  BlockLayout layout;
};

// Compression takes the TIFF tag values: 1 is uncompressed, 5 LZW and 32773 PackBits.
BlockLayout tiles(uint32_t w, uint32_t l, uint16_t compression = 1) {
  BlockLayout b;
  b.tileWidth = w;
  b.tileLength = l;
  b.compression = compression;
  return b;
}

// A rowsPerStrip of 0 puts a whole plane into one strip.
BlockLayout planes(uint32_t rowsPerStrip, uint16_t compression = 1) {
  BlockLayout b;
  b.planar = true;
  b.rowsPerStrip = rowsPerStrip;
  b.compression = compression;
  return b;
}

// Each block a zlib stream of its own (Compression 8).
Bytes deflated(const Bytes& block) {
  // The length works both ways: compress2 takes it as the room in the buffer and returns the bytes
  // used, so the vector has to be cut to it afterwards. Without the cut, unused bytes would be
  // stored as part of the block.
  uLongf n = compressBound(static_cast<uLong>(block.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, block.data(), static_cast<uLong>(block.size()), 6) != Z_OK) return {};
  out.resize(n);
  return out;
}

// The compression tag and the encoder must be set together, otherwise the file would announce one
// format and hold another.
BlockLayout deflate(BlockLayout b) {
  b.compression = 8;
  b.encode = deflated;
  return b;
}

// Both flags are overwritten on each call, so leaving out bigEndian sets it back to false even if
// the layout passed in had it set.
BlockLayout with(BlockLayout b, bool predictor, bool bigEndian = false) {
  b.predictor = predictor;
  b.bigEndian = bigEndian;
  return b;
}

void expectPicture(const Case& c) {
  SCOPED_TRACE(c.what);
  // Checks the fixture before the program: three bytes per pixel, so 45 x 37 needs 4995. A failed
  // ASSERT returns from this function only, and the caller's loop goes on with the next case.
  ASSERT_EQ(c.data.rgb.size(), static_cast<size_t>(c.data.width) * c.data.length * 3);
  Converted r = convert(buildLayoutTiff(c.data, c.layout));
  EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  EXPECT_EQ(r.run.err, "");
  // Compared inside EXPECT_TRUE so that a failure prints the size and not the content of both
  // buffers.
  EXPECT_TRUE(r.q0 == c.data.rgb) << "Q0 of " << r.q0.size() << " bytes differs from the picture";
}

// 45 x 37 pixels in tiles of 16 x 16: the last column of tiles is 13
// pixels inside the image, the last row 5.
TEST(TagtorawLayouts, TilesOfEveryClassAndCompressionWithEdgeTilesCropped) {
  const uint16_t w = 45, h = 37;
  BlockLayout old = tiles(16, 16, 32773);
  old.oldTiles = true;
  // Other tile sizes move the edges: 32 x 8 gives 2 columns and 5 rows of tiles. At 4 bits per
  // sample the 13 pixels kept from the last 16 x 16 grey tile take 52 bits, so the crop ends in
  // the middle of a byte. The 64 x 64 tile holds the whole image and has padding on the right and
  // below.
  const Case cases[] = {
      {"RGB", rgbImage(w, h), tiles(16, 16)},
      {"RGB PackBits", rgbImage(w, h), tiles(16, 16, 32773)},
      {"RGB LZW", rgbImage(w, h), tiles(16, 16, 5)},
      {"RGB LZW with the predictor", rgbImage(w, h), with(tiles(16, 16, 5), true)},
      {"RGB Deflate", rgbImage(w, h), deflate(tiles(16, 16))},
      {"RGB Deflate with the predictor, big-endian", rgbImage(w, h), deflate(with(tiles(32, 16), true, true))},
      {"RGB big-endian, tiles of 32 x 8", rgbImage(w, h), with(tiles(32, 8, 5), false, true)},
      {"RGB in one tile larger than the image", rgbImage(w, h), tiles(64, 64, 32773)},
      {"RGB with alpha", rgbImage(w, h, 3), tiles(16, 16, 5)},
      {"grey PackBits", greyImage(w, h, 8, 1), tiles(16, 16, 32773)},
      {"grey 4-bit", greyImage(w, h, 4, 0), tiles(16, 16, 5)},
      {"grey with alpha", greyAlphaImage(w, h), with(tiles(16, 16, 5), true)},
      {"bilevel", bilevelImage(w, h, 0, 1), tiles(16, 16, 32773)},
      {"bilevel FillOrder 2", bilevelImage(w, h, 1, 2), tiles(32, 16, 5)},
      {"palette 4-bit", paletteImage(w, h, 4), tiles(16, 16)},
      {"palette 8-bit", paletteImage(w, h, 8), tiles(16, 32, 5)},
      {"CMYK", cmykImage(w, h), tiles(16, 16, 32773)},
      {"16-bit RGB with the predictor", sixteenBitImage(w, h, Kind16::rgb, false), with(tiles(16, 16, 5), true)},
      {"16-bit RGB big-endian with the predictor", sixteenBitImage(w, h, Kind16::rgb, true),
       with(tiles(16, 16, 5), true, true)},
      {"16-bit grey", sixteenBitImage(w, h, Kind16::grey, true), with(tiles(16, 16), false, true)},
      {"tiles listed as strips", rgbImage(w, h), old},
  };
  for (const Case& c : cases) expectPicture(c);
}

TEST(TagtorawLayouts, SeparatePlanesOneStripOfEachAtATime) {
  const uint16_t w = 29, h = 23;
  BlockLayout tiled = with(tiles(16, 16, 5), true);
  tiled.planar = true;
  // Strips of 5 rows cut the 23 rows into 5 strips a plane, the last with 3 rows, so RGB has 15
  // strips and the second plane starts at strip 5. In the tiled case each plane has 2 x 2 tiles,
  // 12 in all.
  const Case cases[] = {
      {"RGB, strips of 5 rows", rgbImage(w, h), planes(5)},
      {"RGB, one strip a plane", rgbImage(w, h), planes(0, 32773)},
      {"RGB LZW with the predictor", rgbImage(w, h), with(planes(4, 5), true)},
      {"RGB big-endian", rgbImage(w, h), with(planes(7, 32773), false, true)},
      {"RGB with alpha", rgbImage(w, h, 3), planes(6, 5)},
      {"CMYK", cmykImage(w, h), planes(3, 32773)},
      {"grey with alpha", greyAlphaImage(w, h), with(planes(5, 5), true)},
      {"16-bit grey with alpha", sixteenBitImage(w, h, Kind16::greyAlpha, false), planes(5)},
      {"16-bit RGB big-endian with the predictor", sixteenBitImage(w, h, Kind16::rgb, true),
       with(planes(4, 5), true, true)},
      {"16-bit CMYK", sixteenBitImage(w, h, Kind16::cmyk, false), planes(9, 32773)},
      {"RGB Deflate with the predictor", rgbImage(w, h), deflate(with(planes(5), true))},
      {"tiles in separate planes", rgbImage(w, h), tiled},
  };
  for (const Case& c : cases) expectPicture(c);
}

TEST(TagtorawLayouts, ManyStripsOfOneRow) {
  // Far more strips than one block of the strip table holds.
  BlockLayout one;
  one.rowsPerStrip = 1;
  BlockLayout separate = planes(1, 32773);
  // In separate planes one row of the picture needs strips that lie far apart: row 0 uses strips
  // 0, 9000 and 18000.
  const Case cases[] = {
      {"grey, 20000 strips", greyImage(3, 20000, 8, 1), one},
      {"RGB in separate planes, 3 x 9000 strips", rgbImage(2, 9000), separate},
  };
  for (const Case& c : cases) expectPicture(c);
}

TEST(TagtorawLayouts, DamagedBlocksStopTheConversionWithTheirPlace) {
  // 40 x 20 in tiles of 16 x 16 (3 x 2 tiles), or in separate planes of
  // strips of 8 rows (3 strips a plane).
  const ImageData d = rgbImage(40, 20);
  BlockLayout halfTiles = tiles(16, 16, 5);
  // A full tile is 16 x 16 x 3 = 768 bytes in rows of 48. Cutting the encoded stream in half
  // leaves data for 8 rows, so the first one missing is row 8 counted from zero, the number in the
  // message.
  halfTiles.encode = [](const Bytes& block) {
    Bytes lzw = lzwLiterals(block);
    lzw.resize(lzw.size() / 2);
    return lzw;
  };
  BlockLayout lostTile = tiles(16, 16);
  // Tiles are numbered along the rows from zero, so with 3 in a row number 4 is the middle one of
  // the second row.
  lostTile.movedBlock = 4;
  // An offset just below 2^31, far past the end of such a small file.
  lostTile.movedTo = 0x7FFFFFF0u;
  BlockLayout lostStrip = planes(8);
  // Strip numbers run on through the planes: 2 planes of 3 strips come first, and 6 + 1 = 7.
  lostStrip.movedBlock = 7;  // the second strip of the third plane
  lostStrip.movedTo = 0x7FFFFFF0u;
  struct Broken {
    const char* what;
    BlockLayout layout;
    std::string message;
  } cases[] = {
      // each tile holds only its first 8 rows: the ninth is not made up
      {"tiles that end half-way", halfTiles, "\r入力ﾌｧｲﾙが読み込めません(8 line)\n"},
      {"a tile past the end of the file", lostTile, "\r入力ﾌｧｲﾙが読み込めません(4 tile)\n"},
      {"a plane's strip past the end of the file", lostStrip, "\r入力ﾌｧｲﾙが読み込めません(7 strip)\n"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    Converted r = convert(buildLayoutTiff(d, c.layout));
    EXPECT_EQ(r.run.status, 2);
    // Searches for the program's own line because other text may stand before it.
    EXPECT_NE(r.run.err.find(sjis(c.message)), std::string::npos) << r.run.err;
    // The damage lies beyond the first row, so this also shows that no partly converted picture
    // stays behind.
    EXPECT_TRUE(r.q0.empty());
  }
}

TEST(TagtorawLayouts, TilesTheDirectoryDoesNotPlaceAreRefusedBeforeTheFirstRow) {
  // One tile position too few; and tiles without byte counts, which a
  // compressed tile cannot do without.
  const ImageData d = rgbImage(40, 20);
  TiffBuilder fewer(false);
  // The first blob comes right after the 8-byte TIFF header, which is why the tile offsets below
  // are written as 8.
  fewer.blob(Bytes(16 * 16 * 3, 0));
  fewer.shortVal(256, 40).shortVal(257, 20).shorts(258, {8, 8, 8}).shortVal(259, 1).shortVal(262, 2);
  fewer.shortVal(277, 3).shortVal(322, 16).shortVal(323, 16);
  // An image of 40 x 20 needs 6 tiles of this size and only 5 are placed. They may share one blob,
  // as the number of entries is what matters here.
  fewer.longs(324, {8, 8, 8, 8, 8}).longs(325, {768, 768, 768, 768, 768});
  TiffBuilder uncounted(false);
  uncounted.blob(lzwLiterals(Bytes(16 * 16 * 3, 0)));
  uncounted.shortVal(256, 16).shortVal(257, 16).shorts(258, {8, 8, 8}).shortVal(259, 5).shortVal(262, 2);
  // Tag 324 gives the position, but there is no tag 325 with the byte count, so nothing says where
  // the LZW data ends.
  uncounted.shortVal(277, 3).shortVal(322, 16).shortVal(323, 16).longs(324, {8});
  for (const TiffBuilder* b : {&fewer, &uncounted}) {
    Converted r = convert(b->build());
    EXPECT_EQ(r.run.status, 2);
    EXPECT_EQ(r.run.err, sjis("(TAGWORK v1.30.0) fileの構造に異常があるか、内部でｴﾗｰが発生しました\n"
                              "ﾜｰｸｴﾘｱの初期化に失敗しました\n"));
    EXPECT_TRUE(r.q0.empty());
  }
}

TEST(TagtorawLayouts, TheReportDescribesTilesAndPlanes) {
  // 45 x 37 RGB in 3 x 3 tiles of 16 x 16, and in separate planes of
  // strips of 10 rows (4 strips a plane).
  BlockLayout tiled = tiles(16, 16, 32773);
  Converted r = convert(buildLayoutTiff(rgbImage(45, 37), tiled), {"-R2"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NE(r.run.out.find(sjis("ｲﾒｰｼﾞ構成  : 点順次\n")), std::string::npos) << r.run.out;
  EXPECT_NE(r.run.out.find(sjis("ﾌｧｲﾙﾌﾞﾛｯｸ  :     9 Tile  /Image (1 Tile   =    16 x    16 Pixels)\n")),
            std::string::npos)
      << r.run.out;
  // Only the offset is fixed, since the PackBits size depends on the pixels.
  EXPECT_NE(r.run.out.find(" Tile    0 : offset        8 size "), std::string::npos) << r.run.out;
  EXPECT_NE(r.run.out.find(" Tile    8 : offset "), std::string::npos) << r.run.out;
  // Tiles count from zero, so the ninth is number 8 and a line for number 9 must not appear.
  EXPECT_EQ(r.run.out.find(" Tile    9 :"), std::string::npos) << r.run.out;

  r = convert(buildLayoutTiff(rgbImage(45, 37), planes(10)), {"-R2"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NE(r.run.out.find(sjis("ｲﾒｰｼﾞ構成  : 面順次\n")), std::string::npos) << r.run.out;
  EXPECT_NE(r.run.out.find(sjis("ﾌｧｲﾙﾌﾞﾛｯｸ  :    12 Strip /Image (1 Strip  =    10 Rows)\n")), std::string::npos)
      << r.run.out;
  EXPECT_NE(r.run.out.find(" Strip  11 : offset "), std::string::npos) << r.run.out;
  // Each uncompressed strip holds one sample per pixel: 45 x 10 rows = 450 bytes. A count that
  // took all three samples together would give 1350.
  EXPECT_NE(r.run.out.find(" Max Size  : 450 Byte\n"), std::string::npos) << r.run.out;
}

}  // namespace
