// Tag values: lookup, loading, the getters and their defaults.
#include "core_fixtures.h"

namespace {

using namespace twtest;

class TagValue : public CoreTest {
 protected:
  // Opens the built file and reads its directory raw (every entry kept).
  ImgPtr openRaw(const TiffBuilder& b) {
    ImgPtr img = openBuilt(b);
    // A failed directory read drops the image, so the one null check in each test covers both
    // opening and reading.
    if (img && TwReadIfdRaw(img.get(), 1) < 0) img.reset();
    return img;
  }
};

TEST_F(TagValue, FindTakesTheEarliestEntry) {
  TiffBuilder b;
  // Tag 300 is there twice, with 1 and then 3. The lookup has to give 1, so a later duplicate
  // doesn't override the first.
  b.shortVal(300, 1).shortVal(301, 2).shortVal(300, 3);
  ImgPtr img = openRaw(b);
  ASSERT_TRUE(img);
  ASSERT_NE(TwFindTag(img.get(), 300), nullptr);
  EXPECT_EQ(TwFindTag(img.get(), 300)->value, 1u);
  EXPECT_EQ(TwFindTag(img.get(), 999), nullptr);
  EXPECT_EQ(TwLoadTag(img.get(), 999), nullptr);  // absent: no report
  EXPECT_TRUE(messages().empty());
}

TEST_F(TagValue, LoadsEveryLoadableType) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffBuilder b(big);
    b.ascii(700, "Hello, World", false);  // 12 bytes without a terminator, at an offset
    b.ascii(701, "abc");                  // inline with its NUL
    b.bytes(702, {1, 2, 3, 4});
    // Two shorts fill the four-byte value field of the entry, while the five of the next tag need
    // 10 bytes and are stored at an offset. The longs below cover the same two paths with one
    // value and with three.
    b.shorts(703, {7, 65535});
    b.shorts(704, {1, 2, 3, 4, 5});
    b.longs(705, {0xFFFFFFFFu});
    b.longs(706, {10, 20, 30});
    b.rationals(707, {{300, 1}, {1, 3}});
    b.shorts(708, {});
    ImgPtr img = openRaw(b);
    ASSERT_TRUE(img);
    TIFFIMG* p = img.get();

