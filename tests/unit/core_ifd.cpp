// Directory reading: absorption of the layout tags, inline values, the
// raw reader's refusals, truncated files and IFD chains.
#include "core_fixtures.h"

namespace {

using namespace twtest;

class Ifd : public CoreTest {};

TAGENTRY* entry(TIFFIMG* img, uint16_t tag) { return TwFindTag(img, tag); }

TEST_F(Ifd, AbsorbsTheLayoutOfASingleStripImage) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffBuilder b = simpleImage(300, 20, 8, 1, 1, Bytes(6000, 7), big);
    b.shortVal(266, 2).shortVal(284, 1).shortVal(280, 3).shortVal(281, 200);
    ImgPtr img = openBuilt(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(TwReadIfd(img.get(), 1), 17);
    EXPECT_EQ(img->entryCount, 17);
    EXPECT_EQ(img->ifdCount, 1);
    EXPECT_EQ(img->imageWidth, 300);
    EXPECT_EQ(img->imageLength, 20);
    EXPECT_EQ(img->bitsPerSample, 8);
    EXPECT_EQ(img->samplesPerPixel, 1);
    EXPECT_EQ(img->compression, 1);
    EXPECT_EQ(img->photometric, 1);
    EXPECT_EQ(img->stripOffset, b.blobOffset(0));
    EXPECT_EQ(img->stripByteCount, 6000u);
    EXPECT_EQ(img->rowsPerStrip, 20u);
    EXPECT_EQ(img->fillOrder, 2);
    EXPECT_EQ(img->planarConfig, 1);
    EXPECT_EQ(img->minSampleValue, 3);
    EXPECT_EQ(img->maxSampleValue, 200);
    // Only what is not layout stays, in file order.
    EXPECT_EQ(listedTags(img.get()), (std::vector<uint16_t>{254, 282, 283, 296}));
    EXPECT_EQ(twIoError, 0);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ifd, ArraysStayListedAndOffsetsIncludeThePrefix) {
  TiffBuilder b;
  int s0 = b.blob(Bytes(10, 1));
  int s1 = b.blob(Bytes(10, 2));
  b.shortVal(256, 10).shortVal(257, 2);
  b.shorts(258, {8, 8, 8});
  b.stripOffsets({s0, s1});
  b.shorts(277, {3, 3});  // not inline? two SHORTs are inline
  b.longs(279, {10, 10});
  b.shorts(280, {0, 0, 0});
  b.shorts(281, {255, 255, 255});
  b.shorts(320, std::vector<uint32_t>(768, 0));
  b.prefix(Bytes(128, 0));
  ImgPtr img = openBuilt(b);
  ASSERT_TRUE(img);
  ASSERT_EQ(TwReadIfd(img.get(), 1), 9);
  EXPECT_EQ(img->bitsPerSample, 0);
  EXPECT_EQ(img->samplesPerPixel, 3);  // count 2 is inline: first value
  EXPECT_EQ(img->stripByteCount, 0u);
  EXPECT_EQ(img->minSampleValue, 0);
  EXPECT_EQ(img->maxSampleValue, 0);
  EXPECT_EQ(listedTags(img.get()), (std::vector<uint16_t>{258, 273, 279, 280, 281, 320}));
  TAGENTRY* so = entry(img.get(), 273);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->inlineFlag, 0);
  EXPECT_EQ(img->stripOffset, so->value);
  EXPECT_EQ(img->colorMapOffset, entry(img.get(), 320)->value);
  // Offsets are positions in the file: the values lie where they say.
  TAGIMG* t = TwLoadTag(img.get(), 273);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->values[0] + 128, b.blobOffset(s0));
  EXPECT_EQ(t->values[1] + 128, b.blobOffset(s1));
  TwFreeTag(t);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ifd, InlineValuesAreDecodedInTheFileOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffBuilder b(big);
    b.shorts(700, {1, 2});
    b.shorts(701, {9});
    b.bytes(702, {0x11, 0x22, 0x33});
    b.longs(703, {0x01020304});
    b.longs(704, {0x40490FDB}, TW_TYPE_FLOAT);
    b.shorts(705, {1, 2, 3});  // count 3: at an offset
    b.raw(706, TW_TYPE_SHORT, 0, 0x11223344);
    b.longs(256, {0x12345});   // ImageWidth as LONG beyond 16 bits: not cut
    ImgPtr img = openBuilt(b);
    ASSERT_TRUE(img);
    ASSERT_EQ(TwReadIfd(img.get(), 1), 8);
    TIFFIMG* p = img.get();
    EXPECT_EQ(entry(p, 700)->value, 0x00020001u);
    EXPECT_EQ(entry(p, 701)->value & 0xFFFF, 9u);
    EXPECT_EQ(entry(p, 702)->value & 0xFFFFFF, 0x332211u);
    EXPECT_EQ(entry(p, 703)->value, 0x01020304u);
    EXPECT_EQ(entry(p, 704)->value, 0x40490FDBu);
    EXPECT_EQ(entry(p, 705)->inlineFlag, 0);
    EXPECT_EQ(entry(p, 706)->inlineFlag, 1);  // count 0: the field as a number
    EXPECT_EQ(entry(p, 706)->value, 0x11223344u);
    // Listed, not absorbed, so that class detection refuses the image.
    EXPECT_EQ(p->imageWidth, 0);
    ASSERT_NE(entry(p, 256), nullptr);
    EXPECT_EQ(entry(p, 256)->value, 0x12345u);
    for (uint16_t tag : {700, 701, 702, 703, 704}) EXPECT_EQ(entry(p, tag)->inlineFlag, 1) << tag;
  }
}

