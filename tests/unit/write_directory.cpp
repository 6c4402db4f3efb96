// Files written through the library, read back byte by byte: both layouts
// of directory, tag data, colour map and image; the tags the writer adds;
// the colour map; and the failures of the directory writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tw_platform.h"
#include "write/tw_write.h"
#include "write_fixtures.h"

using namespace twtest;

namespace {

struct Image {
  uint16_t flags = 0;
  int16_t tiffClass = TW_CLASS_G8;
  uint16_t width = 100, length = 10;
  const uint8_t* palette = nullptr;  // 256 triplets, palette classes only
  // Fills the RGB row y (width x 3 bytes).
  std::function<void(uint16_t y, uint8_t* rgb)> row = [](uint16_t y, uint8_t* rgb) {
    (void)y;
    (void)rgb;
  };
  std::function<void(TIFFIMG*)> before;  // more setters, before the strip is prepared
};

// Writes an image the way the converter does and returns the file.
Bytes writeImage(const Image& im) {
  TempDir dir;
  const std::string path = dir / "out.tif";
  TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_CREATE | im.flags);
  EXPECT_NE(img, nullptr);
  if (!img) return {};
  EXPECT_EQ(TwSetImageClass(img, im.tiffClass, im.width, im.length), 0);
  if (im.palette) {
    EXPECT_EQ(TwSetColorMap(img, im.palette), 0);
  }
  if (im.before) im.before(img);
  EXPECT_EQ(TwPrepareStrips(img), 0);
  uint8_t* strip = TwAllocStripImage(img);
  uint8_t* rgb = TwAllocRgbRow(img);
  TW_PACKER pack = TwSelectPacker(img);
  EXPECT_NE(pack, nullptr);
  if (strip && rgb && pack) {
    for (uint16_t y = 0; y < im.length; ++y) {
      im.row(y, rgb);
      uint8_t* out = TwGetRow(img, y, strip);
      EXPECT_NE(out, nullptr);
      if (!out) break;
      pack(img, rgb, out);
      EXPECT_EQ(TwWriteRow(img, y, out), 0);
    }
    EXPECT_EQ(TwFinishStrip(img, 0, strip), 0);
  }
  TwFreeStripImage(img, strip);
  TwFreeRgbRow(rgb);
  TwClose(img);
  return readFile(path);
}

void expectAscendingAndLast(const WrittenTiff& t) {
  for (size_t i = 1; i < t.entries.size(); ++i) EXPECT_LT(t.entries[i - 1].tag, t.entries[i].tag);
  EXPECT_EQ(t.next, 0u);
}

uint32_t dataAreaStart(const WrittenTiff& t) { return t.ifd + 2 + 12 * static_cast<uint32_t>(t.entries.size()) + 4; }

// The lowest offset any out-of-line entry points at.
uint32_t firstBlock(const WrittenTiff& t) {
  uint32_t low = 0xFFFFFFFF;
  for (const auto& e : t.entries) {
    const bool outOfLine = (e.type == TW_TYPE_ASCII && e.count > 4) || (e.type == TW_TYPE_SHORT && e.count > 2) ||
                           (e.type == TW_TYPE_LONG && e.count > 1) || e.type == TW_TYPE_RATIONAL;
    if (outOfLine && e.fieldValue < low) low = e.fieldValue;
  }
  return low;
}

