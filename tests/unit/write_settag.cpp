// The tag setters of a file being created: inline and out-of-line values,
// the NUL of texts, replacing entries, the ascending list, type errors and
// the image fields behind the image tags.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "write/tw_write.h"

using namespace twtest;

namespace {

// A handle of a new file in a temporary folder, closed (and so finished)
// when the test ends.
struct Created {
  // The destructor body runs before the members are destroyed, so the file is closed while dir
  // still exists.
  TempDir dir;
  TIFFIMG* img = nullptr;
  // ASSERT_NE cannot be used in a constructor, so a failed open only leaves img null and each test
  // checks it first.
  explicit Created(uint16_t flags = 0) { img = TwOpen((dir / "out.tif").c_str(), TW_MODE_CREATE | flags); }
  ~Created() { TwClose(img); }
};

// The list is circular and tagList is its head, not an entry: the walk starts at next and ends on
// reaching the head again. An empty list gives an empty vector.
std::vector<uint16_t> listTags(TIFFIMG* img) {
  std::vector<uint16_t> tags;
  for (TAGENTRY* e = img->tagList->next; e != img->tagList; e = e->next) tags.push_back(e->tag);
  return tags;
}

// The head's prev is the tail, the block queued last. A head that points to itself means that
// nothing is queued, reported as null so that the caller never reads the head as a block.
TAGDATA* lastBlock(TIFFIMG* img) {
  return img->tagDataList->prev == img->tagDataList ? nullptr : img->tagDataList->prev;
}

TEST(WriteSetTag, InlineRuleAndNulOfTexts) {
  const uint16_t shorts[3] = {8, 8, 8};
  const uint32_t longs[2] = {7, 9};
  const uint32_t rational[2] = {300, 1};
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // A value of up to four bytes sits in the entry itself, a longer one in a queued block. For
  // texts the decision falls after the NUL is added: "abc" becomes 4 bytes and stays inline,
  // "abcd" becomes 5 and does not. A count that already covers the NUL, as with "ab" and 3, is
  // kept.
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t count;
    const void* data;
    int16_t inlineFlag;
    uint32_t storedCount;
    // Inline values are packed with the first element lowest: bytes 1, 2, 3, 4 read as 0x04030201,
    // and two SHORTs of 8 as 0x00080008.
    uint32_t value;       // when inline
    uint32_t blockBytes;  // when out of line
  } cases[] = {
      {"one SHORT", TW_TYPE_SHORT, 1, shorts, 1, 1, 8, 0},
      {"two SHORTs", TW_TYPE_SHORT, 2, shorts, 1, 2, 8 | 8u << 16, 0},
      {"three SHORTs", TW_TYPE_SHORT, 3, shorts, 0, 3, 0, 6},
      {"one LONG", TW_TYPE_LONG, 1, longs, 1, 1, 7, 0},
      {"two LONGs", TW_TYPE_LONG, 2, longs, 0, 2, 0, 8},
      {"RATIONAL", TW_TYPE_RATIONAL, 1, rational, 0, 1, 0, 8},
      {"four BYTEs", TW_TYPE_BYTE, 4, bytes, 1, 4, 0x04030201, 0},
      {"five BYTEs", TW_TYPE_BYTE, 5, bytes, 0, 5, 0, 5},
      {"3-character text", TW_TYPE_ASCII, 3, "abc", 1, 4, 'a' | 'b' << 8 | 'c' << 16, 0},
      {"4-character text", TW_TYPE_ASCII, 4, "abcd", 0, 5, 0, 5},
      {"empty text", TW_TYPE_ASCII, 0, "", 1, 1, 0, 0},
      {"text with its NUL", TW_TYPE_ASCII, 3, "ab", 1, 3, 'a' | 'b' << 8, 0},
      {"14-character text", TW_TYPE_ASCII, 14, "RAWTOTAG v1.15", 0, 15, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Created f;
    ASSERT_NE(f.img, nullptr);
    // Taken before the call because it is both the offset the new block must get and the base for
    // the growth checked below.
    const uint32_t before = f.img->tagDataBytes;
    ASSERT_EQ(TwSetTag(f.img, 315, c.type, c.count, c.data), 0);
    TAGENTRY* e = TwFindTag(f.img, 315);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inlineFlag, c.inlineFlag);
    EXPECT_EQ(e->count, c.storedCount);
    if (c.inlineFlag) {
      EXPECT_EQ(e->value, c.value);
      EXPECT_EQ(f.img->tagDataBytes, before);
      EXPECT_EQ(lastBlock(f.img), nullptr);
    } else {
      // The entry holds an offset within the tag data, not a file position.
      EXPECT_EQ(e->value, before);  // relative position of the block
      // An odd block is followed by a pad byte: the next starts on a word
      // boundary.
      EXPECT_EQ(f.img->tagDataBytes, before + c.blockBytes + (c.blockBytes & 1u));
      // The size must include the pad byte too: the 15-byte text moves both counters on by 16.
      EXPECT_EQ(f.img->tagDataSize, f.img->tagDataBytes);
      TAGDATA* d = lastBlock(f.img);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->tag, 315);
      EXPECT_EQ(d->count, c.storedCount);
      // For a text only the caller's characters are compared here. The stored block is one byte
      // longer, and that added NUL is checked on its own at index count.
      const uint32_t given = c.type == TW_TYPE_ASCII ? c.count : c.blockBytes;
      EXPECT_EQ(std::memcmp(d->data, c.data, given), 0);
      if (c.type == TW_TYPE_ASCII) {
        EXPECT_EQ(static_cast<uint8_t*>(d->data)[c.count], 0);
      }
    }
  }
}

