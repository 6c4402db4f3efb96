// tagtoraw conversions: every class, both compressions it reads here, one
// strip and several, strips large enough to be read in chunks and to go
// through the spill file; the Q0 bytes, the side file and the console bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

struct ConvertCase {
  const char* label;
  std::function<ImageData()> image;
  StripLayout layout;
  const char* className;
  std::vector<std::string> options;
};

std::string expectedStdout(const std::string& in, const std::string& out, const ImageData& d, const char* cls,
                           const char* side = "FAL") {
  return "TAGTORAW v1.20\nInput file       : " + in + "\nImage size       : " + std::to_string(d.width) + " x " +
         std::to_string(d.length) + "\nOutput file      : " + out + "+(." + side + ")\nTiff Class       : " + cls +
         "\n\ncomplete.\n";
}

std::string falText(int w, int h) {
  char line[64];
  std::snprintf(line, sizeof line, "%5d%6d%6d%6d\r\n", w, h, 0, 0);
  return std::string("F_ALL(V1.00)\r\n") + line + "   1.00   255   255   255   0\r\n";
}

ImageData fill2(ImageData d) {
  d.fillOrder = 2;
  return d;
}

const std::vector<ConvertCase>& cases() {
  static const std::vector<ConvertCase> all = {
      {"bilevel_white_is_zero", [] { return bilevelImage(21, 5, 0, 1); }, {}, "Class B", {}},
      {"bilevel_black_is_zero_lsb_packbits_strips", [] { return bilevelImage(37, 17, 1, 2); }, {6, true, false},
       "Class B", {}},
      {"bilevel_big_endian_strips", [] { return bilevelImage(9, 40, 0, 2); }, {7, false, true}, "Class B", {}},
      {"grey2_strips", [] { return greyImage(21, 17, 2, 1); }, {5, false, false}, "Class G 2 BitsSample", {}},
      {"grey4_white_is_zero_packbits", [] { return greyImage(13, 9, 4, 0); }, {0, true, false},
       "Class G 4 BitsSample", {}},
      {"grey8_packbits_big_endian_strips", [] { return greyImage(40, 30, 8, 1); }, {8, true, true},
       "Class G 8 BitsSample", {}},
      {"palette1", [] { return paletteImage(19, 6, 1); }, {}, "Class P 1 BitsSample", {}},
      {"palette2_packbits_strips", [] { return paletteImage(23, 18, 2); }, {4, true, false},
       "Class P 2 BitsSample", {}},
      {"palette4_big_endian", [] { return paletteImage(15, 11, 4); }, {0, false, true}, "Class P 4 BitsSample", {}},
      {"palette8_packbits_big_endian_strips", [] { return paletteImage(30, 25, 8); }, {10, true, true},
       "Class P 8 BitsSample", {}},
      {"rgb8_strips", [] { return rgbImage(17, 21, 0); }, {4, false, false}, "Class R", {}},
      {"rgb8_packbits_big_endian", [] { return rgbImage(25, 19, 0); }, {0, true, true}, "Class R", {}},
      {"rgb8_extra_sample_untagged_packbits", [] { return rgbImage(12, 18, 1); }, {5, true, false}, "Class R", {}},
      {"rgb8_extra_sample_unspecified", [] { return rgbImage(10, 4, 2); }, {}, "Class R", {}},
      {"rgb8_alpha_packbits_strips", [] { return rgbImage(13, 22, 3); }, {8, true, false}, "Class R", {}},
      {"rgb4_three_samples", [] { return rgb4Image(15, 9); }, {3, false, false}, "Class R", {}},
      {"rgb4_alpha_packbits", [] { return rgb4Image(14, 9, true); }, {0, true, false}, "Class R", {}},
      {"towns16", [] { return towns16Image(27, 12); }, {0, false, false}, "Class Towns  16 Color", {}},
      {"towns256", [] { return towns256Image(32, 20); }, {}, "Class Towns 256 Color", {}},
      {"towns256_as_grey_T1", [] { return towns256Image(32, 20, true); }, {}, "Class G 8 BitsSample", {"-T1"}},
      {"towns256_T0", [] { return towns256Image(16, 3); }, {}, "Class Towns 256 Color", {"-t0"}},
      {"towns32k_little_endian", [] { return towns32kImage(20, 10, false); }, {}, "Class Towns 32K Color", {}},
      {"towns32k_big_endian_packbits_strips", [] { return towns32kImage(20, 33, true); }, {9, true, true},
       "Class Towns 32K Color", {}},
      {"cmyk", [] { return cmykImage(16, 8); }, {}, "Class S", {}},
      {"cmyk_packbits_strips", [] { return cmykImage(31, 26); }, {7, true, false}, "Class S", {}},
      {"grey8_lzw_strips", [] { return greyImage(30, 20, 8, 1); }, {6, false, false, true}, "Class G 8 BitsSample",
       {}},
      {"rgb8_lzw_big_endian", [] { return rgbImage(21, 9, 0); }, {0, false, true, true}, "Class R", {}},
      // Stored bytes in reverse bit order (FillOrder 2), reversed before
      // they are decoded, in every compression and depth.
      {"grey8_fill2", [] { return fill2(greyImage(23, 7, 8, 1)); }, {}, "Class G 8 BitsSample", {}},
      {"grey8_fill2_packbits_strips", [] { return fill2(greyImage(40, 30, 8, 1)); }, {8, true, false},
       "Class G 8 BitsSample", {}},
      {"grey8_fill2_lzw_big_endian", [] { return fill2(greyImage(30, 20, 8, 1)); }, {6, false, true, true},
       "Class G 8 BitsSample", {}},
      {"rgb8_fill2_lzw", [] { return fill2(rgbImage(21, 9, 0)); }, {0, false, false, true}, "Class R", {}},
      {"grey2_fill2_packbits", [] { return fill2(greyImage(21, 17, 2, 1)); }, {5, true, false},
       "Class G 2 BitsSample", {}},
      {"grey4_white_is_zero_fill2", [] { return fill2(greyImage(13, 9, 4, 0)); }, {}, "Class G 4 BitsSample", {}},
      {"palette4_fill2_lzw", [] { return fill2(paletteImage(15, 11, 4)); }, {0, false, false, true},
       "Class P 4 BitsSample", {}},
      {"cmyk_fill2", [] { return fill2(cmykImage(16, 8)); }, {}, "Class S", {}},
      // 16-bit samples: the high byte of each, then as the 8-bit image.
      {"grey16_little_endian", [] { return sixteenBitImage(19, 7, Kind16::grey, false); }, {},
       "Class G 8 BitsSample", {}},
      {"grey16_big_endian_strips", [] { return sixteenBitImage(19, 7, Kind16::grey, true); }, {3, false, true},
       "Class G 8 BitsSample", {}},
      {"grey16_predictor_lzw", [] { return sixteenBitImage(33, 9, Kind16::grey, false, true); },
       {4, false, false, true}, "Class G 8 BitsSample", {}},
      {"grey16_predictor_lzw_big_endian", [] { return sixteenBitImage(33, 9, Kind16::grey, true, true); },
       {0, false, true, true}, "Class G 8 BitsSample", {}},
      {"grey16_alpha_big_endian_packbits", [] { return sixteenBitImage(17, 8, Kind16::greyAlpha, true); },
       {3, true, true}, "Class G 8 BitsSample", {}},
      {"rgb16_little_endian", [] { return sixteenBitImage(17, 8, Kind16::rgb, false); }, {}, "Class R", {}},
      {"rgb16_big_endian_packbits_strips", [] { return sixteenBitImage(17, 8, Kind16::rgb, true); },
       {3, true, true}, "Class R", {}},
      {"rgb16_predictor_lzw", [] { return sixteenBitImage(25, 6, Kind16::rgb, false, true); },
       {0, false, false, true}, "Class R", {}},
      {"rgb16_predictor_lzw_big_endian_strips", [] { return sixteenBitImage(25, 6, Kind16::rgb, true, true); },
       {2, false, true, true}, "Class R", {}},
      {"rgba16_predictor_lzw", [] { return sixteenBitImage(12, 5, Kind16::rgba, false, true); },
       {0, false, false, true}, "Class R", {}},
      {"rgba16_big_endian", [] { return sixteenBitImage(12, 5, Kind16::rgba, true); }, {0, false, true}, "Class R",
       {}},
      {"cmyk16_big_endian", [] { return sixteenBitImage(14, 6, Kind16::cmyk, true); }, {0, false, true}, "Class S",
       {}},
      {"cmyk16_predictor_lzw", [] { return sixteenBitImage(14, 6, Kind16::cmyk, false, true); },
       {0, false, false, true}, "Class S", {}},
      {"rgb16_fill2_predictor_lzw_big_endian", [] { return fill2(sixteenBitImage(25, 6, Kind16::rgb, true, true)); },
       {3, false, true, true}, "Class R", {}},
      {"rgb16_spill_strips", [] { return sixteenBitImage(300, 60, Kind16::rgb, false); }, {40, false, false},
       "Class R", {}},
      // A single uncompressed strip read straight from the file in row groups.
      {"rgb8_single_strip_row_groups", [] { return rgbImage(500, 100, 0); }, {}, "Class R", {}},
      // Strips above 21504 bytes are read through the chunk buffer.
      {"rgb8_chunked_strips", [] { return rgbImage(100, 250, 0); }, {100, false, false}, "Class R", {}},
      {"grey8_chunked_packbits", [] { return greyImage(200, 200, 8, 1); }, {0, true, false},
       "Class G 8 BitsSample", {}},
      // Decoded strips above 65535 bytes go through the spill file.
      {"rgb8_spill_strips", [] { return rgbImage(300, 170, 0); }, {80, false, false}, "Class R", {}},
      {"grey8_spill_packbits_big_endian", [] { return greyImage(400, 200, 8, 1); }, {0, true, true},
       "Class G 8 BitsSample", {}},
  };
  return all;
}

