// PNM images in and out: tagtoraw writes a binary PPM (P6) file, or the
// image to standard output, in place of a Q0 file and its side file;
// rawtotag reads binary PPM and PGM (P5) files and standard input. netpbm's
// reading of the same files, where it is installed, is the reference.
#include <gtest/gtest.h>

#include "rawtotag_fixtures.h"
#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows of a P6 image as netpbm writes it ("P6\nW H\n255\n" then the
// rows); empty when the text is not of that form.
Bytes netpbmRows(const std::string& ppm, int w, int h) {
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  if (ppm.compare(0, head.size(), head) != 0) return {};
  return Bytes(ppm.begin() + static_cast<long>(head.size()), ppm.end());
}

// P5 rows as RGB rows: each grey byte three times.
Bytes greyAsRgb(const Bytes& grey) {
  Bytes out;
  for (uint8_t v : grey) out.insert(out.end(), {v, v, v});
  return out;
}

// The RGB rows of the "Class R" file rawtotag wrote.
Bytes rgbOfTiff(const std::string& path) {
  TiffFile t;
  if (!readTiff(readFile(path), &t)) return {};
  return t.strips;
}

RunResult rawtotag(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram("rawtotag", args, dir.path(), {{"USER", "t"}});
}

const std::string kBanner = "RAWTOTAG v1.15  raw RGB image to TIFF converter\n";

std::string infoLines(const std::string& input, const std::string& form, int w, int h, const std::string& output,
                      const std::string& cls = "Class R") {
  return kBanner + "Input file       : " + input + "(" + form + ")\nImage size       : " + std::to_string(w) + " x " +
         std::to_string(h) + "\nOutput file      : " + output + "\nTiff Class       : " + cls + "\n\ncomplete.\n";
}

// Header forms the format allows: comments, other blanks, CR LF.
struct PnmInCase {
  const char* label;
  const char* name;
  std::string header;
  bool grey;
};

const PnmInCase kPnmIn[] = {
    {"ppm", "img.ppm", "P6\n5 3\n255\n", false},
    {"pgm", "img.pgm", "P5\n5 3\n255\n", true},
    {"pnm_upper_case", "IMG.PNM", "P6 5 3 255\n", false},
    {"comments_and_blanks", "img.ppm", "P6\n# made by hand\n5\t# width\n3\r\n255\r", false},
    {"comment_after_magic", "img.pgm", "P5# grey\n5 3 255 ", true},
};

class PnmIn : public testing::TestWithParam<PnmInCase> {};