TEST(WriteSetTag, ReplacingKeepsOneEntryAndOrderIsAscending) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  const uint16_t a = 5, b = 32773;
  // The tags are set out of order on purpose, so the ascending list below can only come from
  // sorted insertion, not from the order of the calls.
  ASSERT_EQ(TwSetTag(f.img, 305, TW_TYPE_ASCII, 2, "ab"), 0);
  ASSERT_EQ(TwSetTag(f.img, 256, TW_TYPE_SHORT, 1, &a), 0);
  ASSERT_EQ(TwSetTag(f.img, 33432, TW_TYPE_ASCII, 1, "c"), 0);
  ASSERT_EQ(TwSetTag(f.img, 254, TW_TYPE_SHORT, 1, &a), 0);
  EXPECT_EQ(listTags(f.img), (std::vector<uint16_t>{254, 256, 305, 33432}));
  EXPECT_EQ(f.img->entryCount, 4);

  // 32773 does not fit a signed 16-bit integer. A sign-extending copy into the 32-bit value would
  // give 0xFFFF8005 and fail the check below.
  ASSERT_EQ(TwSetTag(f.img, 256, TW_TYPE_SHORT, 1, &b), 0);
  EXPECT_EQ(listTags(f.img), (std::vector<uint16_t>{254, 256, 305, 33432}));
  EXPECT_EQ(f.img->entryCount, 4);
  EXPECT_EQ(TwFindTag(f.img, 256)->value, 32773u);

  // Re-setting an out-of-line value queues a new block; the entry points at it.
  const uint16_t three[3] = {1, 2, 3};
  // All values so far were inline, so the first block starts at 0 and takes 6 bytes. The second
  // starts at 6 and brings the total to 12, which shows that the replaced block keeps its space.
  ASSERT_EQ(TwSetTag(f.img, 258, TW_TYPE_SHORT, 3, three), 0);
  ASSERT_EQ(TwSetTag(f.img, 258, TW_TYPE_SHORT, 3, three), 0);
  EXPECT_EQ(TwFindTag(f.img, 258)->value, 6u);
  EXPECT_EQ(f.img->tagDataBytes, 12u);
}

TEST(WriteSetTag, RefusedTypesReportBothMessages) {
  struct Case {
    uint16_t type;
    uint32_t count;
  } cases[] = {{TW_TYPE_SLONG, 1}, {TW_TYPE_SLONG, 3}, {TW_TYPE_SSHORT, 1}, {0, 1}, {13, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Created f;
    ASSERT_NE(f.img, nullptr);
    // Three elements, enough for the largest count in the table.
    const uint32_t data[3] = {1, 2, 3};
    MessageRecorder rec;
    EXPECT_EQ(TwSetTag(f.img, 0x131, c.type, c.count, data), -1);
    EXPECT_EQ(twIoError, -1);
    char detail[64];
    // The tag is printed in hex, hence 131 for 0x131. The type is hex as well, padded with blanks
    // to four places: type 13 gives "   d".
    std::snprintf(detail, sizeof detail, "TAG-ID 131 data type is %4x\n", c.type);
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_TYPE), detail}));
    // A refusal must leave no trace: no entry, no count and no queued bytes.
    EXPECT_EQ(TwFindTag(f.img, 0x131), nullptr);
    EXPECT_EQ(f.img->entryCount, 0);
    EXPECT_EQ(f.img->tagDataBytes, 0u);
  }
}

