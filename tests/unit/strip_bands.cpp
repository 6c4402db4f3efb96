// Bands of tiles and of separate planes through the library: in memory, and
// through the spill file when a band is more than the handle lets memory
// hold, with the same rows either way; a spill folder that cannot take the
// file fails the first band.
#include <gtest/gtest.h>

#include <cstdlib>

#include "layout_fixtures.h"
#include "strip/tw_strip.h"
#include "test_support.h"
#include "core/tw_core.h"

using namespace twtest;

namespace {

struct Read {
  int16_t status = -1;
  Bytes rows;  // the stored rows handed out
  bool spilled = false;
};

// Reads every stored row of the file; a band may take `bandMemory` bytes
// of memory (0: the library's own limit).
Read readStored(const std::string& path, uint64_t bandMemory) {
  Read r;
  TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_READ);
  if (!img) return r;
  img->stripInfo->state->bandMemory = bandMemory;
  TW_ROWREADER rows;
  if (TwGetClass(img, 1) >= 0 && TwBeginRows(&rows, img, TW_ROWS_STORED) == 0) {
    const TW_BANDS& b = img->stripInfo->state->bands;
    r.spilled = b.active && !b.chunks;
    while (const uint8_t* row = TwNextRow(&rows)) r.rows.insert(r.rows.end(), row, row + img->stripInfo->rowBytes);
  }
  r.status = rows.status;
  TwEndRows(&rows);
  TwClose(img);
  return r;
}

BlockLayout layout(uint32_t tileWidth, uint32_t tileLength, bool planar, uint16_t compression, bool predictor) {
  BlockLayout l;
  l.tileWidth = tileWidth;
  l.tileLength = tileLength;
  l.rowsPerStrip = tileWidth ? 0 : 6;
  l.planar = planar;
  l.compression = compression;
  l.predictor = predictor;
  return l;
}

TEST(StripBands, BandsThroughTheSpillFileGiveTheRowsOfBandsInMemory) {
  struct Case {
    const char* what;
    ImageData data;
    BlockLayout layout;
  } cases[] = {
      {"RGB tiles", rgbImage(45, 37), layout(16, 16, false, 32773, false)},
      {"RGB tiles with the predictor", rgbImage(45, 37), layout(16, 8, false, 5, true)},
      {"16-bit tiles, big-endian", sixteenBitImage(45, 37, Kind16::rgb, true), layout(32, 16, false, 1, false)},
      {"bilevel tiles", bilevelImage(45, 37, 0, 1), layout(16, 16, false, 5, false)},
      {"separate planes", rgbImage(45, 37, 3), layout(0, 0, true, 32773, false)},
      {"tiled separate planes", cmykImage(45, 37), layout(16, 16, true, 5, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ::setenv("TIFF_TEMP", dir.path().c_str(), 1);
    writeFile(dir / "in.tif", buildLayoutTiff(c.data, c.layout));
    const Read inMemory = readStored(dir / "in.tif", 0);
    const Read spilled = readStored(dir / "in.tif", 1);
    ::unsetenv("TIFF_TEMP");
    EXPECT_EQ(inMemory.status, TW_ROWS_DONE);
    EXPECT_EQ(spilled.status, TW_ROWS_DONE);
    EXPECT_FALSE(inMemory.spilled);
    EXPECT_TRUE(spilled.spilled);
    EXPECT_EQ(inMemory.rows.size(), c.data.rowBytes * c.data.length);
    EXPECT_TRUE(inMemory.rows == spilled.rows);
    // The spill file has no name: nothing is left in its folder.
    EXPECT_TRUE(dir.files() == std::vector<std::string>{"in.tif"});
  }
}

TEST(StripBands, ASpillFolderThatCannotTakeTheFileFailsTheFirstBand) {
  TempDir dir;
  writeFile(dir / "in.tif", buildLayoutTiff(rgbImage(45, 37), layout(16, 16, false, 1, false)));
  const std::string missing = dir / "no-such-folder";
  ::setenv("TIFF_TEMP", missing.c_str(), 1);
  MessageRecorder rec;
  const Read r = readStored(dir / "in.tif", 1);
  ::unsetenv("TIFF_TEMP");
  EXPECT_EQ(r.status, TW_ROWS_BAD_STRIP);
  EXPECT_TRUE(r.rows.empty());
  ASSERT_EQ(rec.messages().size(), 1u);
  EXPECT_EQ(rec.messages()[0], sjis("作業用ﾌｧｲﾙが作成できません ") + missing + "/");
  twSpillFailed = 0;
}

TEST(StripBands, TileRowsLongerThanABlockAreRefused) {
  // Tiles of 21856 RGB pixels: rows of 65568 bytes, for an image of 100.
  TempDir dir;
  TiffBuilder b;
  b.shortVal(256, 100).shortVal(257, 10).shorts(258, {8, 8, 8}).shortVal(259, 1).shortVal(262, 2);
  b.shortVal(277, 3).longVal(322, 21856).longVal(323, 16).longs(324, {8}).longs(325, {100});
  writeFile(dir / "in.tif", b.build());
  MessageRecorder rec;
  const Read r = readStored(dir / "in.tif", 0);
  EXPECT_EQ(r.status, TW_ROWS_NO_LAYOUT);
  ASSERT_EQ(rec.messages().size(), 1u);
  EXPECT_EQ(rec.messages()[0], sjis(TW_E_NOMEM_BUFFER));
}

}  // namespace
