// Whole files through the library: open, class detection, strip layout,
// decoding and rows, for the layouts the strip layer has to handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "strip_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"
#include "core/tw_core.h"

using namespace twtest;

namespace {

// Builds small 8-bit grey TIFF files, reads them back through the library and compares the rows
// with the pixels that went in. buildFile cuts the pixels from pattern into strips as a Layout
// asks, and the result is written to a fresh temporary directory. The reading side depends on its
// order: open, detect the class, prepare the strips, allocate the strip image, then decode a strip
// before asking for its rows.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // runs as well as noise, so that PackBits has both kinds to code
    b[i] = (i / 700) % 2 ? static_cast<uint8_t>(i / 700) : static_cast<uint8_t>(x >> 16);
  }
  return b;
}

struct Layout {
  const char* name;
  bool big;
  bool prefix;
  uint16_t width, length;
  uint32_t rowsPerStrip;  // 0: no RowsPerStrip tag
  uint16_t compression;
  uint16_t offsetType;
  bool byteCounts;  // StripByteCounts present
};

Bytes buildFile(const Layout& l, const Bytes& pixels) {
  TiffBuilder b(l.big);
  if (l.prefix) b.prefix(Bytes(128, 0));
  const uint32_t rowBytes = l.width;
  const uint32_t rps = l.rowsPerStrip ? l.rowsPerStrip : l.length;
  std::vector<int> blobs;
  std::vector<uint32_t> counts;
  for (uint32_t y = 0; y < l.length; y += rps) {
    // The last strip takes what is left: 95 rows at 20 a strip give four strips of 20 and one of
    // 15.
    uint32_t rows = l.length - y < rps ? l.length - y : rps;
    Bytes strip(pixels.begin() + static_cast<long>(y * rowBytes),
                pixels.begin() + static_cast<long>((y + rows) * rowBytes));
    if (l.compression == 32773) strip = packBits(strip);
    // Taken after packing, so that StripByteCounts holds the coded size and not the pixel size.
    counts.push_back(static_cast<uint32_t>(strip.size()));
    blobs.push_back(b.blob(strip));
  }
  b.shortVal(256, l.width);
  b.shortVal(257, l.length);
  b.shortVal(258, 8);
  b.shortVal(259, l.compression);
  b.shortVal(262, 1);
  b.stripOffsets(blobs, l.offsetType);
  b.shortVal(277, 1);
  if (l.rowsPerStrip) b.longVal(278, l.rowsPerStrip);
  if (l.byteCounts) b.longs(279, counts);
  b.rationals(282, {{72, 1}});
  b.rationals(283, {{72, 1}});
  b.shortVal(296, 2);
  return b.build();
}

TEST(StripFiles, RowsComeBackAsStored) {
  const Layout layouts[] = {
      {"4 strips in memory", false, false, 2000, 100, 25, 1, TW_TYPE_LONG, true},
      {"SHORT offsets, big-endian, prefix, PackBits", true, true, 300, 95, 20, 32773, TW_TYPE_SHORT, true},
      {"no StripByteCounts", false, false, 100, 90, 25, 1, TW_TYPE_LONG, false},
      {"one strip, no RowsPerStrip, row groups", false, false, 100, 1000, 0, 1, TW_TYPE_LONG, true},
      {"one PackBits strip through the spill file", true, false, 3000, 30, 30, 32773, TW_TYPE_LONG, true},
      {"spill file, several strips, short last one", false, true, 2500, 70, 30, 1, TW_TYPE_LONG, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    ::setenv("TIFF_TEMP", dir.path().c_str(), 1);
    Bytes pixels = pattern(static_cast<size_t>(l.width) * l.length, l.width);
    std::string path = dir / "a.tif";
    writeFile(path, buildFile(l, pixels));

    TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_READ);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(TwGetClass(img, 1), TW_CLASS_G8);
    ASSERT_EQ(TwPrepareStrips(img), 0);
    uint8_t* image = TwAllocStripImage(img);
    // The image has to be null exactly when a strip exceeds 65,535 bytes outside single-strip
    // mode: 2000 x 25 is 50,000 and gets memory, 2500 x 30 is 75,000. A null image is passed on to
    // the decode, row and free calls as it is.
    EXPECT_EQ(image == nullptr, static_cast<uint64_t>(l.width) * img->rowsPerStrip > 65535 && !img->stripInfo->singleStrip);
    Bytes rows;
    uint32_t y = 0;
    for (uint16_t s = 0; s < img->stripsPerImage; ++s) {
      ASSERT_EQ(TwDecodeStrip(img, s, image), 0) << s;
      // y runs on across strips and ends the short last one: 70 rows at 30 a strip leave 10 for
      // the third.
      for (uint32_t k = 0; k < img->rowsPerStrip && y < img->imageLength; ++k, ++y) {
        uint8_t* row = TwGetRow(img, static_cast<uint16_t>(k), image);
        ASSERT_NE(row, nullptr) << y;
        rows.insert(rows.end(), row, row + l.width);
      }
    }
    EXPECT_EQ(rows.size(), pixels.size());
    EXPECT_TRUE(rows == pixels);
    TwFreeStripImage(img, image);
    TwClose(img);
    // TIFF_TEMP points at this directory, so anything besides a.tif after TwClose is a temporary
    // file left behind.
    EXPECT_TRUE(dir.files() == std::vector<std::string>{"a.tif"});
    ::unsetenv("TIFF_TEMP");
  }
}

}  // namespace
