// tagaudit dump: the entry table, the values stored at an offset and the
// palette, in every layout, and the broken files it must survive.
#include <gtest/gtest.h>

#include <cstring>

#include "tagaudit_fixtures.h"

using namespace twtest;

namespace {

// Builds small TIFF files in a temporary folder, runs tagaudit on them and compares its output,
// error text and exit status with exact strings. allTypes makes the main fixture, and two long
// constants hold its expected table and value dump; the palette text is computed by paletteLines.
// The palette tests take the level 0 run of the same file as the expected table, so they check
// only what level 2 adds. A value that cannot be read costs a line on stderr and leaves status 0,
// while an unreadable directory gives status 2 and no output. This constant must stay above
// kAllTypesTable, which uses it during start-up.
const std::string kSep = "-------+-------------------------------------------------------------------\n";

// The five fixed spaces suit a two-digit count, which every caller passes; another width would
// need its own padding. Tests also use the length of this text to find where the first table row
// begins.
std::string head(int n) {
  return " 1 IFD |     " + std::to_string(n) + " TAG(s) exist.\n" + kSep +
         "Tag No.|  ID  Type  Size  Offset   Data(s)    Tag Name  \n" + kSep;
}

// Copies the bit pattern, so that a FLOAT can go through longs() and be stored in the byte order
// of the file like any other 32-bit value.
uint32_t floatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  return v;
}

