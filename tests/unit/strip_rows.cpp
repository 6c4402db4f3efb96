// The row reader: every row of an image in order, as RGB or as stored, its
// stop conditions, and images read one after another in one process.
#include <gtest/gtest.h>

#include "codec_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

// Two 16-pixel rows: white 4, black 8, white 4; and white 2, black 3,
// white 11, coded in modified Huffman (each row byte-aligned).
Bytes mhStrip() {
  BitWriter w;
  w.bits("1011 000101 1011");
  w.align();
  w.bits("0111 10 01000");
  w.align();
  return w.bytes();
}

// The picture of mhStrip() in RGB, with the given colours of white and black.
Bytes mhPicture(const Bytes& white, const Bytes& black) {
  const int runs[2][3] = {{4, 8, 4}, {2, 3, 11}};
  Bytes out;
  for (const auto& row : runs)
    for (int k = 0; k < 3; ++k) {
      const Bytes& colour = k == 1 ? black : white;
      for (int i = 0; i < row[k]; ++i) out.insert(out.end(), colour.begin(), colour.end());
    }
  return out;
}

TiffBuilder mhImage(uint16_t photometric) {
  TiffBuilder b = simpleImage(16, 2, 1, 1, photometric, mhStrip());
  b.remove(TW_TAG_COMPRESSION).shortVal(TW_TAG_COMPRESSION, TW_COMPRESSION_CCITT_MH);
  return b;
}

// Fax images one after another each read as alone: a BlackIsZero bilevel
// image (white runs are 0 bits, which BlackIsZero shows black), then a
// palette image (white runs are index 0), then the first again.
TEST(RowReader, FaxImagesOneAfterAnotherKeepTheirOwnColours) {
  TempDir dir;
  writeFile(dir / "bilevel.tif", mhImage(1).sorted().build());
  const Bytes red = {0xFF, 0x00, 0x00}, blue = {0x00, 0x00, 0xFF};
  writeFile(dir / "palette.tif",
            mhImage(3).shorts(TW_TAG_COLOR_MAP, {0xFF00, 0x0000, 0x0000, 0x0000, 0x0000, 0xFF00}).sorted().build());
  const Bytes bilevel = mhPicture({0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF});
  const Bytes palette = mhPicture(red, blue);
  for (const char* name : {"bilevel.tif", "palette.tif", "bilevel.tif", "palette.tif"}) {
    SCOPED_TRACE(name);
    Rows r = readRows(dir / name);
    EXPECT_EQ(r.status, TW_ROWS_DONE);
    EXPECT_EQ(r.data, name[0] == 'b' ? bilevel : palette);
  }
}

// Where the reader stops, and what it has handed out by then.
TEST(RowReader, StopsAtTheLastRowOrAtTheFirstFailure) {
  Bytes grey(8 * 6);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 5);
  auto threeStrips = [&](bool pastTheEnd) {
    // 8 x 6 grey, three strips of two rows; the last one optionally placed
    // beyond the end of the file.
    TiffBuilder b;
    std::vector<int> blobs;
    for (int s = 0; s < 3; ++s) blobs.push_back(b.blob(Bytes(grey.begin() + 16 * s, grey.begin() + 16 * (s + 1))));
    b.longVal(TW_TAG_IMAGE_WIDTH, 8).longVal(TW_TAG_IMAGE_LENGTH, 6).shortVal(TW_TAG_BITS_PER_SAMPLE, 8);
    b.shortVal(TW_TAG_PHOTOMETRIC, 1).shortVal(TW_TAG_ROWS_PER_STRIP, 2);
    b.longs(TW_TAG_STRIP_BYTE_COUNTS, {16, 16, 16});
    if (pastTheEnd) {
      TiffBuilder probe = b;
      probe.stripOffsets(blobs);
      const uint32_t size = static_cast<uint32_t>(probe.build().size());
      b.longs(TW_TAG_STRIP_OFFSETS, {probe.blobOffset(0), probe.blobOffset(1), size + 100});
    } else {
      b.stripOffsets(blobs);
    }
    return b.sorted().build();
  };
  Bytes greyRgb;
  for (uint8_t v : grey) greyRgb.insert(greyRgb.end(), {v, v, v});

  TempDir dir;
  writeFile(dir / "whole.tif", threeStrips(false));
  writeFile(dir / "cut.tif", threeStrips(true));
  writeFile(dir / "extra.tif",
            simpleImage(2, 1, 8, 3, 2, Bytes(6, 9)).shorts(TW_TAG_EXTRA_SAMPLES, {1, 2}).sorted().build());

  struct Case {
    const char* file;
    int16_t form;
    int16_t status;
    uint32_t row, strip, rowInStrip;
    Bytes data;
  } cases[] = {
      {"whole.tif", TW_ROWS_RGB, TW_ROWS_DONE, 6, 2, 2, greyRgb},
      {"whole.tif", TW_ROWS_STORED, TW_ROWS_DONE, 6, 2, 2, grey},
      {"cut.tif", TW_ROWS_RGB, TW_ROWS_BAD_STRIP, 4, 2, 0, Bytes(greyRgb.begin(), greyRgb.begin() + 4 * 24)},
      {"extra.tif", TW_ROWS_RGB, TW_ROWS_NO_CONVERTER, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.form == TW_ROWS_RGB ? " RGB" : " stored"));
    Rows r = readRows(dir / c.file, c.form);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.strip, c.strip);
    EXPECT_EQ(r.rowInStrip, c.rowInStrip);
    EXPECT_EQ(r.data, c.data);
  }
}

}  // namespace