TEST_P(PnmIn, FileAndStandardInputGiveTheSameTiff) {
  const PnmInCase& c = GetParam();
  const int w = 5, h = 3;
  const Bytes rgb = rgbPattern(w, h);
  Bytes grey;
  for (size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i]);
  const Bytes body = c.grey ? grey : rgb;
  const Bytes expected = c.grey ? greyAsRgb(grey) : rgb;
  TempDir dir;
  writeFile(dir / c.name, concat(bytesOf(c.header), body));

  RunResult r = rawtotag(dir, {c.name, "out.tif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, infoLines(c.name, c.grey ? "P5" : "P6", w, h, "out.tif"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(rgbOfTiff(dir / "out.tif") == expected);

  const std::string file = readText(dir / c.name);
  r = runProgramWithInput("rawtotag", {"-", "in.tif"}, file, dir.path(), {{"USER", "t"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, infoLines("-", c.grey ? "P5" : "P6", w, h, "in.tif"));
  EXPECT_TRUE(rgbOfTiff(dir / "in.tif") == expected);

  // netpbm reads the same file as the same picture.
  const std::string ppmtoppm = toolPath("ppmtoppm");
  if (ppmtoppm.empty()) GTEST_SKIP() << "netpbm's ppmtoppm is not installed: no comparison with its reading";
  RunResult ref = runProgramWithInput(ppmtoppm, {}, file);
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_TRUE(netpbmRows(ref.out, w, h) == expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, PnmIn, testing::ValuesIn(kPnmIn), [](const auto& i) { return i.param.label; });

TEST(PnmIn, OtherFormsAndMalformedHeadersAreRefused) {
  struct Case {
    const char* label;
    std::string file;
  };
  const Bytes six(18, 7);
  const std::string rows(six.begin(), six.end());
  const Case cases[] = {
      {"16-bit maxval", "P6\n3 2\n65535\n" + rows + rows},
      {"maxval 15", "P5 3 2 15\n" + rows},
      {"plain ppm", "P3\n3 2\n255\n1 2 3\n"},
      {"plain pgm", "P2 3 2 255 1 2 3 4 5 6\n"},
      {"bitmap", "P4\n3 2\n\x80\x80"},
      {"plain bitmap", "P1 3 2 1 0 1 0 1 0\n"},
      {"pam", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + rows},
      {"float", "PF\n3 2\n-1.0\n" + rows},
      {"no magic", "GIF89a" + rows},
      {"empty", ""},
      {"width 0", "P6 0 2 255\n"},
      {"height 0", "P6 3 0 255\n"},
      {"too wide for TIFF", "P6 65536 1 255\n" + rows},
      {"number cut short", "P6 3"},
      {"letter in a number", "P6 3x 2 255\n" + rows},
      {"negative", "P6 -3 2 255\n" + rows},
      {"no blank after maxval", "P6 3 2 255"},
      {"comment after maxval", "P6 3 2 255# c\n" + rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeText(dir / "in.ppm", c.file);
    RunResult r = rawtotag(dir, {"in.ppm", "out.tif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, sjis("対応していないPNM形式です\n"));
    r = runProgramWithInput("rawtotag", {"-", "out.tif"}, c.file, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, sjis("対応していないPNM形式です\n"));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.ppm"});
  }
}

TEST(PnmIn, RowsCutShortMissingFileAndNoOutputName) {
  TempDir dir;
  // Fewer rows than the header says: the usual read error, nothing written.
  writeFile(dir / "short.ppm", concat(bytesOf("P6 4 4 255\n"), rgbPattern(4, 3)));
  RunResult r = rawtotag(dir, {"short.ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(sjis("ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n")), std::string::npos) << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"short.ppm"});

  // A PNM name is used as typed: no extension is added, no Q0 looked for.
  writeFile(dir / "gone.Q0", rgbPattern(2, 2));
  r = rawtotag(dir, {"gone.ppm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("指定されたﾌｧｲﾙが見つかりません\n"));

  // Standard input has no name to make the output's from.
  r = runProgramWithInput("rawtotag", {"-"}, "P6 1 1 255\nabc", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("標準入力から読むときは出力ﾌｧｲﾙ名を指定してください\n"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"gone.Q0", "short.ppm"}));
}

TEST(PnmIn, GreyImageToEveryClassAndPtileOnlyWhereTheInputCanBeReadTwice) {
  TempDir dir;
  Bytes grey;
  for (int i = 0; i < 8 * 6; ++i) grey.push_back(static_cast<uint8_t>(i * 5));
  const std::string pgm = "P5 8 6 255\n" + std::string(grey.begin(), grey.end());
  writeText(dir / "g.pgm", pgm);
  // The same picture as a Q0 image with its side file gives the same TIFF.
  writeFile(dir / "g.Q0", greyAsRgb(grey));
  writeText(dir / "g.FAL", falText(8, 6));
  for (const std::vector<std::string>& opts :
       {std::vector<std::string>{"-CG"}, {"-CB"}, {"-CB", "-RE2"}, {"-CG", "-S4"}, {"-CS"}}) {
    SCOPED_TRACE(opts[0] + (opts.size() > 1 ? " " + opts[1] : ""));
    std::vector<std::string> fromPgm = opts, fromQ0 = opts;
    fromPgm.insert(fromPgm.end(), {"g.pgm", "a.tif"});
    fromQ0.insert(fromQ0.end(), {"g.Q0", "b.tif"});
    ASSERT_EQ(rawtotag(dir, fromPgm).status, 0);
    ASSERT_EQ(rawtotag(dir, fromQ0).status, 0);
    Bytes a = readFile(dir / "a.tif"), b = readFile(dir / "b.tif");
    maskDateTime(a);
    maskDateTime(b);
    EXPECT_TRUE(a == b);
  }
  // The p-tile search reads the image twice: a pipe cannot be, a file can.
  RunResult r = runProgramWithInput("rawtotag", {"-CB", "-RE1", "-", "p.tif"}, pgm, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("標準入力は読み直せないため、p-tile減色は使えません\n"));
  EXPECT_FALSE(fileExists(dir / "p.tif"));
  r = runProgram("/bin/sh", {"-c", "exec \"$0\" -CB -RE1 - p.tif < g.pgm", binPath("rawtotag")}, dir.path(),
                 {{"USER", "t"}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(rawtotag(dir, {"-CB", "-RE1", "g.Q0", "q.tif"}).status, 0);
  Bytes p = readFile(dir / "p.tif"), q = readFile(dir / "q.tif");
  maskDateTime(p);
  maskDateTime(q);
  EXPECT_TRUE(p == q);
}

// ---- tagtoraw: PPM out ----

std::string ppmOf(int w, int h, const Bytes& rgb) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(rgb.begin(), rgb.end());
}

const std::string kTagtorawBanner = "TAGTORAW v1.20\n";

std::string tagtorawInfo(const std::string& input, int w, int h, const std::string& output, const std::string& cls) {
  return kTagtorawBanner + "Input file       : " + input + "\nImage size       : " + std::to_string(w) + " x " +
         std::to_string(h) + "\nOutput file      : " + output + "(P6)\nTiff Class       : " + cls + "\n\ncomplete.\n";
}

// netpbm's view of a PPM: its description and the rows it reads.
void expectNetpbmReads(const std::string& ppm, int w, int h, const Bytes& rgb) {
  const std::string pamfile = toolPath("pamfile"), ppmtoppm = toolPath("ppmtoppm");
  if (pamfile.empty() || ppmtoppm.empty()) {
    std::printf("[  SKIPPED ] netpbm's pamfile and ppmtoppm are not installed: no comparison with their reading\n");
    return;
  }
  RunResult info = runProgramWithInput(pamfile, {}, ppm);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("PPM raw, " + std::to_string(w) + " by " + std::to_string(h) + "  maxval 255"),
            std::string::npos)
      << info.out;
  RunResult rows = runProgramWithInput(ppmtoppm, {}, ppm);
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_TRUE(netpbmRows(rows.out, w, h) == rgb);
}

TEST(PpmOut, FileByItsNameAndStandardOutputForADash) {
  struct Case {
    const char* label;
    ImageData image;
    StripLayout layout;
    std::string cls;
  };
  const Case cases[] = {
      {"rgb", rgbImage(21, 9), {}, "Class R"},
      {"palette_packbits", paletteImage(17, 33, 4), {8, true, false}, "Class P 4 BitsSample"},
      {"bilevel", bilevelImage(19, 5, 0, 1), {}, "Class B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ImageData& d = c.image;
    const std::string ppm = ppmOf(d.width, d.length, d.rgb);
    TempDir dir;
    writeFile(dir / "in.tif", buildFixtureTiff(d, c.layout));
    for (const char* name : {"out.ppm", "OUT.PNM", "o.Ppm"}) {
      RunResult r = runProgram("tagtoraw", {"in.tif", name}, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, tagtorawInfo("in.tif", d.width, d.length, name, c.cls));
      EXPECT_EQ(readText(dir / name), ppm) << name;
    }
    // No side file, nothing else.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"OUT.PNM", "in.tif", "o.Ppm", "out.ppm"}));

    // "-": standard output holds the image alone, every line goes to
    // standard error.
    RunResult r = runProgram("tagtoraw", {"-i", "in.tif", "-"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == ppm);
    EXPECT_EQ(r.err, tagtorawInfo("in.tif", d.width, d.length, "-", c.cls));
    EXPECT_EQ(dir.files().size(), 4u);
    expectNetpbmReads(r.out, d.width, d.length, d.rgb);
  }
}

TEST(PpmOut, RoundTripThroughRawtotagAndNetpbmPipes) {
  TempDir dir;
  const Bytes rgb = rgbPattern(12, 7);
  const std::string ppm = ppmOf(12, 7, rgb);
  // PPM in from standard input, TIFF, PPM out on standard output.
  RunResult in = runProgramWithInput("rawtotag", {"-", "t.tif"}, ppm, dir.path());
  ASSERT_EQ(in.status, 0) << in.err;
  RunResult out = runProgram("tagtoraw", {"t.tif", "-"}, dir.path());
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out == ppm);
  // What netpbm makes of a PNG of it comes back the same.
  const std::string pnmtopng = toolPath("pnmtopng"), pngtopnm = toolPath("pngtopnm");
  if (pnmtopng.empty() || pngtopnm.empty()) GTEST_SKIP() << "netpbm's pnmtopng and pngtopnm are not installed";
  RunResult png = runProgramWithInput(pnmtopng, {}, out.out);
  ASSERT_EQ(png.status, 0) << png.err;
  RunResult back = runProgramWithInput(pngtopnm, {}, png.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(netpbmRows(back.out, 12, 7) == rgb);
}

TEST(PpmOut, FailuresLeaveNothingAndReportsHelpAndVersionStayOnStandardOutput) {
  TempDir dir;
  const ImageData d = greyImage(6, 4, 8, 1);
  writeFile(dir / "in.tif", buildFixtureTiff(d, {}));
  writeText(dir / "keep.ppm", "an earlier file");
  writeText(dir / "bad.tif", "not an image");
  // A failed conversion leaves an earlier file of the name as it was.
  RunResult r = runProgram("tagtoraw", {"bad.tif", "keep.ppm"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(readText(dir / "keep.ppm"), "an earlier file");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.tif", "in.tif", "keep.ppm"}));
  // A standard output that cannot take the image fails the run.
  r = runProgram("/bin/sh", {"-c", "exec \"$0\" in.tif - > /dev/full", binPath("tagtoraw")}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(sjis("出力ファイルが作成出来ません\n")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("complete."), std::string::npos);
  // The image is never written over the TIFF it came from or another one.
  r = runProgram("tagtoraw", {"in.tif", "in.tif.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0);
  writeFile(dir / "other.ppm", buildFixtureTiff(d, {}));
  r = runProgram("tagtoraw", {"in.tif", "other.ppm"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("出力ﾌｧｲﾙはTIFFﾌｧｲﾙのため上書きできません\n"));

  // A report, the usage and the version are what standard output is for.
  r = runProgram("tagtoraw", {"-r", "in.tif", "-"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(kTagtorawBanner + "TAGWORK Ver: 1.30.00\n")) << r.out;
  r = runProgram("tagtoraw", {"in.tif", "-", "--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage : TAGTORAW"), std::string::npos) << r.out;
  r = runProgram("tagtoraw", {"--version", "in.tif", "-"}, dir.path());
  EXPECT_EQ(r.out, kTagtorawBanner + "This software TAGWORK version 1.30.000 used.\n");
}

}  // namespace