TEST(WriteSetTag, RefusedValueLeavesAnExistingEntryAsItWas) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  const uint16_t v = 42;
  ASSERT_EQ(TwSetTag(f.img, 300, TW_TYPE_SHORT, 1, &v), 0);
  MessageRecorder rec;
  const int32_t s = -1;
  // The type has to be checked before the existing entry is touched, otherwise its type, count or
  // value would already be overwritten when the call fails.
  EXPECT_EQ(TwSetTag(f.img, 300, TW_TYPE_SLONG, 1, &s), -1);
  TAGENTRY* e = TwFindTag(f.img, 300);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, TW_TYPE_SHORT);
  EXPECT_EQ(e->count, 1u);
  EXPECT_EQ(e->value, 42u);
  // The error flag is global and outlives the test, so it is cleared for those that run after it.
  twIoError = 0;
}

TEST(WriteSetTag, CompressionBounds) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_G8, 4, 4), 0);
  MessageRecorder rec;
  // Values just outside the range 1 to 32773 are refused without a message, and the compression in
  // force stays as it was.
  EXPECT_EQ(TwSetCompression(f.img, 0), -1);
  EXPECT_EQ(TwSetCompression(f.img, 32774), -1);
  EXPECT_EQ(f.img->compression, 1);
  EXPECT_TRUE(rec.messages().empty());
  // Success is a positive result here, unlike the 0 that TwSetTag returns.
  EXPECT_GT(TwSetCompression(f.img, 32773), 0);
  EXPECT_EQ(TwFindTag(f.img, 259)->value, 32773u);
}

TEST(WriteSetTag, ImageClassSetsTheImageTags) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_S, 100, 10), 0);
  EXPECT_EQ(f.img->samplesPerPixel, 4);
  EXPECT_EQ(f.img->tiffClass, TW_CLASS_S);
  EXPECT_EQ(TwFindTag(f.img, 262)->value, 5u);
  EXPECT_EQ(TwFindTag(f.img, 277)->value, 4u);
  // 100 pixels of 4 one-byte samples make 400 bytes a row, times 10 rows.
  EXPECT_EQ(TwFindTag(f.img, 279)->value, 4000u);
  EXPECT_EQ(TwFindTag(f.img, 278)->value, 10u);
  EXPECT_EQ(f.img->stripsPerImage, 1);
  EXPECT_EQ(f.img->stripInfo->singleStrip, 1);
  // Four SHORTs take 8 bytes, too many for the entry, so the depths have to be looked up in the
  // queued blocks.
  TAGENTRY* bits = TwFindTag(f.img, 258);
  ASSERT_EQ(bits->inlineFlag, 0);
  EXPECT_EQ(bits->count, 4u);
  // The block is searched by tag because the resolution values are queued as well, so the last
  // block need not be this one.
  TAGDATA* d = nullptr;
  for (TAGDATA* p = f.img->tagDataList->next; p != f.img->tagDataList; p = p->next)
    if (p->tag == 258) d = p;
  ASSERT_NE(d, nullptr);
  const uint16_t eights[4] = {8, 8, 8, 8};
  EXPECT_EQ(std::memcmp(d->data, eights, 8), 0);
  // The list holds the image tags in ascending order and no colour map.
  EXPECT_EQ(listTags(f.img), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 266, 277, 278, 279, 282, 283,
                                                    284, 296}));

  EXPECT_EQ(TwSetImageClass(f.img, 14, 100, 10), -1);
  EXPECT_EQ(TwSetImageClass(f.img, 0, 100, 10), -1);
}