    TAGIMG* t = TwLoadTag(p, 700);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 12);
    EXPECT_EQ(t->type, TW_TYPE_ASCII);
    EXPECT_EQ(t->values, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t->bytes)), "Hello, World");
    // The loader adds a zero byte that count leaves out: count is 12, so index 12 is the
    // terminator, and text stored without one can still be read as a C string.
    EXPECT_EQ(t->bytes[12], 0);
    // twTagImgCount goes up with a loaded tag and down again in TwFreeTag, so zero at the end
    // means that nothing leaked.
    EXPECT_EQ(twTagImgCount, 1);
    TwFreeTag(t);
    EXPECT_EQ(twTagImgCount, 0);

    t = TwLoadTag(p, 701);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(t->bytes), "abc");
    TwFreeTag(t);

    t = TwLoadTag(p, 702);
    ASSERT_NE(t, nullptr);
    // Byte data gets the extra zero too, hence five bytes compared for four stored.
    EXPECT_EQ((Bytes(t->bytes, t->bytes + 5)), (Bytes{1, 2, 3, 4, 0}));
    TwFreeTag(t);

    // Copies the values out and frees the tag before returning, so the callers own nothing and the
    // live count can be checked after them.
    auto values = [&](uint16_t tag) {
      TAGIMG* v = TwLoadTag(p, tag);
      std::vector<uint32_t> out;
      if (!v) return out;
      // A rational takes two slots, numerator then denominator, but counts as one value: tag 707
      // has count 2 and gives the four numbers 300, 1, 1, 3.
      uint32_t slots = v->type == TW_TYPE_RATIONAL ? 2u * v->count : v->count;
      out.assign(v->values, v->values + slots);
      TwFreeTag(v);
      return out;
    };
    EXPECT_EQ(values(703), (std::vector<uint32_t>{7, 65535}));
    EXPECT_EQ(values(704), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(values(705), (std::vector<uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(values(706), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(values(707), (std::vector<uint32_t>{300, 1, 1, 3}));
    EXPECT_EQ(values(708), (std::vector<uint32_t>{}));
    EXPECT_EQ(twTagImgCount, 0);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(TagValue, RefusesTypesItCannotHold) {
  TiffBuilder b;
  b.rationals(700, {{1, 2}}, TW_TYPE_SRATIONAL);
  b.longs(701, {1}, TW_TYPE_FLOAT);
  b.bytes(702, {1, 2}, TW_TYPE_UNDEFINED);
  b.bytes(703, {1}, TW_TYPE_SBYTE);
  b.shorts(704, {1, 2, 3}, TW_TYPE_SSHORT);
  b.raw(705, TW_TYPE_DOUBLE, 1, 8);
  ImgPtr img = openRaw(b);
  ASSERT_TRUE(img);
  for (uint16_t tag = 700; tag <= 705; ++tag) {
    // Cleared for each tag, so the comparison below proves exactly one message per refusal.
    rec.clear();
    EXPECT_EQ(TwLoadTag(img.get(), tag), nullptr) << tag;
    EXPECT_EQ(twTagImgCount, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"この形式のTAGはｻﾎﾟｰﾄしてません"});
  }
}

TEST_F(TagValue, ValuesBeyondTheFileAreAStructureError) {
  TiffBuilder b;
  b.offsetOf(700, TW_TYPE_LONG, 50, b.blob(Bytes(16, 0)));  // 200 bytes asked, the file is shorter
  b.raw(701, TW_TYPE_ASCII, 10, 0x7FFFFFF0);
  // The offset has its top bit set and would be negative as a signed 32-bit number. The 8 bytes
  // end at 0xFFFFFFF8, so the sum itself doesn't wrap.
  b.raw(702, TW_TYPE_RATIONAL, 1, 0xFFFFFFF0);
  // Three shorts need 6 bytes, more than the entry holds, so 0x10000 is taken as an offset, and it
  // lies past the end of this small file.
  b.raw(703, TW_TYPE_SHORT, 3, 0x10000);
  ImgPtr img = openRaw(b);
  ASSERT_TRUE(img);
  for (uint16_t tag = 700; tag <= 703; ++tag) {
    rec.clear();
    // Reset on each round, or the -1 left by the tag before would satisfy the check.
    twIoError = 0;
    EXPECT_EQ(TwLoadTag(img.get(), tag), nullptr) << tag;
    EXPECT_EQ(twTagImgCount, 0);
    EXPECT_EQ(twIoError, -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Tagの構造が誤っています"});
  }
}

TEST_F(TagValue, BlocksStayWithinTheAllocationLimit) {
  TiffBuilder b;
  b.longs(700, std::vector<uint32_t>(16383, 5));  // 65532 bytes: loads
  b.longs(701, std::vector<uint32_t>(16384, 5));  // 65536 bytes: refused
  ImgPtr img = openRaw(b);
  ASSERT_TRUE(img);
  TAGIMG* t = TwLoadTag(img.get(), 700);
  ASSERT_NE(t, nullptr);
  // The last slot, index 16382, shows that the block was filled to its end and not just allocated.
  EXPECT_EQ(t->values[16382], 5u);
  TwFreeTag(t);
  EXPECT_EQ(TwLoadTag(img.get(), 701), nullptr);
  EXPECT_EQ(twTagImgCount, 0);
  // The single message belongs to tag 701, so the load just under the limit reported nothing.
  EXPECT_EQ(messages(), std::vector<std::string>{"Tag ﾃﾞｰﾀﾘｽﾄを格納するﾒﾓﾘが確保出来ません"});
}

TEST_F(TagValue, GettersAndTheirDefaults) {
  // The only tag is one that no getter asks for, so each call below returns its default. For the
  // resolution that is the result -1.
  ImgPtr none = openRaw(TiffBuilder().shortVal(5000, 1));
  ASSERT_TRUE(none);
  EXPECT_EQ(TwGetPredictor(none.get()), 1);
  EXPECT_EQ(TwGetT4Options(none.get()), 0u);
  EXPECT_EQ(TwGetT6Options(none.get()), 0u);
  EXPECT_EQ(TwGetResolutionUnit(none.get()), 2);
  EXPECT_EQ(TwGetResolution(none.get()), -1);

  for (bool big : {false, true}) {
    TiffBuilder b(big);
    // The top bit in tag 293 checks that the options come back as a full unsigned 32-bit value.
    b.shortVal(317, 2).longVal(292, 5).longVal(293, 0x80000002u).shortVal(296, 3);
    ImgPtr img = openRaw(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(TwGetPredictor(img.get()), 2);
    EXPECT_EQ(TwGetT4Options(img.get()), 5u);
    EXPECT_EQ(TwGetT6Options(img.get()), 0x80000002u);
    EXPECT_EQ(TwGetResolutionUnit(img.get()), 3);
  }
  ImgPtr p3 = openRaw(TiffBuilder().shortVal(317, 3));
  ASSERT_TRUE(p3);
  // A stored predictor of 3 gives the same 1 as a missing tag, and no message.
  EXPECT_EQ(TwGetPredictor(p3.get()), 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(TagValue, Resolution) {
  struct Case {
    std::pair<uint32_t, uint32_t> x, y;
    double xr, yr;
  } cases[] = {
      {{72, 0}, {300, 1}, 1.0, 300.0},
      {{4294967295u, 1}, {150, 2}, 4294967295.0, 75.0},
  };
  for (const auto& c : cases) {
    TiffBuilder b;
    b.rationals(282, {c.x}).rationals(283, {c.y});
    ImgPtr img = openRaw(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(TwGetResolution(img.get()), 0);
    // Exact comparison works here because the expected results are whole numbers that a double
    // holds exactly, 4294967295 included.
    EXPECT_EQ(img->xResolution, c.xr);
    EXPECT_EQ(img->yResolution, c.yr);
  }
  // Only X: X is kept, the result is -1.
  ImgPtr onlyX = openRaw(TiffBuilder().rationals(282, {{96, 1}}));
  ASSERT_TRUE(onlyX);
  EXPECT_EQ(TwGetResolution(onlyX.get()), -1);
  EXPECT_EQ(onlyX->xResolution, 96.0);
  // A resolution stored as a whole number is that number; one without a
  // value is none.
  ImgPtr other = openRaw(TiffBuilder().shortVal(282, 200).longVal(283, 100));
  ASSERT_TRUE(other);
  EXPECT_EQ(TwGetResolution(other.get()), 0);
  EXPECT_EQ(other->xResolution, 200.0);
  EXPECT_EQ(other->yResolution, 100.0);
  ImgPtr empty = openRaw(TiffBuilder().rationals(282, {}).rationals(283, {{1, 1}}));
  ASSERT_TRUE(empty);
  // Y is valid here, but an X with a count of zero is enough to make the result -1.
  EXPECT_EQ(TwGetResolution(empty.get()), -1);
  // Covers the failing calls as well: TwGetResolution leaves no tag loaded, whether it returns 0
  // or -1.
  EXPECT_EQ(twTagImgCount, 0);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