TEST(WriteDirectory, TailLayoutPutsTheImageFirst) {
  Image im;
  im.row = [](uint16_t y, uint8_t* rgb) {
    for (int x = 0; x < 100; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = static_cast<uint8_t>(x + y);
  };
  const Bytes b = writeImage(im);
  ASSERT_GT(b.size(), 1008u);
  const WrittenTiff t = WrittenTiff::parse(b);
  EXPECT_EQ(t.raw[0], 'I');
  EXPECT_EQ(t.value(273), 8u);
  EXPECT_EQ(t.ifd, 1008u);
  expectAscendingAndLast(t);
  EXPECT_EQ(firstBlock(t), dataAreaStart(t));
  // The packed rows, in order.
  EXPECT_EQ(b[8 + 0], 0);
  EXPECT_EQ(b[8 + 99], 99);
  EXPECT_EQ(b[8 + 9 * 100 + 5], 13);  // grey (14, 14, 14)
  // One sample: BitsPerSample held in the entry, followed by 16 zero bits.
  const auto* bits = t.find(258);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(Bytes(bits->field, bits->field + 4), (Bytes{8, 0, 0, 0}));
  // XResolution 1/1 as two little-endian LONGs in the tag data area.
  const auto* xres = t.find(282);
  ASSERT_NE(xres, nullptr);
  EXPECT_EQ(Bytes(b.begin() + xres->fieldValue, b.begin() + xres->fieldValue + 8), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(t.value(296), 1u);
  EXPECT_EQ(t.value(279), 1000u);
  EXPECT_EQ(t.text(305), "any software with TAGWORK v1.30.00");
  EXPECT_EQ(t.text(33432).rfind("TAGWORK v1.30.00", 0), 0u);
  EXPECT_EQ(t.text(306).size(), 19u);
  EXPECT_EQ(t.find(320), nullptr);  // no colour map for grey images
}

TEST(WriteDirectory, HeadLayoutPutsTheImageLast) {
  struct Case {
    const char* what;
    int16_t tiffClass;
    uint16_t flags;
    uint32_t mapBytes;
  } cases[] = {
      {"grey, big-endian", TW_CLASS_G8, TW_IFD_AT_HEAD | TW_MOTOROLA, 0},
      {"palette, little-endian", TW_CLASS_P8, TW_IFD_AT_HEAD, 1536},
      {"RGB, big-endian", TW_CLASS_R, TW_IFD_AT_HEAD | TW_MOTOROLA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image im;
    im.tiffClass = c.tiffClass;
    im.flags = c.flags;
    im.width = 7;
    im.length = 3;
    im.row = [](uint16_t y, uint8_t* rgb) {
      for (int x = 0; x < 7; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = static_cast<uint8_t>(10 * y + x);
    };
    const Bytes b = writeImage(im);
    ASSERT_GT(b.size(), 8u);
    const WrittenTiff t = WrittenTiff::parse(b);
    EXPECT_EQ(t.ifd, 8u);
    expectAscendingAndLast(t);
    const uint32_t imageBytes = t.value(279);
    const uint32_t stripAt = t.value(273);
    EXPECT_EQ(stripAt + imageBytes, b.size());
    // Superseded BitsPerSample copies of a three-sample image come first.
    if (c.tiffClass == TW_CLASS_R) {
      EXPECT_EQ(firstBlock(t), dataAreaStart(t) + 12);
    } else {
      EXPECT_EQ(firstBlock(t), dataAreaStart(t));
    }
    if (const auto* map = t.find(320)) {
      EXPECT_EQ(map->count * 2, c.mapBytes);
      EXPECT_EQ(map->fieldValue + c.mapBytes, stripAt);  // the image follows the colour map
    } else {
      EXPECT_EQ(c.mapBytes, 0u);
    }
    EXPECT_EQ(b[stripAt + imageBytes - 1], 26);  // last pixel: 10 * 2 + 6 (grey, index, or blue)
  }
}

TEST(WriteDirectory, HeadLayoutCountsOnlyAWrittenColourMap) {
  // A palette image described again as grey keeps its ColorMap entry, but
  // no map is written, so the image must start right after the tag data.
  Image im;
  im.tiffClass = TW_CLASS_P8;
  im.flags = TW_IFD_AT_HEAD;
  im.width = 5;
  im.length = 2;
  im.before = [](TIFFIMG* img) { TwSetPhotometric(img, 1); };
  const Bytes b = writeImage(im);
  const WrittenTiff t = WrittenTiff::parse(b);
  EXPECT_EQ(t.value(273) + t.value(279), b.size());
}

TEST(WriteDirectory, BigEndianValues) {
  Image im;
  im.flags = TW_MOTOROLA;
  im.width = 4;
  im.length = 2;
  const Bytes b = writeImage(im);
  const WrittenTiff t = WrittenTiff::parse(b);
  ASSERT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'M', 'M', 0, 42}));
  EXPECT_EQ(t.ifd, 16u);
  const auto* bits = t.find(258);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(Bytes(bits->field, bits->field + 4), (Bytes{0, 8, 0, 0}));
  const auto* xres = t.find(282);
  ASSERT_NE(xres, nullptr);
  EXPECT_EQ(t.get32(xres->fieldValue), 10000u);
  EXPECT_EQ(t.get32(xres->fieldValue + 4), 10000u);
}

TEST(WriteDirectory, ColourMapAfterTheTagData) {
  uint8_t palette[256 * 3] = {};
  palette[0] = 255, palette[1] = 1, palette[2] = 0x12;  // colour 0
  palette[3 * 15] = 7;                                  // colour 15
  palette[3 * 16] = 9;                                  // beyond a 4-bit map
  struct Case {
    const char* what;
    int16_t tiffClass;
    const uint8_t* palette;
    uint32_t count;
  } cases[] = {
      {"8-bit map", TW_CLASS_P8, palette, 768},
      {"4-bit map from a 256-colour palette", TW_CLASS_P4, palette, 48},
      {"never filled", TW_CLASS_P8, nullptr, 768},
  };
  for (bool big : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Image im;
      im.tiffClass = c.tiffClass;
      im.flags = big ? TW_MOTOROLA : 0;
      im.palette = c.palette;
      im.width = 5;
      im.length = 2;
      const Bytes b = writeImage(im);
      const WrittenTiff t = WrittenTiff::parse(b);
      const auto* map = t.find(320);
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(map->type, TW_TYPE_SHORT);
      EXPECT_EQ(map->count, c.count);
      // The map ends the file in the tail layout, right after the last block.
      EXPECT_EQ(map->fieldValue + 2 * c.count, b.size());
      const uint32_t n = c.count / 3;
      auto at = [&](uint32_t chan, uint32_t i) { return t.get16(map->fieldValue + 2 * (chan * n + i)); };
      if (c.palette) {
        EXPECT_EQ(at(0, 0), 0xFFFF);
        EXPECT_EQ(at(1, 0), 0x0101);
        EXPECT_EQ(at(2, 0), 0x1212);
        EXPECT_EQ(at(0, 15), 0x0707);
        if (n > 16) {
          EXPECT_EQ(at(0, 16), 0x0909);
        }
      } else {
        for (uint32_t i = 0; i < 2 * c.count; ++i) ASSERT_EQ(b[map->fieldValue + i], 0) << i;
      }
    }
  }
}