TEST(WriteSetTag, BytesPerRowBehindStripByteCounts) {
  // Rows are rounded up to whole bytes: 1001 one-bit pixels need 126. The last case has 80000
  // bytes a row, and the expected 14464 is that number modulo 65536.
  struct Case {
    uint16_t bits, width;
    uint32_t rowBytes;
  } cases[] = {{1, 1000, 125}, {1, 1001, 126}, {2, 5, 2}, {4, 5, 3}, {8, 5, 5}, {16, 5, 10}, {16, 40000, 14464}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Created f;
    ASSERT_NE(f.img, nullptr);
    // The size fields are filled in directly and must be set before the layout call, which derives
    // the strip size from them.
    f.img->imageWidth = c.width;
    f.img->imageLength = 3;
    ASSERT_GT(TwSetSampleLayout(f.img, c.bits, 1, 1), 0);
    EXPECT_EQ(f.img->stripByteCount, 3 * c.rowBytes);
  }
  Created f;
  ASSERT_NE(f.img, nullptr);
  MessageRecorder rec;
  EXPECT_EQ(TwSetSampleLayout(f.img, 3, 1, 1), -1);
  EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_BITS)}));
}

TEST(WriteSetTag, ResolutionByByteOrder) {
  // Both orders drop the fraction, so 300.5 counts as 300. With TW_MOTOROLA the number is then
  // scaled by 10000 over the same denominator, unless the product exceeds 32 bits: 1000000 times
  // 10000 does, so it is stored over 1.
  struct Case {
    uint16_t flags;
    double x;
    uint32_t num, den;
  } cases[] = {
      {0, 0.0, 1, 1},                       // never set: the default
      {TW_MOTOROLA, 0.0, 10000, 10000},
      {0, 300.5, 300, 1},
      {TW_MOTOROLA, 300.5, 3000000, 10000},
      {TW_MOTOROLA, 1000000.0, 1000000, 1},  // too large for the scale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    Created f(c.flags);
    ASSERT_NE(f.img, nullptr);
    ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_G8, 8, 8), 0);
    if (c.x != 0.0) {
      ASSERT_EQ(TwSetResolution(f.img, c.x, c.x, 2), 0);
    }
    for (uint16_t tag : {282, 283}) {
      TAGENTRY* e = TwFindTag(f.img, tag);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->type, TW_TYPE_RATIONAL);
      TAGDATA* d = nullptr;
      // No break on a match: the image class has already queued a block for this tag and
      // TwSetResolution adds another, so the last match is the one in force.
      for (TAGDATA* p = f.img->tagDataList->next; p != f.img->tagDataList; p = p->next)
        if (p->tag == tag) d = p;  // the newest block of the tag
      ASSERT_NE(d, nullptr);
      const uint32_t* v = static_cast<const uint32_t*>(d->data);
      EXPECT_EQ(v[0], c.num);
      EXPECT_EQ(v[1], c.den);
    }
    // The unit is the third argument of TwSetResolution, or 1 when only the class defaults apply.
    EXPECT_EQ(TwFindTag(f.img, 296)->value, c.x != 0.0 ? 2u : 1u);
  }
}

TEST(WriteSetTag, TextTagsAndDateTime) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_B, 8, 8), 0);
  EXPECT_EQ(TwSetArtist(f.img, "abc"), 0);
  EXPECT_EQ(TwSetHostComputer(f.img, "MS-DOS"), 0);
  // With a null text the setter makes up the date itself, so only its length and form can be
  // checked.
  EXPECT_EQ(TwSetDateTime(f.img, nullptr), 0);
  EXPECT_EQ(TwFindTag(f.img, 315)->count, 4u);
  EXPECT_EQ(TwFindTag(f.img, 316)->count, 7u);
  TAGENTRY* dt = TwFindTag(f.img, 306);
  // The form has 19 characters, plus the NUL. That is too long for the entry, and as the date was
  // set last its block is the tail of the list.
  ASSERT_EQ(dt->count, 20u);
  const TAGDATA* d = lastBlock(f.img);
  ASSERT_EQ(d->tag, 306);
  std::string text(static_cast<const char*>(d->data));
  // TIFF's own form, which validators insist on.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << text;
}