TEST_F(Ifd, InlineRuleCountsModulo2To32) {
  struct Case {
    uint16_t type;
    uint32_t count;
    int16_t inlineFlag;
  } cases[] = {
      {TW_TYPE_BYTE, 4, 1},           {TW_TYPE_BYTE, 5, 0},          {TW_TYPE_SHORT, 2, 1},
      {TW_TYPE_SHORT, 3, 0},          {TW_TYPE_SHORT, 0x80000001u, 1}, {TW_TYPE_LONG, 1, 1},
      {TW_TYPE_LONG, 2, 0},           {TW_TYPE_LONG, 0x40000001u, 1}, {TW_TYPE_RATIONAL, 1, 0},
      {TW_TYPE_DOUBLE, 0x20000000u, 0}, {TW_TYPE_SSHORT, 3, 0},       {TW_TYPE_UNDEFINED, 4, 1},
  };
  TiffBuilder b;
  uint16_t tag = 1000;
  for (const auto& c : cases) b.raw(tag++, c.type, c.count, 0x100);
  ImgPtr img = openBuilt(b);
  ASSERT_TRUE(img);
  ASSERT_EQ(TwReadIfdRaw(img.get(), 1), 12) << (messages().empty() ? "" : messages()[0]);
  tag = 1000;
  for (const auto& c : cases) {
    TAGENTRY* e = entry(img.get(), tag++);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inlineFlag, c.inlineFlag) << c.type << " x " << c.count;
  }
}

