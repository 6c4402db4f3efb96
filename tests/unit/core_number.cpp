// Numbers in the byte order of a file.
#include <cstring>
#include <vector>

#include "core_fixtures.h"
#include "tw_platform.h"

namespace {

using namespace twtest;

// Turns 16- and 32-bit numbers into bytes and back, in memory and through a file handle, and
// compares the results with fixed byte patterns. One order code steers both groups of calls. A
// failed read returns 0xFFFF or 0xFFFFFFFF, which are also valid numbers, so twIoError has to be
// zeroed first and checked afterwards.
class Numbers : public CoreTest {};

TEST_F(Numbers, GetAndPutInEveryOrder) {
  struct Case {
    // Order 0 puts the low byte first, so 0x1234 is stored as 34 12; the negative code gives the
    // same bytes as the positive ones.
    int16_t order;
    uint8_t b16[2];
    uint8_t b32[4];
  } cases[] = {
      {0, {0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
      {1, {0x12, 0x34}, {0x12, 0x34, 0x56, 0x78}},  // every code 1..128 is big-endian
      {128, {0x12, 0x34}, {0x12, 0x34, 0x56, 0x78}},
      {-1, {0x12, 0x34}, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(TwGet16(c.b16, c.order), 0x1234);
    EXPECT_EQ(TwGet32(c.b32, c.order), 0x12345678u);
    uint8_t p16[2] = {}, p32[4] = {};
    EXPECT_EQ(TwPut16(p16, 0x1234, c.order), 0);
    EXPECT_EQ(TwPut32(p32, 0x12345678u, c.order), 0);
    EXPECT_EQ(0, std::memcmp(p16, c.b16, 2));
    EXPECT_EQ(0, std::memcmp(p32, c.b32, 4));
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Numbers, OrderAbove128IsRefusedEverywhere) {
  const std::string bad = "未定義のﾊﾞｲﾄｵｰﾀﾞｰが指定されました";
  uint8_t b[4] = {1, 2, 3, 4};
  twIoError = 0;
  EXPECT_EQ(TwGet16(b, 129), 0xFFFF);
  EXPECT_EQ(twIoError, -1);
  twIoError = 0;
  EXPECT_EQ(TwGet32(b, 129), 0xFFFFFFFFu);
  EXPECT_EQ(TwPut16(b, 0, 200), -1);
  EXPECT_EQ(TwPut32(b, 0, 200), -1);
  EXPECT_EQ(b[0], 1);  // nothing stored
  EXPECT_EQ(b[3], 4);

  writeFile(dir / "n", {1, 2, 3, 4});
  // Opened for both reading and writing, so a refusal below cannot come from the handle's mode.
  int fd = pf_open_rw((dir / "n").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TwRead16(fd, 129), 0xFFFF);
  EXPECT_EQ(TwRead32(fd, 129), 0xFFFFFFFFu);
  EXPECT_EQ(TwWrite16(fd, 1, 129), -1);
  EXPECT_EQ(TwWrite32(fd, 1, 129), -1);
  EXPECT_EQ(pf_seek(fd, 0, SEEK_CUR), 0);  // the file was not touched
  pf_close(fd);
  // Four calls on memory and four on the file: each refusal reports exactly once.
  EXPECT_EQ(messages(), std::vector<std::string>(8, bad));
}

TEST_F(Numbers, ReadAdvancesAndShortReadSetsTheErrorSilently) {
  // Six bytes serve the first two reads; the seventh leaves the next 4-byte read short.
  writeFile(dir / "n", {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0xEE});
  int fd = pf_open_read((dir / "n").c_str());
  ASSERT_GE(fd, 0);
  twIoError = 0;
  EXPECT_EQ(TwRead16(fd, TW_ORDER_MOTOROLA), 0x0102);
  EXPECT_EQ(TwRead32(fd, TW_ORDER_INTEL), 0x0D0C0B0Au);
  EXPECT_EQ(twIoError, 0);
  EXPECT_EQ(TwRead32(fd, TW_ORDER_INTEL), 0xFFFFFFFFu);
  EXPECT_EQ(twIoError, -1);
  twIoError = 0;
  // Fewer than two bytes are left, whether or not the short read consumed the last one.
  EXPECT_EQ(TwRead16(fd, TW_ORDER_INTEL), 0xFFFF);
  EXPECT_EQ(twIoError, -1);
  pf_close(fd);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Numbers, WriteInBothOrdersAndReportAFailedWrite) {
  const std::string path = dir / "w";
  int fd = pf_create(path.c_str());
  ASSERT_GE(fd, 0);
  twIoError = 0;
  EXPECT_EQ(TwWrite16(fd, 0x1234, TW_ORDER_INTEL), 0);
  EXPECT_EQ(TwWrite32(fd, 0x12345678u, TW_ORDER_MOTOROLA), 0);
  pf_close(fd);
  EXPECT_EQ(readFile(path), (Bytes{0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_TRUE(messages().empty());

  fd = pf_open_read(path.c_str());  // a read-only handle cannot be written
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TwWrite16(fd, 1, TW_ORDER_INTEL), -1);
  EXPECT_EQ(twIoError, -1);
  EXPECT_EQ(TwWrite32(fd, 1, TW_ORDER_INTEL), -1);
  pf_close(fd);
  // Unlike a short read, a failed write is reported, once per call.
  EXPECT_EQ(messages(), std::vector<std::string>(2, "ﾌｧｲﾙへ書き出し出来ません"));
}

}  // namespace
