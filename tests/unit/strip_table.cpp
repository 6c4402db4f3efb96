// The strip layout of an image: the strip table from the file's tags or
// the handle, the estimates, RowsPerStrip, the strip buffer and its limits.
#include <gtest/gtest.h>

#include "strip_fixtures.h"
#include "test_support.h"
#include "core/tw_core.h"

using namespace twtest;

namespace {

// Checks what TwPrepareStrips works out for an image: strip offsets and byte counts, row size,
// buffer size and the chunked flag. Most tests fill a HandImage by hand, with grey or rgb, and
// then adjust single fields, so the order matters: fields set before the helper may be overwritten
// by it. Where the strip arrays come from a file, arrayFile or the test writes one holding just
// the arrays, and tags added to the handle point into it. twStripChunked and twTraceFlag are
// globals shared by the tests.
constexpr uint32_t kOffsetsAt = 16;
// The offsets have to end before this point, as arrayFile resizes to it and would cut a longer
// array. The longest one used, 9000 LONGs, ends at 16 + 36,000 = 36,016.
constexpr uint32_t kCountsAt = 40000;

// A data file holding the StripOffsets values at kOffsetsAt and the
// StripByteCounts values at kCountsAt.
std::string arrayFile(const TempDir& dir, bool big, uint16_t offType, const std::vector<uint32_t>& offsets,
                      uint16_t cntType, const std::vector<uint32_t>& counts) {
  Bytes b(kOffsetsAt, 0);
  for (uint32_t v : offsets) offType == TW_TYPE_SHORT ? put16(b, v, big) : put32(b, v, big);
  b.resize(kCountsAt, 0);
  for (uint32_t v : counts) cntType == TW_TYPE_SHORT ? put16(b, v, big) : put32(b, v, big);
  // Sixteen zero bytes follow the counts, so four LONG counts make a file of 40,032 bytes. The
  // tests with cut-off arrays depend on this length.
  b.resize(b.size() + 16, 0);
  std::string path = dir / "strips.bin";
  writeFile(path, b);
  return path;
}

// An 8-bit grey image of 100 x length (100-byte rows).
void grey(HandImage& h, uint16_t length, uint32_t rowsPerStrip) {
  h.img->tiffClass = TW_CLASS_G8;
  h.img->imageWidth = 100;
  h.img->imageLength = length;
  h.img->rowsPerStrip = rowsPerStrip;
  // Rounds up, so 90 rows at 25 a strip give 4 strips. rowsPerStrip must not be 0 here; a test
  // that wants 0 in the handle sets it after this call.
  h.img->stripsPerImage = static_cast<uint16_t>((length + rowsPerStrip - 1) / rowsPerStrip);
  h.img->compression = 1;
}

// Without byte counts, an uncompressed strip is estimated as rows times row bytes: 25 x 100 =
// 2500. With 90 rows the fourth strip has 15 left and gets 1500. The buffer follows the largest
// strip, and headerBase is added to the offsets, turning 1000 into 1128.
TEST(StripTable, ArraysAndEstimates) {
  struct Case {
    const char* name;
    bool big;
    int16_t headerBase;
    uint16_t length;
    uint16_t offType;
    uint16_t cntType;  // 0: no StripByteCounts in the file
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    std::vector<STRIPENTRY> expect;
    uint32_t buffer;
  } cases[] = {
      {"LONG arrays", false, 0, 100, TW_TYPE_LONG, TW_TYPE_LONG, {1000, 2000, 3000, 70000},
       {2500, 2400, 2600, 100}, {{1000, 2500}, {2000, 2400}, {3000, 2600}, {70000, 100}}, 2600},
      {"SHORT arrays, big-endian", true, 0, 100, TW_TYPE_SHORT, TW_TYPE_SHORT, {0x1234, 0x2345, 0x3456, 0x4567},
       {0x0102, 0x0203, 0x0304, 0x0405}, {{0x1234, 0x0102}, {0x2345, 0x0203}, {0x3456, 0x0304}, {0x4567, 0x0405}},
       0x0405},
      {"128-byte prefix", false, 128, 100, TW_TYPE_LONG, TW_TYPE_LONG, {1000, 2000, 3000, 4000}, {10, 20, 30, 40},
       {{1128, 10}, {2128, 20}, {3128, 30}, {4128, 40}}, 40},
      {"estimated, whole strips", false, 0, 100, TW_TYPE_SHORT, 0, {1000, 4000, 7000, 10000}, {},
       {{1000, 2500}, {4000, 2500}, {7000, 2500}, {10000, 2500}}, 2500},
      {"estimated, short last strip", true, 0, 90, TW_TYPE_LONG, 0, {1000, 4000, 7000, 10000}, {},
       {{1000, 2500}, {4000, 2500}, {7000, 2500}, {10000, 1500}}, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HandImage h;
    grey(h, c.length, 25);
    h.img->byteOrder = c.big ? TW_ORDER_MOTOROLA : TW_ORDER_INTEL;
    h.img->headerBase = c.headerBase;
    const bool withCounts = !c.counts.empty();
    // A cntType of 0 is swapped for LONG just to have a valid argument; with counts empty, no
    // values are written and no tag 279 is added.
    h.open(arrayFile(dir, c.big, c.offType, c.offsets, withCounts ? c.cntType : uint16_t(TW_TYPE_LONG), c.counts));
    h.addTag(273, c.offType, static_cast<uint32_t>(c.offsets.size()), kOffsetsAt);
    if (withCounts) h.addTag(279, c.cntType, static_cast<uint32_t>(c.counts.size()), kCountsAt);

    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    // One entry more than there are strips: the spare at the end, whose offset stays 0.
    ASSERT_EQ(h.si()->stripTableEntries, c.expect.size() + 1);
    for (size_t i = 0; i < c.expect.size(); ++i) {
      EXPECT_EQ(h.si()->stripTable[i].offset, c.expect[i].offset) << i;
      EXPECT_EQ(h.si()->stripTable[i].byteCount, c.expect[i].byteCount) << i;
    }
    EXPECT_EQ(h.si()->stripTable[c.expect.size()].offset, 0u);  // the spare entry
    EXPECT_EQ(h.si()->stripBufferSize, c.buffer);
    EXPECT_EQ(twStripChunked, 0);
    EXPECT_EQ(h.si()->rowBytes, 100u);
  }
}

TEST(StripTable, InlineOffsetsAreTakenFromTheEntry) {
  HandImage h;
  grey(h, 50, 25);
  // Two SHORTs packed into the entry's value, the first in the low half: 0x02000100 holds 0x100
  // and then 0x200. No file is opened, so the values can come from nowhere else.
  h.addTag(273, TW_TYPE_SHORT, 2, 0x0200u << 16 | 0x0100u, 1);
  h.addTag(279, TW_TYPE_SHORT, 2, 0x0900u << 16 | 0x0800u, 1);
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  EXPECT_EQ(h.si()->stripTable[0].offset, 0x100u);
  EXPECT_EQ(h.si()->stripTable[1].offset, 0x200u);
  EXPECT_EQ(h.si()->stripTable[0].byteCount, 0x800u);
  EXPECT_EQ(h.si()->stripTable[1].byteCount, 0x900u);
}

// With no strip tags, offset and size come from the handle. A compressed size below one row of 100
// bytes is not believed: 50 becomes 100 rows x 100 bytes = 10,000, while 3000 is kept.
TEST(StripTable, OneStripFromTheHandle) {
  struct Case {
    uint16_t compression;
    uint32_t byteCount;
    uint32_t expectCount;
  } cases[] = {
      {1, 10000, 10000},
      {32773, 3000, 3000},
      {32773, 50, 10000},  // smaller than one row: replaced by the whole image
      {32773, 0, 10000},   // none: one row per row of the strip, then the image bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byteCount);
    HandImage h;
    grey(h, 100, 100);
    h.img->compression = c.compression;
    h.img->stripOffset = 500;
    h.img->stripByteCount = c.byteCount;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(h.si()->stripTable[0].offset, 500u);
    EXPECT_EQ(h.si()->stripTable[0].byteCount, c.expectCount);
    EXPECT_EQ(h.si()->stripBufferSize, c.expectCount);
  }
}

// A value of twice the image length or more, or 0, falls back to the length. With 480 rows, 959 is
// kept and 960 becomes 480; 700 is kept although it exceeds the length.
TEST(StripTable, RowsPerStripClamp) {
  struct Case {
    uint32_t rowsPerStrip;
    uint32_t expect;
  } cases[] = {{4294967295u, 480}, {700, 700}, {959, 959}, {960, 480}, {480, 480}, {0, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rowsPerStrip);
    HandImage h;
    grey(h, 480, 480);
    // Set after grey, which divides by its rowsPerStrip argument and would fail on 0.
    h.img->rowsPerStrip = c.rowsPerStrip;
    h.img->stripByteCount = 100;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(h.img->rowsPerStrip, c.expect);
  }
}

// A strip gets a buffer of its full size up to 21,503 bytes. From 21,504, which is 20,480 + 1,024,
// the buffer stays at 20,480 and twStripChunked is set, so a strip slightly over 20,480 is still
// held whole.
TEST(StripTable, BufferThresholds) {
  struct Case {
    uint32_t largest;
    uint32_t buffer;
    int16_t chunked;
  } cases[] = {{20480, 20480, 0}, {20481, 20481, 0}, {21503, 21503, 0},
               {21504, 20480, 1}, {65535, 20480, 1}, {65536, 20480, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    HandImage h;
    grey(h, 1000, 1000);
    h.img->stripByteCount = c.largest;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(h.si()->stripBufferSize, c.buffer);
    EXPECT_EQ(twStripChunked, c.chunked);
  }
}

TEST(StripTable, AnyNumberOfStripsInWindowsOfTheTable) {
  // Up to 8190 strips the table is read whole (with its spare entry); more
  // are read a window at a time as they are reached, in the same memory.
  for (uint32_t n : {8190u, 8191u, 30000u}) {
    SCOPED_TRACE(n);
    TempDir dir;
    HandImage h;
    grey(h, 60000, 2);
    // grey has set 60000 / 2 = 30,000 strips; the count is replaced to match the arrays written
    // below.
    h.img->stripsPerImage = n;
    std::vector<uint32_t> offsets(n), counts(n);
    for (uint32_t i = 0; i < n; ++i) {
      offsets[i] = 1000 + 7 * i;
      // The ordinary counts run from 200 to 202. The single large one at 12345 lies past the first
      // 8190 entries, so the buffer size comes out as 3333 only if the whole table is searched and
      // not just its first window.
      counts[i] = i == 12345 ? 3333 : 200 + i % 3;
    }
    const std::string path = dir / "strips.bin";
    Bytes b(16, 0);
    for (uint32_t v : offsets) put32(b, v, false);
    const uint32_t countsAt = static_cast<uint32_t>(b.size());
    for (uint32_t v : counts) put32(b, v, false);
    writeFile(path, b);
    h.open(path);
    h.addTag(273, TW_TYPE_LONG, n, 16);
    h.addTag(279, TW_TYPE_LONG, n, countsAt);
    MessageRecorder rec;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_TRUE(rec.messages().empty());
    EXPECT_LE(h.si()->stripTableEntries * sizeof(STRIPENTRY), TW_ALLOC_LIMIT);
    if (n == 8190) {
      EXPECT_EQ(h.si()->stripTableEntries, 8191u);
    }
    EXPECT_EQ(h.si()->stripBufferSize, n > 12345 ? 3333u : 202u);
    // in order, and back to the start
    for (uint32_t i : {0u, 1u, 8189u, n - 1, 0u, n / 2}) {
      STRIPENTRY e;
      // Going from n - 1 back to 0 makes a windowed table load an earlier part again, and offset
      // and count must still belong to the same strip.
      ASSERT_TRUE(tw_strip_entry(h.img, i, &e)) << i;
      EXPECT_EQ(e.offset, offsets[i]) << i;
      EXPECT_EQ(e.byteCount, counts[i]) << i;
    }
    STRIPENTRY e;
    // Index n is left out here because of the spare entry; n + 1 has to be refused in any case.
    EXPECT_EQ(tw_strip_entry(h.img, n + 1, &e), false);
  }
}

TEST(StripTable, ALongTableCutShortIsFoundBeforeTheFirstStrip) {
  // The file ends before the last offsets; the byte counts come from the
  // handle.
  TempDir dir;
  HandImage h;
  grey(h, 20000, 1);
  h.img->stripByteCount = 100;
  h.open(arrayFile(dir, false, TW_TYPE_LONG, std::vector<uint32_t>(9000, 77), TW_TYPE_LONG, {}));
  // The file has 40,016 bytes, but 10,100 LONGs from offset 16 would end at 40,416. That is more
  // than 8190 strips, so the table is read in windows and the missing end lies beyond the first
  // one; preparation still has to report it.
  h.addTag(273, TW_TYPE_LONG, 10100, kOffsetsAt);
  // Replaces the 20,000 strips set by grey, so that the strip count agrees with the tag.
  h.img->stripsPerImage = 10100;
  MessageRecorder rec;
  EXPECT_EQ(TwPrepareStrips(h.img), -1);
  ASSERT_EQ(rec.messages().size(), 1u);
  EXPECT_EQ(rec.messages()[0], sjis(TW_E_FILE_STRUCT));
}

// Each case breaks one array and leaves the other readable. The cut-off one starts at 40,024 in a
// file of 40,032 bytes, so just 8 of its 16 bytes exist. A refusal means -1 and exactly one
// message.
TEST(StripTable, BrokenFilesAreRefused) {
  struct Case {
    const char* name;
    uint32_t offsetsAt;
    uint32_t countsAt;
  } cases[] = {
      {"offsets past the end of the file", 1u << 30, kCountsAt},
      {"offsets cut off by the end of the file", kCountsAt + 24, kCountsAt},
      {"byte counts past the end of the file", kOffsetsAt, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HandImage h;
    grey(h, 100, 25);
    h.open(arrayFile(dir, false, TW_TYPE_LONG, {1, 2, 3, 4}, TW_TYPE_LONG, {5, 6, 7, 8}));
    h.addTag(273, TW_TYPE_LONG, 4, c.offsetsAt);
    h.addTag(279, TW_TYPE_LONG, 4, c.countsAt);
    MessageRecorder rec;
    EXPECT_EQ(TwPrepareStrips(h.img), -1);
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0], sjis(TW_E_FILE_STRUCT));
  }
}

// An unsupported class returns -1 like a broken file does, but without a message.
TEST(StripTable, ClassesWithoutLayoutFailSilently) {
  const int16_t classes[] = {TW_CLASS_UNKNOWN, TW_CLASS_Y, TW_CLASS_LAB, 16};
  for (int16_t cls : classes) {
    HandImage h;
    grey(h, 10, 10);
    h.img->tiffClass = cls;
    MessageRecorder rec;
    EXPECT_EQ(TwPrepareStrips(h.img), -1) << cls;
    EXPECT_TRUE(rec.messages().empty()) << cls;
  }
}

// Row bytes are rounded up from the bits of the whole row, not from whole pixels: 17 pixels of 3 x
// 4 bits are 204 bits, so 26 bytes, although one pixel alone counts as 2 bytes and 17 of them
// would make 34.
TEST(StripTable, RowSizes) {
  struct Case {
    int16_t cls;
    uint16_t width, samples, bits;
    uint32_t pixelBytes, rowBytes;
  } cases[] = {
      {TW_CLASS_B, 17, 1, 1, 1, 3},         {TW_CLASS_G2, 17, 1, 2, 1, 5},
      {TW_CLASS_G4, 17, 1, 4, 1, 9},        {TW_CLASS_G8, 17, 2, 8, 2, 34},
      {TW_CLASS_R, 17, 4, 8, 4, 68},        {TW_CLASS_R, 17, 3, 16, 6, 102},
      {TW_CLASS_R, 17, 3, 4, 2, 26},        {TW_CLASS_R, 17, 4, 4, 2, 34},
      {TW_CLASS_G8, 17, 2, 16, 4, 68},      {TW_CLASS_S, 17, 4, 16, 8, 136},
      {TW_CLASS_TOWNS32K, 17, 1, 16, 2, 34},
      {TW_CLASS_S, 17, 4, 8, 4, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << " " << c.bits);
    HandImage h;
    grey(h, 10, 10);
    h.img->tiffClass = c.cls;
    h.img->photometric = c.cls == TW_CLASS_B ? 1 : 2;
    h.img->imageWidth = c.width;
    h.img->samplesPerPixel = c.samples;
    h.img->bitsPerSample = c.bits;
    h.img->stripByteCount = 1000;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(h.si()->pixelBytes, c.pixelBytes);
    EXPECT_EQ(h.si()->rowBytes, c.rowBytes);
  }
}

// With singleStrip set, the buffer holds as many whole rows as fit in 20,480 bytes, and at least
// one. At 640 pixels a row is 1920 bytes, so 10 rows make 19,200; at 8000 a single row of 24,000
// exceeds the limit and is still taken.
TEST(StripTable, SingleStripRowGroupsAndListing) {
  struct Case {
    uint16_t width;
    uint16_t rowsPerBuffer;
    uint32_t buffer;
  } cases[] = {{640, 10, 19200}, {6826, 1, 20478}, {8000, 1, 24000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    HandImage h;
    h.rgb(c.width, 480, 480);
    h.si()->singleStrip = 1;
    h.img->stripOffset = 1234;
    twTraceFlag = 1;
    // A failing ASSERT_EQ leaves just the lambda, so the checks below still run.
    std::string out = captureStdout([&] { ASSERT_EQ(TwPrepareStrips(h.img), 0); });
    EXPECT_EQ(h.si()->rowsPerBuffer, c.rowsPerBuffer);
    EXPECT_EQ(h.si()->stripBufferSize, c.buffer);
    EXPECT_EQ(twStripChunked, 0);
    // The listed entry stays at 0 although the handle has an offset of 1234, and Max Size gives
    // the row-group buffer.
    EXPECT_EQ(out, " Strip   0 : offset        0 size        0 Byte\n Max Size  : " + std::to_string(c.buffer) +
                       " Byte\n");
  }
}

// Offsets are listed in hexadecimal and sizes in decimal, both padded to 8 columns; a longer
// number such as 123456789 widens the line. Max Size here is the largest strip.
TEST(StripTable, ListingOfSeveralStrips) {
  TempDir dir;
  HandImage h;
  grey(h, 50, 25);
  h.open(arrayFile(dir, false, TW_TYPE_LONG, {0x3E8, 0xABCDEF}, TW_TYPE_LONG, {2500, 123456789}));
  h.addTag(273, TW_TYPE_LONG, 2, kOffsetsAt);
  h.addTag(279, TW_TYPE_LONG, 2, kCountsAt);
  twTraceFlag = 1;
  std::string out = captureStdout([&] { ASSERT_EQ(TwPrepareStrips(h.img), 0); });
  EXPECT_EQ(out,
            " Strip   0 : offset      3E8 size     2500 Byte\n"
            " Strip   1 : offset   ABCDEF size 123456789 Byte\n"
            " Max Size  : 123456789 Byte\n");
  // The flag is global, so it has to be cleared before the second handle can show that nothing is
  // printed.
  twTraceFlag = 0;
  HandImage quiet;
  grey(quiet, 50, 25);
  quiet.img->stripByteCount = 100;
  EXPECT_EQ(captureStdout([&] { TwPrepareStrips(quiet.img); }), "");
}

// When writing, the rows per buffer are rounded up to reach 65,536 bytes: at 640 pixels a row is
// 1920 bytes, 34 rows make 65,280, so 35 are taken, giving 67,200.
TEST(StripTable, WritableFile) {
  struct Case {
    uint16_t width;
    uint16_t rowsPerBuffer;
    uint32_t buffer;
  } cases[] = {{640, 35, 67200}, {100, 219, 65700}, {7000, 4, 84000}};  // at least 64 KiB a write
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    HandImage h;
    h.rgb(c.width, 400, 400);
    h.img->flags = TW_MODE_CREATE | TW_IFD_AT_END;
    h.si()->singleStrip = 1;
    // Starts at a value other than 0, so that the check below proves the reset.
    h.si()->rowsWritten = 9;
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(h.si()->stripTableEntries, 2u);
    EXPECT_EQ(h.si()->rowsPerBuffer, c.rowsPerBuffer);
    EXPECT_EQ(h.si()->stripBufferSize, c.buffer);
    EXPECT_EQ(h.si()->rowsWritten, 0);
    // the one-row area for the packer
    uint8_t* row = TwAllocStripImage(h.img);
    ASSERT_NE(row, nullptr);
    // No strip data exists yet and no file is open, so decoding has to succeed without reading.
    // Row 0 and row 5 both give the same one-row area, which means a row must be used up before
    // the next is filled in.
    EXPECT_EQ(TwDecodeStrip(h.img, 0, row), 0);
    EXPECT_EQ(TwGetRow(h.img, 0, row), row);
    EXPECT_EQ(TwGetRow(h.img, 5, row), row);
    TwFreeStripImage(h.img, row);
  }
}

}  // namespace
