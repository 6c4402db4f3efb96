// The property report printed by tagtoraw -R[n].
#include <gtest/gtest.h>

#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// Builds small TIFF files in memory, runs tagtoraw with the report option on them in a temporary
// folder, and compares stdout byte for byte with text put together here. The expected text grows
// in the order it is printed: banner, then the block from header(), then the detail lines, then
// the strip table. How much of it appears depends on the digit after -R. Since offsets, tag counts
// and sizes are part of the expected text, a change to a fixture's tags or blobs has to be carried
// into its strings. The last test covers the runs that stop after the banner with status 2.
const std::string kBanner = "TAGTORAW v1.20\n";

// Gives the block that level 0 prints and higher levels start with. The compression argument is
// only the word before " Compression", so an uncompressed file passes "Un". The result ends in a
// newline, so detail lines can be appended directly.
std::string header(const std::string& name, const char* size, const char* order, const char* compression,
                   const char* cls) {
  // Only the literals with Japanese text go through sjis(); the file name and the other arguments
  // are joined in as they are, so callers pass plain ASCII.
  return sjis("TAGWORK Ver: 1.30.00\n入力ﾌｧｲﾙ名 : ") + name + sjis("\n画像ｻｲｽﾞ   : ") + size +
         sjis("\nﾊﾞｲﾄｵｰﾀﾞ   : ") + order + sjis("\n圧縮形式   : ") + compression + sjis(" Compression\nTIFF種別   : ") +
         cls + "\n";
}

// A 10 x 20 grey image in three strips with resolution and text tags.
Bytes describedGrey(bool bigEndian) {
  // One byte a pixel makes a row 10 bytes, which is the factor used to cut the strips below.
  const ImageData d = greyImage(10, 20, 8, 1);
  TiffBuilder b(bigEndian);
  std::vector<int> strips;
  // y takes 0, 8 and 16, giving strips of 8, 8 and 4 rows. The last is cut to what remains of the
  // 20 rows, so the sizes are 80, 80 and 40 bytes, the same numbers written to tag 279.
  for (uint32_t y = 0; y < 20; y += 8) {
    const uint32_t rows = y + 8 <= 20 ? 8 : 20 - y;
    strips.push_back(b.blob(Bytes(d.rows.begin() + y * 10, d.rows.begin() + (y + rows) * 10)));
  }
  b.shortVal(256, 10).shortVal(257, 20).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
  b.ascii(269, "scan 7").ascii(270, "a comment").ascii(271, "maker").ascii(272, "m");
  b.stripOffsets(strips);
  b.shortVal(277, 1).longVal(278, 8).longs(279, {80, 80, 40});
  // 150/2 checks that the fraction is really divided: it is reported as 75.00. Unit 3 is the
  // centimetre, hence DotPerCentimeter.
  b.rationals(282, {{300, 1}}).rationals(283, {{150, 2}}).shortVal(296, 3);
  b.ascii(305, "tool").ascii(306, "2026:12:20 04:00:00").ascii(315, "someone").ascii(316, "host");
  b.ascii(33432, "(c) nobody");
  return b.build();
}