TEST(WriteDirectory, SecondWriteWritesNothing) {
  TempDir dir;
  const std::string path = dir / "out.tif";
  TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_CREATE | TW_IFD_AT_HEAD);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(TwSetImageClass(img, TW_CLASS_G8, 4, 4), 0);
  ASSERT_EQ(TwPrepareStrips(img), 0);  // writes the directory
  const int64_t end = pf_seek(img->fd, 0, SEEK_CUR);
  const int16_t n = img->entryCount;
  EXPECT_GT(n, 10);
  EXPECT_EQ(img->flags & (TW_IFD_AT_HEAD | TW_IFD_AT_END), 0);
  EXPECT_EQ(TwWriteDirectory(img), n);
  EXPECT_EQ(pf_seek(img->fd, 0, SEEK_CUR), end);
  TwClose(img);
  EXPECT_EQ(static_cast<int64_t>(readFile(path).size()), end);
}

TEST(WriteDirectory, ProgramTextsAreKept) {
  Image im;
  im.width = 3;
  im.length = 1;
  im.before = [](TIFFIMG* img) {
    EXPECT_EQ(TwSetSoftware(img, "RAWTOTAG v1.15"), 0);
    EXPECT_EQ(TwSetDateTime(img, "1997/03/04 05:06:07"), 0);
    EXPECT_EQ(TwSetArtist(img, "abc"), 0);
  };
  const WrittenTiff t = WrittenTiff::parse(writeImage(im));
  EXPECT_EQ(t.text(305), "RAWTOTAG v1.15");
  EXPECT_EQ(t.text(306), "1997/03/04 05:06:07");
  EXPECT_EQ(t.text(315), "abc");
  EXPECT_EQ(t.find(315)->count, 4u);
}

// A handle whose file takes no bytes: every write comes up short.
struct FullDisk {
  TempDir dir;
  TIFFIMG* img = nullptr;
  int realFd = -1;
  FullDisk(int16_t tiffClass) {
    img = TwOpen((dir / "out.tif").c_str(), TW_MODE_CREATE);
    TwSetImageClass(img, tiffClass, 4, 4);
    realFd = img->fd;
    img->fd = pf_open_rw("/dev/full");
  }
  ~FullDisk() {
    pf_close(img->fd);
    img->fd = realFd;
    TwClose(img);
  }
};

TEST(WriteDirectory, ShortWritesFail) {
  if (pf_exists("/dev/full") != 1) GTEST_SKIP() << "no /dev/full";
  {
    FullDisk f(TW_CLASS_G8);
    ASSERT_GE(f.img->fd, 0);
    MessageRecorder rec;
    EXPECT_EQ(TwWriteDirectory(f.img), -1);
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_WRITE), sjis(TW_E_IFD_STRUCT)}));
    EXPECT_NE(f.img->flags & TW_IFD_AT_END, 0);  // still pending
    f.img->flags &= static_cast<uint16_t>(~TW_IFD_AT_END);
  }
  {
    FullDisk f(TW_CLASS_P8);
    MessageRecorder rec;
    EXPECT_EQ(TwWriteColorMap(f.img), -1);
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_COLORMAP_WRITE)}));
    EXPECT_EQ(twIoError, -1);
    f.img->flags &= static_cast<uint16_t>(~TW_IFD_AT_END);
  }
}

}  // namespace