TEST_F(Ifd, UnknownTypesAreSkippedByTheDecodingReaderAndListedByTheRawOne) {
  const std::string typeMsg = "TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません";
  struct Case {
    const char* what;
    uint16_t tag, type;
    uint32_t count;
    std::vector<std::string> rawMessages;  // empty: listed without values
  } cases[] = {
      {"type 13", 0x100, 13, 1, {}},
      {"type 16", 0x8769, 16, 2, {}},
      {"type 0 count 1", 0x123, 0, 1, {}},
      {"inline SSHORT", 0x2A, TW_TYPE_SSHORT, 1, {typeMsg, "ID 02a data type is    8\n"}},
      {"inline SLONG", 0x12C, TW_TYPE_SLONG, 1, {typeMsg, "ID 12c data type is    9\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b;
    b.shortVal(257, 5);
    b.raw(c.tag, c.type, c.count, 0x7);
    b.shortVal(259, 32773);
    b.shortVal(5000, 1);

    rec.clear();
    ImgPtr img = openBuilt(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(TwReadIfd(img.get(), 1), 4);
    EXPECT_EQ(img->imageLength, 5);
    EXPECT_EQ(img->compression, 32773);  // read on past the entry
    EXPECT_EQ(listedTags(img.get()), std::vector<uint16_t>{5000});
    EXPECT_TRUE(messages().empty());

    img = openBuilt(b);
    ASSERT_TRUE(img);
    if (c.rawMessages.empty()) {
      EXPECT_EQ(TwReadIfdRaw(img.get(), 1), 4);
      EXPECT_TRUE(messages().empty());
      EXPECT_EQ(listedTags(img.get()), (std::vector<uint16_t>{257, c.tag, 259, 5000}));
      TAGENTRY* e = entry(img.get(), c.tag);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->inlineFlag, 0);  // no values to read
      EXPECT_EQ(TwLoadTag(img.get(), c.tag), nullptr);
    } else {
      EXPECT_EQ(TwReadIfdRaw(img.get(), 1), -1);
      EXPECT_EQ(messages(), c.rawMessages);
      EXPECT_EQ(listedTags(img.get()), std::vector<uint16_t>{257});  // what came before stays
    }
  }
}

TEST_F(Ifd, EmptyEntriesAndSignedTypes) {
  TiffBuilder b;
  b.raw(0, 0, 0, 0xDEADBEEF);
  b.shorts(5001, {1, 2, 3}, TW_TYPE_SSHORT);  // SSHORT at an offset is listed
  ImgPtr img = openBuilt(b);
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), 2);
  EXPECT_EQ(listedTags(img.get()), std::vector<uint16_t>{5001});
  TwClearTagList(img.get());
  EXPECT_EQ(TwReadIfdRaw(img.get(), 1), 2);
  EXPECT_EQ(listedTags(img.get()), (std::vector<uint16_t>{0, 5001}));
  TAGENTRY* e = img->tagList->next;
  EXPECT_EQ(e->type, 0);
  EXPECT_EQ(e->inlineFlag, 1);
  EXPECT_EQ(e->value, 0xDEADBEEFu);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ifd, CountZeroAndNegativeCounts) {
  TiffBuilder b;
  b.nextIfd(0x400);
  ImgPtr img = openBuilt(b);
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), 0);
  EXPECT_TRUE(listedTags(img.get()).empty());
  EXPECT_EQ(img->nextIfdOffset, 0x400u);

  Bytes neg = {'I', 'I', 42, 0, 8, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0};
  img = openBytes(neg);
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), 0);  // 0x8000 entries reads as none
  EXPECT_EQ(img->nextIfdOffset, 0u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ifd, TruncatedFiles) {
  TiffBuilder b;
  b.shortVal(256, 4).shortVal(257, 4).shortVal(5000, 1);
  Bytes whole = b.build();

  // Cut right after the last entry: the link is lost, the directory is read.
  Bytes noLink(whole.begin(), whole.end() - 4);
  for (bool raw : {false, true}) {
    ImgPtr img = openBytes(noLink);
    ASSERT_TRUE(img);
    EXPECT_EQ(raw ? TwReadIfdRaw(img.get(), 1) : TwReadIfd(img.get(), 1), 3);
    EXPECT_EQ(img->nextIfdOffset, 0u);
    EXPECT_EQ(twIoError, raw ? 1 : 0);
  }
  EXPECT_TRUE(messages().empty());

  // Cut inside the second entry.
  Bytes cut(whole.begin(), whole.end() - 4 - 12 - 5);
  ImgPtr img = openBytes(cut);
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), -1);
  EXPECT_EQ(twIoError, -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"Tag ID が読み込めません"});

  // The first IFD lies beyond the end of the file.
  rec.clear();
  img = openBytes({'I', 'I', 42, 0, 0x00, 0x10, 0, 0});
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"IFDの構造が誤っています"});
}