// Every data type, with values in the entry and at an offset.
TiffBuilder allTypes(bool big) {
  // The tags are added in ascending order because this fixture is built without sorted(); a new
  // entry belongs at its numeric place, and the row numbers, the head count of 23 and both
  // expected texts must follow.
  TiffBuilder b(big);
  Bytes seq(20);
  for (int i = 0; i < 20; ++i) seq[i] = static_cast<uint8_t>(i);
  b.longVal(254, 0);
  b.shortVal(256, 640);
  b.shorts(258, {8, 8, 8});
  b.ascii(270, "ab");
  b.rationals(282, {{300, 1}});
  // Twenty characters and the closing NUL give the count of 21. "abc" with its NUL fills the four
  // bytes of the entry exactly and so still counts as stored in the entry.
  b.ascii(305, "TAGWORK dump fixture");
  b.ascii(33432, "abc");
  b.bytes(40000, {1, 2, 3});
  b.bytes(40001, seq);
  // The last argument replaces the default data type: 6, 7, 8, 9, 10, 11 and 12 are SBYTE,
  // UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT and DOUBLE.
  b.bytes(40002, {0xFF, 0x80, 0x7F, 0x01}, 6);
  b.bytes(40003, {0xAA}, 7);
  b.shorts(40004, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  b.longs(40005, {1, 2, 3, 4, 5, 6});
  b.shorts(40006, {1, 2, 3}, 8);
  b.longs(40007, {1, 2}, 9);
  b.rationals(40008, {{1, 3}}, 10);
  b.longs(40009, {floatBits(3.14159f)}, 11);
  // A DOUBLE takes eight bytes, as a rational does, so a pair of zeros serves as its storage; the
  // value is never printed.
  b.rationals(40010, {{0, 0}}, 12);
  b.longs(40011, {floatBits(-1234.5f)}, 11);
  b.longVal(40012, 4000000000u);
  b.rationals(40013, {{1, 2}, {3, 4}});
  b.shortVal(40014, 65535);
  b.raw(40015, 0, 0, 0);
  return b;
}

// The Yes/No column tells whether the values lie at an offset, which happens once they need more
// than four bytes: three SHORTs take six, so BitsPerSample says Yes and its data column stays
// blank. No offset is printed as a number, which is why one table serves every layout.
const std::string kAllTypesTable =
    head(23) +
    "     0 |   FE   4      1   No    0            NewSubfileType\n"
    "     1 |  100   3      1   No    640, 0       ImageWidth\n"
    "     2 |  102   3      3   Yes                BitsPerSample\n"
    "     3 |  10E   2      3   No      ab         ImageDescription\n"
    "     4 |  11A   5      1   Yes                XResolution\n"
    "     5 |  131   2     21   Yes                Software\n"
    "     6 | 8298   2      4   No     abc         Copyright\n"
    "     7 | 9C40   1      3   No    01 02 03 00  Private\n"
    "     8 | 9C41   1     20   Yes                Private\n"
    "     9 | 9C42   6      4   No    ff 80 7f 01  Private\n"
    "    10 | 9C43   7      1   No    aa 00 00 00  Private\n"
    "    11 | 9C44   3      9   Yes                Private\n"
    "    12 | 9C45   4      6   Yes                Private\n"
    "    13 | 9C46   8      3   Yes                Private\n"
    "    14 | 9C47   9      2   Yes                Private\n"
    "    15 | 9C48   10      1   Yes                Private\n"
    "    16 | 9C49   11      1   No            3.14 Private\n"
    "    17 | 9C4A   12      1   Yes                Private\n"
    "    18 | 9C4B   11      1   No        -1234.50 Private\n"
    "    19 | 9C4C   4      1   No    4000000000   Private\n"
    "    20 | 9C4D   5      2   Yes                Private\n"
    "    21 | 9C4E   3      1   No    65535, 0     Private\n"
    "    22 | 9C4F   0      0   No    Unknown      Private\n" +
    kSep;

// Only entries marked Yes appear here. A line holds 16 bytes, 8 SHORTs or 5 LONGs, and the fixture
// goes past each limit: 20 bytes break into 16 and 4, nine SHORTs into 8 and 1, six LONGs into 5
// and 1. Each rational is followed by a newline and the indent, hence the trailing blanks.
const std::string kAllTypesOffsetDump =
    "\n                    << OffsetTag Dump >>\n"
    "Tag  102: BitsPerSample \nData(s) : 0008 0008 0008 \n"
    "Tag  11a: XResolution \nData(s) : 300 / 1\n          \n"
    "Tag  131: Software \nData(s) : TAGWORK dump fixture\n\n"
    "Tag 9c41: Private \nData(s) : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n          10 11 12 13 \n"
    "Tag 9c44: Private \nData(s) : 0001 0002 0003 0004 0005 0006 0007 0008 \n          0009 \n"
    "Tag 9c45: Private \nData(s) : 00000001 00000002 00000003 00000004 00000005 \n          00000006 \n"
    "Tag 9c4d: Private \nData(s) : 1 / 2\n          3 / 4\n          \n";

TEST(TagauditDump, EveryTypeInEveryLayoutAtLevelsZeroAndOne) {
  struct Layout {
    const char* name;
    bool big, head, prefix;
  };
  const Layout layouts[] = {
      {"II tail", false, false, false},
      {"MM tail", true, false, false},
      {"II head after a 128-byte prefix", false, true, true},
      {"MM head after a 128-byte prefix", true, true, true},
  };
  const std::string unsupported = libLine("この形式のTAGはｻﾎﾟｰﾄしてません");
  TempDir dir;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TiffBuilder b = allTypes(l.big).ifdAtHead(l.head);
    // The offsets in the file count from the TIFF header and not from the start of the file, so a
    // reader that ignored the 128 bytes would fetch wrong values.
    if (l.prefix) b.prefix(Bytes(128, 'P'));
    writeFile(dir / "all.tif", b.build());

    RunResult r = audit({"-nl", dir / "all.tif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllTypesTable);
    EXPECT_EQ(r.err, "");

    // SSHORT, SLONG, SRATIONAL and DOUBLE cannot be loaded: the loader says
    // so and the dump goes on.
    r = audit({"-nl", "-d1", dir / "all.tif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllTypesTable + kAllTypesOffsetDump);
    // One message for each of tags 40006, 40007, 40008 and 40010, the four that are missing from
    // the expected value dump.
    EXPECT_EQ(r.err, unsupported + unsupported + unsupported + unsupported);
  }
}

std::string paletteLines(uint16_t bits) {
  std::vector<uint32_t> map = colourMap(bits);
  // The map holds all reds, then all greens, then all blues, n of each. With 4 bits n is 16, so
  // the green of index 2 is map[18] and its blue map[34]. The stored 16-bit levels are shown as
  // their high byte.
  const size_t n = map.size() / 3;
  char line[64];
  std::snprintf(line, sizeof line, "\n << Color Index Map (Index Level 0 - %3zu) >>\n", n - 1);
  std::string s = line;
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, " %3zu | %3u %3u %3u\n", i, map[i] >> 8, map[n + i] >> 8, map[2 * n + i] >> 8);
    s += line;
  }
  return s;
}

TEST(TagauditDump, PaletteOfEachDepthAtLevelTwo) {
  TempDir dir;
  for (bool big : {false, true}) {
    for (uint16_t bits : {1, 2, 4, 8}) {
      SCOPED_TRACE(std::to_string(bits) + (big ? " bits MM" : " bits II"));
      writeFile(dir / "p.tif", paletteImage(bits, big).build());
      RunResult table = audit({"-nl", dir / "p.tif"});
      RunResult r = audit({"-nl", "-d2", dir / "p.tif"});
      EXPECT_EQ(r.status, 0);
      // Level 2 puts the palette straight after the table; the value dump of level 1 is not
      // printed, although the colour map itself lies at an offset.
      EXPECT_EQ(r.out, table.out + paletteLines(bits));
      EXPECT_EQ(r.err, "");
    }
  }
  // 8 bits: 256 lines, the last one index 255.
  EXPECT_NE(paletteLines(8).find("\n 255 | 255   0 128\n"), std::string::npos);

  // Not a palette image: nothing after the table.
  writeFile(dir / "rgb.tif", simpleImage(4, 2, 8, 3, 2, Bytes(24, 0)).build());
  RunResult table = audit({"-nl", dir / "rgb.tif"});
  RunResult r = audit({"-nl", "-d2", dir / "rgb.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, table.out);
  EXPECT_EQ(r.err, "");
}

TEST(TagauditDump, ShortColourMapOrNoClassEndsThePaletteDumpOnly) {
  TempDir dir;
  // The colour map is the last value of the file: cut it short.
  writeFile(dir / "short.tif", paletteImage(4).truncate(10).build());
  // Level 0 does not load the colour map, so even the damaged file gives a full table to compare
  // with. Of the map's 96 bytes (3 x 16 SHORTs) 86 remain, and neither the heading nor a partial
  // palette may appear.
  RunResult table = audit({"-nl", dir / "short.tif"});
  RunResult r = audit({"-nl", "-d2", dir / "short.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, table.out);
  EXPECT_EQ(r.err, libLine("ColorMapが途中で終わっています"));

  // 16-bit palette indices have no class; 16-bit grey is 8-bit grey's
  // and has no palette to show.
  writeFile(dir / "p16.tif", simpleImage(4, 2, 16, 1, 3, Bytes(16, 0)).shorts(320, {0, 0, 0}).build());
  table = audit({"-nl", dir / "p16.tif"});
  r = audit({"-nl", "-d2", dir / "p16.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, table.out);
  EXPECT_EQ(r.err, libLine("この形式のTIFFには対応していません"));
  // Tag 281 is added after higher tags, so sorted() is needed to restore ascending order; tag 320
  // above already comes last.
  writeFile(dir / "g16.tif", simpleImage(4, 2, 16, 1, 1, Bytes(16, 0)).shortVal(281, 65535).sorted().build());
  table = audit({"-nl", dir / "g16.tif"});
  r = audit({"-nl", "-d2", dir / "g16.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, table.out);
  EXPECT_EQ(r.err, "");
}

TEST(TagauditDump, ValuesPastTheEndAreReportedAndTheDumpGoesOn) {
  TempDir dir;
  TiffBuilder b = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0));
  // Listed first, so that the sound values come after the failed ones.
  b.raw(240, 4, 100, 0x10000000);    // LONG array far past the end
  // The table shows the low 16 bits of a count as a signed number: 40000 - 65536 = -25536, and
  // 300000 leaves 37856, shown as -27680. The offset lies so near the 31-bit limit that adding the
  // count passes it.
  b.raw(241, 1, 40000, 0x7FFFFFF0);  // a count that does not fit 16 signed bits
  b.raw(242, 2, 300000, 0x00001000);  // and one beyond 16 bits
  writeFile(dir / "past.tif", b.sorted().build());

  RunResult r = audit({"-nl", "-d1", dir / "past.tif"});
  EXPECT_EQ(r.status, 0);
  const std::string rows =
      "     0 |   F0   4    100   Yes                Un Defined\n"
      "     1 |   F1   1   -25536   Yes                Un Defined\n"
      "     2 |   F2   2   -27680   Yes                Un Defined\n";
  // simpleImage has 13 entries and three are added. Their tags sort before all others, so their
  // rows stand directly behind the head.
  EXPECT_EQ(r.out.substr(head(16).size(), rows.size()), rows) << r.out;
  // The sound values are still dumped after the failed ones.
  EXPECT_NE(r.out.find("Tag  11b: YResolution \nData(s) : 72 / 1\n          \n"), std::string::npos) << r.out;
  const std::string failed = libLine("Tagの構造が誤っています");
  EXPECT_EQ(r.err, failed + failed + failed);
}

TEST(TagauditDump, EntriesOfUnknownTypesAreListedWithoutValues) {
  TempDir dir;
  // An IFD pointer (13), two 8-byte types of the large format (16, 18) and
  // a type 0 with a count, among entries that are dumped as usual.
  TiffBuilder b = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0));
  // Size and place of such values are unknown, so the Yes/No column stays blank. Type 0 with a
  // count of 3 is treated this way too, unlike the type 0 entry with count 0 in allTypes, which
  // shows "No" and "Unknown".
  b.raw(34665, 13, 1, 0x1234).raw(40001, 16, 2, 0x100).raw(40002, 18, 1, 7).raw(40003, 0, 3, 0);
  b.shorts(40004, {1, 2, 3});
  writeFile(dir / "types.tif", b.sorted().build());

  RunResult r = audit({"-nl", "-d1", dir / "types.tif"});
  EXPECT_EQ(r.status, 0);
  const std::string rows =
      "    13 | 8769   13      1                      Private\n"
      "    14 | 9C41   16      2                      Private\n"
      "    15 | 9C42   18      1                      Private\n"
      "    16 | 9C43   0      3                      Private\n"
      "    17 | 9C44   3      3   Yes                Private\n" +
      kSep;
  ASSERT_EQ(r.out.substr(0, head(18).size()), head(18));
  const size_t at = r.out.find("    13 | ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at, rows.size()), rows);
  // The values that can be read still are; nothing is said of the others.
  EXPECT_NE(r.out.find("Tag 9c44: Private \nData(s) : 0001 0002 0003 \n"), std::string::npos) << r.out;
  // Table rows print the bare ID, so "Tag 8769" could come only from the value dump.
  EXPECT_EQ(r.out.find("Tag 8769"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(TagauditDump, BrokenDirectoriesEndWithStatus2) {
  TempDir dir;
  const std::string typeLine = libLine("TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません");
  struct Case {
    const char* name;
    Bytes file;
    std::string err;
  };
  Bytes cut = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0)).ifdAtHead(true).build();
  // Header 8, entry count 2, five entries of 12 and half of the next make 76 bytes. This relies on
  // ifdAtHead(true), which puts the directory right behind the header.
  cut.resize(8 + 2 + 12 * 5 + 6);  // ends in the middle of the sixth entry
  // A single SLONG fits in the entry and stops the reading of the directory, whereas the two
  // SLONGs in allTypes lie at an offset and cost only a message when level 1 loads them.
  const std::vector<Case> cases = {
      {"truncated directory", cut, libLine("Tag ID が読み込めません")},
      {"SLONG in the entry", simpleImage(8, 2, 8, 1, 1, Bytes(16, 0)).raw(40000, 9, 1, 5).build(),
       typeLine + "(TAGWORK v1.30.0) ID 9c40 data type is    9\n\n"},
      {"not TIFF", Bytes(100, 'x'),
       libLine("ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません") + libLine("指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "bad.tif", c.file);
    RunResult r = audit({"-nl", "-d1", dir / "bad.tif"});
    EXPECT_EQ(r.status, 2);
    // The table must not be started before the whole directory has been read, or part of it would
    // show here.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  RunResult r = audit({"-nl", dir / "missing.tif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, libLine("指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"));

  // A next-IFD link cut off is no reason not to dump.
  TiffBuilder link = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0)).remove(282).remove(283).remove(296);
  // Without the two resolution rationals no value follows the directory, so the file ends with the
  // four-byte link and truncate(2) leaves half of it. Three of the 13 entries are gone, hence
  // head(10).
  writeFile(dir / "link.tif", link.truncate(2).build());
  r = audit({"-nl", dir / "link.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, head(10).size()), head(10));
  EXPECT_EQ(r.err, "");
}

}  // namespace
