// Strip writing: rows gathered into groups of whole rows (at least 64 KiB)
// and written when a group is full, the rest at the end of the strip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "tw_platform.h"
#include "write/tw_write.h"

using namespace twtest;

namespace {

struct Prepared {
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string path = dir / "out.tif";
  TIFFIMG* img = nullptr;
  Prepared(int16_t tiffClass, uint16_t width, uint16_t length) {
    img = TwOpen(path.c_str(), TW_MODE_CREATE);
    // The class comes first because the strip buffers are sized from the row length it sets.
    EXPECT_EQ(TwSetImageClass(img, tiffClass, width, length), 0);
    EXPECT_EQ(TwPrepareStrips(img), 0);
  }
  ~Prepared() { TwClose(img); }
  // Seeking by 0 from the current place reports the offset without moving it.
  int64_t position() const { return pf_seek(img->fd, 0, SEEK_CUR); }
};

TEST(WriteStrip, RowsGoOutInWholeGroups) {
  struct Case {
    const char* what;
    int16_t tiffClass;
    uint16_t width, length;
    uint32_t rowBytes;
    // The fewest rows that reach 65536 bytes: at 1920 bytes a row 34 give 65280, so 35 are needed.
    // An image with fewer rows than that forms a single group.
    uint16_t rowsPerGroup;
  } cases[] = {
      // Groups of at least 64 KiB, or the whole image when it is smaller.
      {"100 x 10 grey: one group", TW_CLASS_G8, 100, 10, 100, 10},
      {"640 x 400 RGB", TW_CLASS_R, 640, 400, 1920, 35},
      {"10-pixel bilevel", TW_CLASS_B, 10, 40000, 2, 32768},
      {"RGB rows of 21000 bytes", TW_CLASS_R, 7000, 9, 21000, 4},
      {"the widest RGB row", TW_CLASS_R, 21845, 3, 65535, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared p(c.tiffClass, c.width, c.length);
    ASSERT_NE(p.img, nullptr);
    STRIPINFO* s = p.img->stripInfo;
    ASSERT_EQ(s->rowBytes, c.rowBytes);
    ASSERT_EQ(s->rowsPerBuffer, c.rowsPerGroup);
    std::vector<uint8_t> row(c.rowBytes);
    // The pixels start right after the 8-byte file header.
    int64_t expected = 8;
    for (uint16_t y = 0; y < c.length; ++y) {
      std::fill(row.begin(), row.end(), static_cast<uint8_t>(y));
      ASSERT_EQ(TwWriteRow(p.img, y, row.data()), 0);
      // The offset may move only when a group fills up. In the 640 x 400 case 11 groups cover 385
      // rows, and the last 15 wait for TwFinishStrip.
      if ((y + 1) % c.rowsPerGroup == 0) expected += static_cast<int64_t>(c.rowsPerGroup) * c.rowBytes;
      ASSERT_EQ(p.position(), expected) << "after row " << y;
    }
    EXPECT_EQ(s->rowsWritten, c.length);
    ASSERT_EQ(TwFinishStrip(p.img, 0, nullptr), 0);
    const int64_t end = 8 + static_cast<int64_t>(c.length) * c.rowBytes;
    EXPECT_EQ(p.position(), end);
    // Finishing again adds nothing.
    ASSERT_EQ(TwFinishStrip(p.img, 0, nullptr), 0);
    EXPECT_EQ(p.position(), end);
    TwClose(p.img);
    // Keeps the destructor from closing the same handle again.
    p.img = nullptr;
    const Bytes b = readFile(p.path);
    ASSERT_GE(b.size(), static_cast<size_t>(end));
    for (uint16_t y = 0; y < c.length; ++y) {
      // The first and last byte of each row are checked, so a row that is shifted or cut shows up.
      ASSERT_EQ(b[8 + static_cast<size_t>(y) * c.rowBytes], static_cast<uint8_t>(y));
      ASSERT_EQ(b[8 + static_cast<size_t>(y + 1) * c.rowBytes - 1], static_cast<uint8_t>(y));
    }
  }
}

TEST(WriteStrip, ShortWritesReturnMinusOneQuietly) {
  if (pf_exists("/dev/full") != 1) GTEST_SKIP() << "no /dev/full";
  Prepared p(TW_CLASS_R, 640, 20);
  ASSERT_NE(p.img, nullptr);
  // /dev/full opens normally but fails each write for lack of space. The real descriptor is put
  // back at the end so that TwClose finishes the actual file.
  const int realFd = p.img->fd;
  p.img->fd = pf_open_rw("/dev/full");
  ASSERT_GE(p.img->fd, 0);
  std::vector<uint8_t> row(1920, 1);
  MessageRecorder rec;
  twIoError = 0;
  // 20 rows of 1920 bytes stay below 64 KiB, so nothing is written before the last row.
  for (uint16_t y = 0; y < 19; ++y) ASSERT_EQ(TwWriteRow(p.img, y, row.data()), 0);
  EXPECT_EQ(TwWriteRow(p.img, 19, row.data()), -1);  // the group, all 20 rows, is flushed
  // The row whose flush failed is not counted.
  EXPECT_EQ(p.img->stripInfo->rowsWritten, 19);

  TwWriteRow(p.img, 0, row.data());  // a new strip starts an empty group
  EXPECT_EQ(p.img->stripInfo->rowsBuffered, 1);
  EXPECT_EQ(TwFinishStrip(p.img, 0, nullptr), -1);
  EXPECT_TRUE(rec.messages().empty());
  EXPECT_EQ(twIoError, 0);
  pf_close(p.img->fd);
  p.img->fd = realFd;
}

}  // namespace