// Checks that each level prints the one below it plus its own part, and that letter case and the
// order of option and file name make no difference.
TEST(TagtorawReport, LevelsZeroOneTwo) {
  TempDir dir;
  writeFile(dir / "g.tif", describedGrey(false));
  const std::string head = header("g.tif", "10 x 20", "Intel format", "Un", "Class G 8 BitsSample");
  // Level 1 text, with lines in the order of the report rather than of the tags. 256 level is 2 to
  // the power of the 8 bits in a sample.
  const std::string details = sjis(
      "存在TAG数  : 21\n"
      "ｲﾒｰｼﾞ構成  : 点順次\n"
      "ﾋﾞｯﾄ充填   : MSB->LSB\n"
      "ﾌｧｲﾙﾌﾞﾛｯｸ  :     3 Strip /Image (1 Strip  =     8 Rows)\n"
      "ﾋﾟｸｾﾙ構成  :     1 Sample/Pixel (1 Sample =     8 Bits)\n"
      "階調限界値 : 256 level\n"  // one BitsPerSample value lives in the handle: no sample line
      "最小値ｲﾒｰｼﾞ: Black\n"
      "解像度 X   : 300.00 DotPerCentimeter\n"
      "       Y   :  75.00 DotPerCentimeter\n"
      "ﾄﾞｷｭﾒﾝﾄ名称: scan 7\n"
      "       ｺﾒﾝﾄ: a comment\n"
      "ｽｷｬﾅﾒｰｶｰ   : maker\n"
      "    形式   : m\n"
      "ｿﾌﾄｳｪｱ名称 : tool\n"
      "作成日時   : 2026:12:20 04:00:00\n"
      "ﾌｧｲﾙ作成者 : someone\n"
      "作成機種   : host\n"
      "ﾌｧｲﾙ作成   : (c) nobody\n");
  // Offsets are printed in hexadecimal without a prefix, sizes in decimal. The first strip follows
  // the 8-byte TIFF header, the next is at 8 + 80 = 88 (58), the last at 88 + 80 = 168 (A8).
  // Adding data ahead of the strips in the fixture would shift all three.
  const std::string strips = sjis("ﾌｧｲﾙ位置   : \n") +
                             " Strip   0 : offset        8 size       80 Byte\n"
                             " Strip   1 : offset       58 size       80 Byte\n"
                             " Strip   2 : offset       A8 size       40 Byte\n"
                             " Max Size  : 80 Byte\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // An option without a digit, even with a stray letter as in -rx, counts as level 0.
  const Case cases[] = {
      {{"-R", "g.tif"}, head},
      {{"g", "-rx"}, head},
      {{"-R0", "g"}, head},
      {{"-r1", "g.tif"}, head + details},
      {{"-R2", "g.tif"}, head + details + strips},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = runProgram("tagtoraw", c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.out);  // "g" is shown as the "g.tif" it found
    EXPECT_EQ(r.err, "");
    // The folder is shared by the cases, so a file written by one run would also show up here in
    // the next.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"g.tif"});  // nothing converted
  }
}

// The pixel lines of three 8-bit samples, each listed with its range.
const std::string kThreeBytes = sjis(
    "ﾋﾟｸｾﾙ構成  :     3 Sample/Pixel (1 Sample =     8 Bits)\n"
    "階調限界値 : 256 level\n"
    "  標本値(0): 8 Bits (use value   0 - 255)\n"
    "  標本値(1): 8 Bits (use value   0 - 255)\n"
    "  標本値(2): 8 Bits (use value   0 - 255)\n"
    "最小値ｲﾒｰｼﾞ: Black\n");