class TagtorawConvert : public ::testing::TestWithParam<size_t> {};

TEST_P(TagtorawConvert, WritesRgbRowsSideFileAndConsoleText) {
  const ConvertCase& c = cases()[GetParam()];
  const ImageData d = c.image();
  ASSERT_EQ(d.rgb.size(), size_t{d.width} * d.length * 3);
  TempDir dir;
  writeFile(dir / "img.tif", buildFixtureTiff(d, c.layout));

  std::vector<std::string> args = c.options;
  args.push_back("img.tif");
  RunResult r = runProgram("tagtoraw", args, dir.path(), {{"TIFF_TEMP", dir.path()}, {"TMP", dir.path()}});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedStdout("img.tif", "img.Q0", d, c.className));
  EXPECT_EQ(r.err, "");  // no meter: standard error is not a terminal
  EXPECT_TRUE(readFile(dir / "img.Q0") == d.rgb) << "Q0 bytes differ";
  EXPECT_EQ(readText(dir / "img.FAL"), falText(d.width, d.length));
  // Nothing else is left behind: no spill file, no other side file.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"img.FAL", "img.Q0", "img.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Classes, TagtorawConvert, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].label); });

TEST(TagtorawSideFile, IprAndFalLinesForOddSizes) {
  struct Size {
    uint16_t w, h;
    const char* fal2;
    const char* ipr;
  };
  const Size sizes[] = {
      {1, 1, "    1     1     0     0\r\n", "1 1 0 0\r\n"},
      {12345, 2, "12345     2     0     0\r\n", "12345 2 0 0\r\n"},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.w);
    const ImageData d = greyImage(s.w, s.h, 8, 1);
    TempDir dir;
    writeFile(dir / "a.tif", buildFixtureTiff(d, {}));

    RunResult fal = runProgram("tagtoraw", {"a.tif", "-F"}, dir.path());
    EXPECT_EQ(fal.status, 0);
    EXPECT_EQ(readText(dir / "a.FAL"), std::string("F_ALL(V1.00)\r\n") + s.fal2 + "   1.00   255   255   255   0\r\n");

    RunResult ipr = runProgram("tagtoraw", {"-I", "a.tif", "b"}, dir.path());
    EXPECT_EQ(ipr.status, 0);
    EXPECT_EQ(ipr.out, expectedStdout("a.tif", "b.Q0", d, "Class G 8 BitsSample", "IPR"));
    EXPECT_EQ(readText(dir / "b.IPR"), s.ipr);
    EXPECT_TRUE(readFile(dir / "b.Q0") == d.rgb);
    EXPECT_FALSE(fileExists(dir / "b.FAL"));
  }
}