// A directory longer than one read of the reader's block: every entry and
// the link arrive, and a cut anywhere in it fails or loses the link as a
// cut in a short directory does.
TEST_F(Ifd, ADirectoryOfManyBlocks) {
  TiffBuilder b;
  b.shortVal(256, 4).shortVal(257, 4);
  for (uint16_t t = 0; t < 700; ++t) b.shortVal(static_cast<uint16_t>(5000 + t), t);
  b.nextIfd(0x1234).ifdAtHead(true).blob(Bytes(100, 7));  // data after the directory
  const Bytes whole = b.build();
  const size_t end = b.ifdOffset() + 2 + 12 * 702 + 4;  // the directory's end
  for (size_t cut : {size_t{0}, size_t{2}, size_t{4}, size_t{5}, size_t{16}, end - 4096, end - 4090, end / 2,
                     end - 12 * 700}) {
    SCOPED_TRACE(cut);
    rec.clear();
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut ? end - cut : whole.size()));
    ImgPtr img = openBytes(part);
    ASSERT_TRUE(img);
    const int16_t got = TwReadIfd(img.get(), 1);
    if (cut == 0) {
      EXPECT_EQ(got, 702);
      EXPECT_EQ(listedTags(img.get()).size(), 700u);
      EXPECT_EQ(img->nextIfdOffset, 0x1234u);
      EXPECT_EQ(pf_tell(img->fd), static_cast<int64_t>(end));  // not a byte of the data read
    } else if (cut <= 4) {
      EXPECT_EQ(got, 702);
      EXPECT_EQ(img->nextIfdOffset, 0u);
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(messages(), std::vector<std::string>{"Tag ID が読み込めません"});
    }
  }
}

TEST_F(Ifd, AnEarlierFailureDoesNotSpoilTheNextRead) {
  ImgPtr img = openBuilt(simpleImage(2, 2, 8, 1, 1, Bytes(4, 0)));
  ASSERT_TRUE(img);
  twIoError = -1;  // left by some failed operation
  EXPECT_EQ(TwReadIfd(img.get(), 1), 13);
  EXPECT_TRUE(messages().empty());
}

// A file of two directories: the first one built, the second appended.
Bytes twoIfds(bool loopBack) {
  TiffBuilder first;
  first.shortVal(256, 11).shortVal(5000, 1);
  uint32_t second = static_cast<uint32_t>(first.build().size());
  first.nextIfd(second);
  Bytes out = first.build();
  uint32_t firstPos = first.ifdOffset();
  TiffBuilder w;  // for the numbers
  w.put16(out, 2);
  for (uint16_t tag : {256, 257}) {
    w.put16(out, tag);
    w.put16(out, 3);
    w.put32(out, 1);
    w.put16(out, tag == 256 ? 22 : 33);
    w.put16(out, 0);
  }
  w.put32(out, loopBack ? firstPos : 0);
  return out;
}

TEST_F(Ifd, FollowsTheChainAndStopsAtALoop) {
  ImgPtr img = openBytes(twoIfds(false));
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 2), 2);
  EXPECT_EQ(img->ifdCount, 2);
  EXPECT_EQ(img->imageWidth, 22);
  EXPECT_EQ(img->imageLength, 33);
  EXPECT_TRUE(listedTags(img.get()).empty());  // the first directory's list was cleared
  EXPECT_EQ(img->nextIfdOffset, 0u);

  img = openBytes(twoIfds(true));
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 1), 2);
  uint32_t second = img->nextIfdOffset;
  EXPECT_NE(second, 0u);
  EXPECT_EQ(TwNextIfd(img.get()), second);
  EXPECT_EQ(img->ifdOffset, second);
  // A chain that links back ends where it loops, however many are asked.
  img = openBytes(twoIfds(true));
  ASSERT_TRUE(img);
  EXPECT_EQ(TwReadIfd(img.get(), 30000), 2);
  EXPECT_EQ(img->ifdCount, 2);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