// Strip counts are not cut to 16 bits on the way: an image of more than
// 32768 rows used to count no strip and was written without its pixels.
TEST(WriteSetTag, StripCountOfTallImages) {
  // The count is rounded up: 65535 rows in strips of 1000 make 65 full strips and one of 535 rows,
  // so 66.
  struct Case {
    uint16_t length;
    uint32_t rowsPerStrip;  // 0: the whole image
    uint16_t strips;
  } cases[] = {
      {32768, 0, 1}, {32769, 0, 1}, {40000, 0, 1}, {65535, 0, 1},
      {65535, 1000, 66}, {40000, 40000, 1}, {65535, 1, 65535}, {65535, 65535, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " rows, " << c.rowsPerStrip);
    Created f;
    ASSERT_NE(f.img, nullptr);
    // Set before the image class, which works out the strip count from it.
    f.img->rowsPerStrip = c.rowsPerStrip;
    ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_G8, 3, c.length), 0);
    EXPECT_EQ(f.img->stripsPerImage, c.strips);
    EXPECT_EQ(f.img->stripInfo->singleStrip, c.strips == 1 ? 1 : 0);
    EXPECT_EQ(TwFindTag(f.img, 279)->value, 3u * c.length);
  }
}

TEST(WriteSetTag, ImageWithoutRowsYetHasNoStrip) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  EXPECT_GE(TwSetCompression(f.img, 1), 0);  // width and length still 0
  EXPECT_EQ(f.img->stripsPerImage, 0);
  // Once the size is known, an unset rowsPerStrip becomes the whole length, which gives one strip.
  EXPECT_GE(TwSetImageSize(f.img, 10, 20), 0);
  EXPECT_EQ(f.img->rowsPerStrip, 20u);
  EXPECT_EQ(f.img->stripsPerImage, 1);
}

}  // namespace

namespace {

TEST(WriteSetTag, PaletteTablesFollowTheImage) {
  Created f;
  ASSERT_NE(f.img, nullptr);
  ASSERT_EQ(TwSetImageClass(f.img, TW_CLASS_P8, 4, 4), 0);
  ASSERT_NE(TwFindTag(f.img, 320), nullptr);
  // Three colours for each of the 256 values of an 8-bit pixel. At 1 bit this falls to 3 times 2.
  EXPECT_EQ(TwFindTag(f.img, 320)->count, 768u);
  EXPECT_EQ(f.img->clutEntries, 256);
  // Entries are red, green, blue triples, so entry 1 starts at pal[3]. The call takes no length:
  // the array must hold three bytes for each of the clutEntries, here exactly 6.
  const uint8_t pal[6] = {1, 2, 3, 4, 5, 6};
  // A marker that must be gone once the depth changes; a table merely reused would still show 99.
  f.img->clutRed[0] = 99;
  // A new depth gets new, empty tables and a new count.
  ASSERT_GT(TwSetSampleLayout(f.img, 1, 1, 1), 0);
  EXPECT_EQ(TwFindTag(f.img, 320)->count, 6u);
  EXPECT_EQ(f.img->clutEntries, 2);
  EXPECT_EQ(f.img->clutRed[0], 0);
  ASSERT_EQ(TwSetColorMap(f.img, pal), 0);
  EXPECT_EQ(f.img->clutRed[1], 4);
  EXPECT_EQ(f.img->clutBlue[1], 6);

  MessageRecorder rec;
  EXPECT_GT(TwSetSampleLayout(f.img, 16, 1, 1), 0);  // the refresh itself goes on
  EXPECT_EQ(rec.messages(), (std::vector<std::string>{sjis(TW_E_CLUT_RULES)}));
  ASSERT_GT(TwSetSampleLayout(f.img, 8, 1, 1), 0);

  // Not a palette image: no map, and the palette is refused untouched.
  Created rgb;
  ASSERT_EQ(TwSetImageClass(rgb.img, TW_CLASS_R, 4, 4), 0);
  // An RGB image still has a red table that can be read, though it gets no tag 320.
  const uint16_t before = rgb.img->clutRed[7];
  EXPECT_EQ(TwSetColorMap(rgb.img, pal), -1);
  EXPECT_EQ(rgb.img->clutRed[7], before);
  EXPECT_EQ(TwFindTag(rgb.img, 320), nullptr);
}

}  // namespace