// Failures after the output was created remove it, write no side file and
// end with status 2.
TEST(TagtorawFailure, UnsupportedClassRemovesOutput) {
  TempDir dir;
  // 8-bit YCbCr: recognised, but there is no converter for it.
  Bytes px(4 * 3 * 2, 0x40);
  writeFile(dir / "y.tif", simpleImage(4, 2, 8, 3, 6, px).build());
  RunResult r = runProgram("tagtoraw", {"y.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TAGTORAW v1.20\nInput file       : y.tif\nImage size       : 4 x 2\n"
                   "Output file      : y.Q0+(.FAL)\nTiff Class       : Class Y\n");
  EXPECT_EQ(r.err, sjis("このTIFF Classはｻﾎﾟｰﾄしていません(Class ID 14)\n"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"y.tif"});
}

TEST(TagtorawFailure, RowTooWideForTheRgbBufferRemovesOutput) {
  TempDir dir;
  writeFile(dir / "w.tif", buildFixtureTiff(greyImage(30000, 1, 8, 1), {}));
  RunResult r = runProgram("tagtoraw", {"w.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TAGTORAW v1.20\nInput file       : w.tif\nImage size       : 30000 x 1\n"
                   "Output file      : w.Q0+(.FAL)\nTiff Class       : Class G 8 BitsSample\n");
  EXPECT_EQ(r.err, sjis("ﾜｰｸﾒﾓﾘが確保出来ません(outBuff)\n"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"w.tif"});
}

TEST(TagtorawFailure, StripThatCannotBeDecodedRemovesOutput) {
  TempDir dir;
  const ImageData d = greyImage(10, 6, 8, 1);
  // Strip 0 is good; strip 1 is of the old bit-reversed LZW variant.
  TiffBuilder b(false);
  const Bytes good = lzwLiterals(Bytes(d.rows.begin(), d.rows.begin() + 30));
  int s0 = b.blob(good);
  int s1 = b.blob(Bytes{0x00, 0x01, 0x02, 0x03});
  b.shortVal(256, 10).shortVal(257, 6).shortVal(258, 8).shortVal(259, 5).shortVal(262, 1);
  b.stripOffsets({s0, s1}).shortVal(277, 1).longVal(278, 3).longs(279, {static_cast<uint32_t>(good.size()), 4});
  writeFile(dir / "bad.tif", b.build());
  RunResult r = runProgram("tagtoraw", {"bad.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TAGTORAW v1.20\nInput file       : bad.tif\nImage size       : 10 x 6\n"
                   "Output file      : bad.Q0+(.FAL)\nTiff Class       : Class G 8 BitsSample\n");
  // The library gives the reason, the program what it could not do.
  EXPECT_EQ(r.err, sjis("(TAGWORK v1.30.0)  old-style LZWで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません\n"
                        "\r入力ﾌｧｲﾙが読み込めません(1 strip)\n"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"bad.tif"});
}

TEST(TagtorawFailure, RefusedCompressionCreatesNothing) {
  TempDir dir;
  // Old-style JPEG: reported by the library, nothing of the image is printed.
  TiffBuilder jpeg(false);
  int s = jpeg.blob(Bytes{0, 1, 0, 1});
  jpeg.shortVal(256, 2).shortVal(257, 2).shortVal(258, 8).shortVal(259, 6).shortVal(262, 1).offsetOf(273, 4, 1, s);
  jpeg.shortVal(277, 1).longVal(278, 2).longVal(279, 4);
  writeFile(dir / "old.tif", jpeg.build());
  RunResult r = runProgram("tagtoraw", {"old.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TAGTORAW v1.20\n");
  EXPECT_EQ(r.err, sjis("(TAGWORK v1.30.0)  JPEGで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません\n"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"old.tif"});
}

TEST(TagtorawFailure, MissingOrForeignInput) {
  TempDir dir;
  writeText(dir / "text.tif", "this is not an image\n");
  for (const char* name : {"absent.tif", "text.tif"}) {
    SCOPED_TRACE(name);
    RunResult r = runProgram("tagtoraw", {name}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "TAGTORAW v1.20\n");
    // After the library's reason, when it has one.
    EXPECT_TRUE(r.err.ends_with(sjis("入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n"))) << r.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"text.tif"});
  }
}

TEST(TagtorawFailure, OutputCannotBeCreated) {
  TempDir dir;
  const ImageData d = greyImage(4, 4, 8, 1);
  writeFile(dir / "a.tif", buildFixtureTiff(d, {}));
  RunResult r = runProgram("tagtoraw", {"a.tif", "nodir/out"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TAGTORAW v1.20\nInput file       : a.tif\nImage size       : 4 x 4\n"
                   "Output file      : nodir/out.Q0+(.FAL)\nTiff Class       : Class G 8 BitsSample\n");
  EXPECT_EQ(r.err, sjis("出力ﾌｧｲﾙが作成出来ません\n"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.tif"});
}

// Strip positions given as SHORT values: two of them fit in the entry
// itself and are still an array, one position per strip.
TEST(TagtorawConvert, TwoShortStripPositionsHeldInTheEntry) {
  TempDir dir;
  const Bytes rows = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43};
  TiffBuilder b(false);
  const int s0 = b.blob(Bytes(rows.begin(), rows.begin() + 8));
  b.blob(Bytes(8, 0xEE));  // between the strips: never pixels
  const int s1 = b.blob(Bytes(rows.begin() + 8, rows.end()));
  b.shortVal(256, 4).shortVal(257, 4).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
  b.stripOffsets({s0, s1}, 3).shortVal(277, 1).shortVal(278, 2).shorts(279, {8, 8});
  writeFile(dir / "two.tif", b.sorted().build());
  RunResult r = runProgram("tagtoraw", {"two.tif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Bytes expected;
  for (uint8_t v : rows) expected.insert(expected.end(), {v, v, v});
  EXPECT_TRUE(readFile(dir / "two.Q0") == expected);
}

// Files that do not say where every strip is, whose size does not fit the
// 16-bit image fields, or whose sample size cannot be read, are refused;
// nothing is written.
TEST(TagtorawFailure, MissingStripPositionsAndOversizedImagesAreRefused) {
  const std::string structure = sjis("(TAGWORK v1.30.0) fileの構造に異常があるか、内部でｴﾗｰが発生しました\n");
  const std::string unsupported = sjis("(TAGWORK v1.30.0) この形式のTIFFには対応していません\n");
  auto grey = [](uint16_t rowsPerStrip, std::vector<int> strips, TiffBuilder& b) {
    b.shortVal(256, 4).shortVal(257, 6).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
    b.stripOffsets(strips).shortVal(277, 1).longVal(278, rowsPerStrip);
  };
  struct Case {
    const char* name;
    std::function<Bytes()> file;
    std::string err;
  };
  const Case cases[] = {
      // three strips of two rows, two positions: the third would be read
      // from the file header
      {"fewer positions than strips",
       [&] {
         TiffBuilder b;
         const int s0 = b.blob(Bytes(8, 1)), s1 = b.blob(Bytes(8, 2));
         grey(2, {s0, s1}, b);
         b.longs(279, {8, 8, 8});
         return b.sorted().build();
       },
       structure},
      // one strip of all rows, but an array of positions: the array itself
      // (followed here by the strips) would be read as the pixels
      {"array for one strip",
       [&] {
         TiffBuilder b;
         b.ifdAtHead(true);
         const int s0 = b.blob(Bytes(24, 1)), s1 = b.blob(Bytes(24, 2));
         grey(6, {s0, s1}, b);
         b.longs(279, {24, 24});
         return b.sorted().build();
       },
       structure},
      {"width beyond 16 bits",
       [] {
         TiffBuilder b = simpleImage(8, 1, 1, 1, 1, Bytes(8750, 0x5A));
         return b.remove(256).longVal(256, 70000).sorted().build();
       },
       unsupported},
      {"length beyond 16 bits",
       [] {
         TiffBuilder b = simpleImage(8, 1, 1, 1, 1, Bytes(70000, 0x5A));
         return b.remove(257).longVal(257, 70000).remove(278).longVal(278, 70000).sorted().build();
       },
       unsupported},
      // counts of 2^30 + 1 positions, whose size wraps to the entry's four
      // bytes: one position is there, the others nowhere (a billion tiles
      // of 2 x 2 were read through for seconds first)
      {"strip positions whose count wraps",
       [&] {
         TiffBuilder b;
         const int s0 = b.blob(Bytes(8, 1));
         b.shortVal(256, 4).shortVal(257, 6).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
         b.offsetOf(273, 4, 0x40000001u, s0).shortVal(277, 1).longVal(278, 2);
         return b.raw(279, 4, 0x40000001u, 8).sorted().build();
       },
       structure},
      {"tile positions whose count wraps",
       [] {
         TiffBuilder b;
         const int t0 = b.blob(Bytes(64, 1));
         b.shortVal(256, 16384).shortVal(257, 65535).shortVal(258, 8).shortVal(259, 1).shortVal(262, 1);
         b.shortVal(277, 1).shortVal(322, 2).shortVal(323, 2);
         return b.offsetOf(324, 4, 0x40000000u, t0).raw(325, 4, 0x40000000u, 4).sorted().build();
       },
       structure},
      // a BitsPerSample that cannot be read: the image was read as 1-bit
      {"BitsPerSample of a count no file holds",
       [] {
         TiffBuilder b = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0x5A));
         return b.remove(258).raw(258, 3, 0x7FFFFFFF, 8).sorted().build();
       },
       unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "bad.tif", c.file());
    RunResult r = runProgram("tagtoraw", {"bad.tif"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.out << r.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"bad.tif"});
  }
}

// The folder example of the manual page: a file that fails must not stop the
// batch (xargs gives up at once on a command that ends with 255). The bad
// file goes first so that the later ones would never start.
TEST(TagtorawFailure, BatchThroughXargsGoesOnPastAFailure) {
  if (!onPath("xargs")) GTEST_SKIP() << "xargs is not installed";
  TempDir dir;
  writeText(dir / "bad.tif", "not an image\n");
  std::string list = "bad.tif";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "good" + std::to_string(i) + (i % 2 ? ".TIF" : ".tif");
    writeFile(dir / name, buildFixtureTiff(greyImage(4, 3, 8, 1), {}));
    list += "\\0" + name;
  }
  const std::string bin = std::filesystem::path(binPath("tagtoraw")).parent_path().string();
  const char* path = std::getenv("PATH");
  RunResult r = runProgram("/bin/sh", {"-c", "printf '" + list + "' | xargs -0 -n 1 -P 4 tagtoraw"}, dir.path(),
                           {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
  EXPECT_EQ(r.status, 123);  // xargs: some command failed
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(fileExists(dir / ("good" + std::to_string(i) + ".Q0"))) << i;
  }
  EXPECT_FALSE(fileExists(dir / "bad.Q0"));
}

// The Q0 file and its side file appear together or not at all, and
// "complete." only after both are in place.
TEST(TagtorawFailure, SideFileCannotBeWrittenLeavesNoQ0) {
  TempDir dir;
  const ImageData d = greyImage(5, 3, 8, 1);
  writeFile(dir / "a.tif", buildFixtureTiff(d, {}));
  // A folder where the side file should go.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "a.FAL"));
  RunResult r = runProgram("tagtoraw", {"a.tif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  std::string head = expectedStdout("a.tif", "a.Q0", d, "Class G 8 BitsSample");
  head.resize(head.size() - std::string("\ncomplete.\n").size());
  EXPECT_EQ(r.out, head);  // "complete." only once both files are in place
  EXPECT_EQ(r.err, sjis("ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙが作成出来ませんでした\n"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.FAL", "a.tif"}));  // the folder is untouched
}

}  // namespace