// Covers the detail lines that depend on the tags present: sample ranges, the value range, fax
// options, the predictor and the strip table. The cases run at level 2, so what is left out is
// checked as well.
TEST(TagtorawReport, SampleLinesRangesAndOptions) {
  struct Case {
    const char* label;
    Bytes tiff;
    std::string head;
    std::string details;
  };
  // Filled block by block because each case needs its own builder, and the blob numbers it returns
  // belong to that builder.
  std::vector<Case> cases;
  {
    // RGB without MinSampleValue / MaxSampleValue, big-endian, one strip,
    // no ResolutionUnit: three sample lines, inches, no strip table.
    TiffBuilder b(true);
    // 2 x 2 pixels of three samples make 12 bytes, matching the value of tag 279.
    int s = b.blob(Bytes(2 * 2 * 3, 9));
    b.shortVal(256, 2).shortVal(257, 2).shorts(258, {8, 8, 8}).shortVal(259, 1).shortVal(262, 2);
    // The X resolution has a zero denominator, 72/0, and must come out as 1.00 instead of failing.
    // Tag 278 is left out, so the single strip is reported with the full image height of 2 rows.
    b.offsetOf(273, 4, 1, s).shortVal(277, 3).longVal(279, 12).rationals(282, {{72, 0}}).rationals(283, {{96, 1}});
    cases.push_back({"rgb", b.build(), header("f.tif", "2 x 2", "Motorora format", "Un", "Class R"),
                     sjis("存在TAG数  : 10\n"
                                        "ｲﾒｰｼﾞ構成  : 点順次\n"
                                        "ﾋﾞｯﾄ充填   : MSB->LSB\n"
                                        "ﾌｧｲﾙﾌﾞﾛｯｸ  :     1 Strip /Image (1 Strip  =     2 Rows)\n") +
                         kThreeBytes + sjis("解像度 X   :   1.00 DotPerInch\n"
                                        "       Y   :  96.00 DotPerInch\n"
                                        "ﾌｧｲﾙ位置   : strip information no entry\n")});
  }
  {
    // Group 3 fax, WhiteIsZero, LSB first, the value range line, no resolution.
    TiffBuilder b(false);
    int s = b.blob(Bytes{0x00, 0x01});
    b.shortVal(256, 8).shortVal(257, 1).shortVal(258, 1).shortVal(259, 3).shortVal(262, 0).shortVal(266, 2);
    // Tags 280 and 281 bring in the range line, 0 to 1 out of 2 levels for one bit. The 5 in tag
    // 292 is 1 + 4: bit 0 gives MR Compression and bit 2 the byte-aligned EOL.
    b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(279, 2).shortVal(280, 0).shortVal(281, 1).longVal(292, 5);
    cases.push_back({"fax", b.build(), header("f.tif", "8 x 1", "Intel format", "Group 3 Fax", "Class B(Class F)"),
                     sjis("存在TAG数  : 12\n"
                                                 "ｲﾒｰｼﾞ構成  : 点順次\n"
                                                 "ﾋﾞｯﾄ充填   : LSB->MSB\n"
                                                 "ﾌｧｲﾙﾌﾞﾛｯｸ  :     1 Strip /Image (1 Strip  =     1 Rows)\n"
                                                 "ﾋﾟｸｾﾙ構成  :     1 Sample/Pixel (1 Sample =     1 Bits)\n"
                                                 "色利用範囲 : 0 ～ 1 (Max colorlevel 2)\n"
                                                 "最小値ｲﾒｰｼﾞ: White\n"
                                                 "T.4 Options: byte align EOL, MR Compression\n"
                                                 "ﾌｧｲﾙ位置   : strip information no entry\n")});
  }
  {
    // LZW with the differencing predictor, a per-sample minimum and maximum;
    // a single strip is not listed in this mode even when compressed.
    TiffBuilder b(false);
    int s = b.blob(Bytes{0x80, 0x01});
    b.shortVal(256, 1).shortVal(257, 1).shorts(258, {8, 8, 8, 8}).shortVal(259, 5).shortVal(262, 2);
    // Minimum and maximum hold two values apiece, and the report shows the first of each: 1 and
    // 200, not 2 and 201. With these tags present the range line stands in place of the per-sample
    // lines, although there are four BitsPerSample values.
    b.offsetOf(273, 4, 1, s).shortVal(277, 4).longVal(279, 2).shorts(280, {1, 2}).shorts(281, {200, 201});
    b.shortVal(317, 2).shorts(338, {2});
    cases.push_back({"lzw", b.build(), header("f.tif", "1 x 1", "Intel format", "LZW", "Class R"),
                     sjis("存在TAG数  : 12\n"
                                        "ｲﾒｰｼﾞ構成  : 点順次\n"
                                        "ﾋﾞｯﾄ充填   : MSB->LSB\n"
                                        "ﾌｧｲﾙﾌﾞﾛｯｸ  :     1 Strip /Image (1 Strip  =     1 Rows)\n"
                                        "ﾋﾟｸｾﾙ構成  :     4 Sample/Pixel (1 Sample =     8 Bits)\n"
                                        "色利用範囲 : 1 ～ 200 (Max colorlevel 256)\n"
                                        "最小値ｲﾒｰｼﾞ: Black\n"
                                        "Predictor  : ON\n"
                                        "ﾌｧｲﾙ位置   : strip information no entry\n")});
  }
  {
    // 16-bit grey with alpha, bits in reverse order, in two strips: the
    // bits line says 16, the class is 8-bit grey's.
    TiffBuilder b(true);
    // A row is 2 pixels x 2 samples x 2 bytes = 8 bytes. The blobs must be added in this order,
    // since the table expects the first at 8 and the second at 16 (hex 10).
    int s0 = b.blob(Bytes(8, 0x12)), s1 = b.blob(Bytes(8, 0x34));
    b.shortVal(256, 2).shortVal(257, 2).shorts(258, {16, 16}).shortVal(259, 1).shortVal(262, 1).shortVal(266, 2);
    b.stripOffsets({s0, s1}).shortVal(277, 2).longVal(278, 1).longs(279, {8, 8}).shorts(338, {2});
    cases.push_back({"grey16", b.build(), header("f.tif", "2 x 2", "Motorora format", "Un", "Class G 8 BitsSample"),
                     sjis("存在TAG数  : 11\n"
                          "ｲﾒｰｼﾞ構成  : 点順次\n"
                          "ﾋﾞｯﾄ充填   : LSB->MSB\n"
                          "ﾌｧｲﾙﾌﾞﾛｯｸ  :     2 Strip /Image (1 Strip  =     1 Rows)\n"
                          "ﾋﾟｸｾﾙ構成  :     2 Sample/Pixel (1 Sample =    16 Bits)\n"
                          "階調限界値 : 65536 level\n"  // both values live in the entry: no sample lines
                          "最小値ｲﾒｰｼﾞ: Black\n"
                          "ﾌｧｲﾙ位置   : \n") +
                         " Strip   0 : offset        8 size        8 Byte\n"
                         " Strip   1 : offset       10 size        8 Byte\n"
                         " Max Size  : 8 Byte\n"});
  }
  {
    // JPEG YCbCr in two strips: reported as the YCbCr it is stored as, and
    // listed, as the strips of the RGB it is decoded to are.
    TiffBuilder b(false);
    // These bytes are no JPEG stream, yet the report has to succeed: it describes the tags without
    // needing the picture to decode. The uneven sizes place the second strip at 8 + 6 = 14 (hex E)
    // and make the maximum 6.
    int s0 = b.blob(Bytes(6, 1)), s1 = b.blob(Bytes(4, 2));
    b.shortVal(256, 2).shortVal(257, 2).shorts(258, {8, 8, 8}).shortVal(259, 7).shortVal(262, 6);
    b.stripOffsets({s0, s1}).shortVal(277, 3).longVal(278, 1).longs(279, {6, 4});
    cases.push_back({"jpeg", b.build(), header("f.tif", "2 x 2", "Intel format", "JPEG", "Class Y"),
                     sjis("存在TAG数  : 9\n"
                          "ｲﾒｰｼﾞ構成  : 点順次\n"
                          "ﾋﾞｯﾄ充填   : MSB->LSB\n"
                          "ﾌｧｲﾙﾌﾞﾛｯｸ  :     2 Strip /Image (1 Strip  =     1 Rows)\n") +
                         kThreeBytes + sjis("ﾌｧｲﾙ位置   : \n") +
                         " Strip   0 : offset        8 size        6 Byte\n"
                         " Strip   1 : offset        E size        4 Byte\n"
                         " Max Size  : 6 Byte\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeFile(dir / "f.tif", c.tiff);
    // The file is called f.tif in every case because the expected headers contain that name.
    RunResult r = runProgram("tagtoraw", {"-r2", "f.tif"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.head + c.details);
  }
}

// Bilevel files that differ only in compression and in tag 512, so a change in the class line can
// come from nothing else.
TEST(TagtorawReport, ClassLineMarksFaxAndJpeg) {
  struct Case {
    uint16_t compression;
    bool jpegProc;
    const char* compressionName;
    const char* classLine;
  };
  // Compression 6 appears twice: the JPEG-in-TIFF mark needs tag 512 too, and without it the class
  // stays plain. PackBits shows that being compressed adds no mark.
  const Case cases[] = {
      {4, false, "Group 4 Fax", "Class B(Class F)"},
      {6, true, "JPEG", "Class B(JPEG-in-TIFF)"},
      {6, false, "JPEG", "Class B"},
      {32773, false, "PackBits", "Class B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    TempDir dir;
    TiffBuilder b(false);
    int s = b.blob(Bytes{0, 0});
    b.shortVal(256, 8).shortVal(257, 2).shortVal(258, 1).shortVal(259, c.compression).shortVal(262, 0);
    // Two rows of 8 one-bit pixels fill the 2 bytes. Tags 277 and 278 are absent, and the level 0
    // report must manage without them.
    b.offsetOf(273, 4, 1, s).longVal(279, 2);
    if (c.jpegProc) b.shortVal(512, 1);
    writeFile(dir / "m.tif", b.build());
    RunResult r = runProgram("tagtoraw", {"m.tif", "-r"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + header("m.tif", "8 x 2", "Intel format", c.compressionName, c.classLine));
  }
}

// A failed report leaves only the banner on stdout, with no half-printed header, and puts its
// reason on stderr.
TEST(TagtorawReport, FailuresEndWithStatus2) {
  TempDir dir;
  // 16-bit palette indices: no class.
  writeFile(dir / "deep.tif", simpleImage(1, 2, 16, 1, 3, Bytes(4, 0)).shorts(320, {0, 0, 0}).build());
  writeText(dir / "plain.tif", "not an image");
  struct Case {
    const char* name;
    const char* message;
  };
  // The messages are kept as plain text here and converted together with their prefix and newline
  // in the loop.
  const Case cases[] = {
      {"deep.tif", "この形式のTIFFには対応していません"},
      {"missing.tif", "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runProgram("tagtoraw", {"-R1", c.name}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner);
    // The report's own reason is the last line on stderr.
    const std::string last = sjis(std::string("(TAGWORK v1.30.0) ") + c.message + "\n");
    // Must stop the test when it fails: the subtraction below is unsigned and would wrap on a
    // shorter stderr, making substr() throw.
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  }
  // A file that exists but is not a TIFF is run apart from the table, as only its status and
  // stdout are checked, not the wording of the message.
  RunResult r = runProgram("tagtoraw", {"-R", "plain.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
}

}  // namespace
