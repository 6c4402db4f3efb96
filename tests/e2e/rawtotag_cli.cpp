// rawtotag end to end: the command line (messages and exit status), the
// input and output names, the side-file probe as the console shows it, and
// every conversion failure with the file it leaves (none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "rawtotag_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// The CLI cases expect this line on standard output even when the run fails on an option before
// any file is opened.
const std::string kBanner = "RAWTOTAG v1.15  raw RGB image to TIFF converter\n";

// Expected texts are kept in UTF-8 here and go through sjis() before they are compared with the
// program's bytes; the half-width katakana would not match otherwise.
std::string out(const std::string& utf8) { return sjis(kBanner + utf8); }

// USER is fixed because the artist written to the TIFF comes from it when no -N is given. The
// result then does not depend on who runs the tests.
RunResult run(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram("rawtotag", args, dir.path(), {{"USER", "tester"}});
}

// A raw image with a .FAL side file.
void rawImage(const TempDir& dir, const std::string& base, int w, int h, const std::string& ext = ".Q0") {
  // Both files must share the base name: the size is looked up beside the image, and without the
  // .FAL it would be taken as 640 x 400 whatever w and h are.
  writeFile(dir / (base + ext), rgbPattern(w, h));
  writeText(dir / (base + ".FAL"), falText(w, h));
}

const char* kUsageText =
    "usage : RAWTOTAG {[-/]opt} file1[.RGB|.Q0] {file2[.TIF]} {[-/]opt}\n"
    "  opt > -B[n]   ﾊﾞｲﾄｵｰﾀﾞｰ指定\n"
    "                  n:ﾊﾞｲﾄｵｰﾀﾞｰ 0=ﾓﾄﾛｰﾗｰ形式(ﾃﾞﾌｫﾙﾄ)\n"
    "                              1=ｲﾝﾃﾙ  形式\n"
    "        -C[x]   生成TIFFｸﾗｽ指定\n"
    "                  x:ｸﾗｽ ID    B: Class B  P: Class P  S: Class S\n"
    "                              G: Class G  R: Class R\n"
    "        -F[n]   充填順序指定\n"
    "                  n:充填方式  0=MSB->LSB\n"
    "                              1=LSB->MSB\n"
    "        -I[n]   IFD 出力位置指定\n"
    "                  n:出力位置  0=ﾌｧｲﾙ末尾に出力(ﾃﾞﾌｫﾙﾄ)\n"
    "                              1=ﾌｧｲﾙ先頭に出力\n"
    "        -S[n]   標本ﾋﾞｯﾄ指定\n"
    "                  n:標本ﾋﾞｯﾄ数(有効値 4,8)\n"
    "        -Nstr   作成者名指定\n"
    "                  str:100文字までの作成者名\n"
    "        -RE[n]  減色ｵﾌﾟｼｮﾝ指定(Class B出力用)\n"
    "                  n:減色ﾓｰﾄﾞ  0=4x4ﾃﾞｨｻﾞ(ﾃﾞﾌｫﾙﾄ)\n"
    "                              1=p-tile(1)\n"
    "                              2=p-tile(2)\n";

// Errors and refusals go to standard error; the banner, the usage text and
// the version line to standard output.
struct CliCase {
  // Becomes part of the gtest name, so it has to be unique in its table and made of letters,
  // digits and underscores only.
  const char* name;
  std::vector<std::string> args;
  // The whole of standard error in UTF-8, compared exactly; empty means that nothing may be
  // printed there.
  std::string message;
  int status;
  std::string stdoutAfterBanner = "";
};

// Shared by the option pairs that are each valid alone: four bits without a class (R is the
// default) or with Class B, and p-tile with the default class or Class P.
const std::string kCombination = "このｵﾌﾟｼｮﾝの組み合わせではTIFFﾌｧｲﾙを作成できません\n";

// The expected texts pin how an option is echoed. A known letter comes back in lower case (-B7 as
// -b7) and an unknown one as typed (-Qz). A bad letter after -R is kept (-RX5 as -rX5), while a
// bad digit after -RE loses the E (-RE3 as -r3). The short -V ends with status 1, the long
// --version with 0.
const CliCase kCliCases[] = {
    {"usage", {}, "", 1, kUsageText},
    {"help", {"--help"}, "", 0, kUsageText},
    {"help_short", {"-h", "img"}, "", 0, kUsageText},
    {"version", {"-V", "img"}, "", 1, "This software TAGWORK version 1.30.000 used.\n"},
    {"version_long", {"img", "--version"}, "", 0, "This software TAGWORK version 1.30.000 used.\n"},
    {"byte_order", {"-B7", "img"}, "ｵﾌﾟｼｮﾝ -b7 は間違った指定です\n", 1},
    {"class", {"-Cx1", "img"}, "ｵﾌﾟｼｮﾝ -cx1 は間違った指定です\n", 1},
    {"fill_order", {"-f2"}, "ｵﾌﾟｼｮﾝ -f2 は間違った指定です\n", 1},
    {"layout", {"-I9"}, "ｵﾌﾟｼｮﾝ -i9 は間違った指定です\n", 1},
    {"white_is_zero", {"-O5"}, "ｵﾌﾟｼｮﾝ -o5 は間違った指定です\n", 1},
    {"sample_bits", {"-S3"}, "ｵﾌﾟｼｮﾝ -s3 は間違った指定です\n", 1},
    {"reduce_letter", {"-RX5"}, "ｵﾌﾟｼｮﾝ -rX5 は間違った指定です\n", 1},
    {"reduce_digit", {"-RE3"}, "ｵﾌﾟｼｮﾝ -r3 は間違った指定です\n", 1},
    {"reduce_bare", {"-R"}, "ｵﾌﾟｼｮﾝ -r は間違った指定です\n", 1},
    {"unknown_letter", {"-Qz"}, "ｵﾌﾟｼｮﾝ -Qz は間違った指定です\n", 1},
    {"double_dash_alone", {"--"}, "処理ﾌｧｲﾙ名を指定してください\n", 1},
    {"double_dash_then_option", {"--", "-B7"}, "指定されたﾌｧｲﾙが見つかりません\n", 1},
    {"first_error_ends", {"-B7", "-Cx"}, "ｵﾌﾟｼｮﾝ -b7 は間違った指定です\n", 1},
    {"artist_empty", {"-N", "img"}, "作成者名称を指定して下さい\n", 1},
    {"artist_too_long", {"-N" + std::string(101, 'a'), "img"}, "作成者名称は100文字までしか受け付けません\n", 1},
    {"four_bits_alone", {"-S4", "img"}, kCombination, 1},
    {"four_bits_bilevel", {"-S4", "-CB", "img"}, kCombination, 1},
    {"ptile_rgb", {"-RE1", "img"}, kCombination, 1},
    {"ptile_palette", {"-CP", "-RE2", "img"}, kCombination, 1},
    {"no_input", {"-B1", "-CG"}, "処理ﾌｧｲﾙ名を指定してください\n", 1},
    {"not_found", {"nothing"}, "指定されたﾌｧｲﾙが見つかりません\n", 1},
    {"same_file", {"img.Q0", "img.Q0"}, "入力ﾌｧｲﾙと出力ﾌｧｲﾙが同じです\n", 1},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of CliCase.
// Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Only carries the parameter type. The plain TESTs below can use the same suite name because the
// parameterised ones are registered under the prefix "Errors/".
class RawtotagCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(RawtotagCli, PrintsItsMessageAndExits) {
  const CliCase& c = GetParam();
  TempDir dir;
  // The image is there in every case, so a case naming "img" fails for its options and not for a
  // missing file; only names such as "nothing" reach the not-found message.
  rawImage(dir, "img", 2, 2);
  RunResult r = run(dir, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, out(c.stdoutAfterBanner));
  EXPECT_EQ(r.err, sjis(c.message));
  // Neither a refusal nor the help may create or remove a file. The names are listed in byte
  // order, capitals before small letters.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"img.FAL", "img.Q0"}));
}

INSTANTIATE_TEST_SUITE_P(Errors, RawtotagCli, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawtotagCli, ReportsEachStepOfASuccessfulConversion) {
  TempDir dir;
  rawImage(dir, "img", 5, 3);
  RunResult r = run(dir, {"img.Q0"});
  EXPECT_EQ(r.status, 0);
  // The input is echoed as typed, the output name is made by replacing its extension with .TIF,
  // and the class is R because no -C is given.
  EXPECT_EQ(r.out, out("Input file       : img.Q0+(.fal)\n"
                       "Image size       : 5 x 3\n"
                       "Output file      : img.TIF\n"
                       "Tiff Class       : Class R\n"
                       "\ncomplete.\n"));
  EXPECT_TRUE(fileExists(dir / "img.TIF"));
}

TEST(RawtotagCli, AcceptsAnArtistOfOneHundredCharacters) {
  TempDir dir;
  rawImage(dir, "img", 2, 2);
  // The longest name accepted; the case "artist_too_long" holds the other side of the limit with
  // 101.
  const std::string name(100, 'n');
  RunResult r = run(dir, {"-N" + name, "img.Q0"});
  ASSERT_EQ(r.status, 0) << r.out;
  TiffFile t;
  ASSERT_TRUE(readTiff(readFile(dir / "img.TIF"), &t));
  // Tag 315 is Artist in the TIFF standard.
  EXPECT_EQ(t.text(315), name);
}

TEST(RawtotagCli, ArtistComesFromUserCutAtOneHundredOrTheDefault) {
  // A long USER is cut, not refused as a long -N is. The limit counts bytes: 99 letters and a
  // three-byte character make 102, and a cut at 100 would keep only the first byte of the
  // character, so the whole character goes and 99 remain.
  struct {
    std::string user;  // "\x01": unset
    std::string artist;
  } cases[] = {
      {"alice", "alice"},
      {std::string(130, 'u'), std::string(100, 'u')},
      // a cut never splits a UTF-8 character
      {std::string(99, 'u') + "\xE3\x81\x82", std::string(99, 'u')},
      {"\x01", "RAWTOTAG User"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    rawImage(dir, "img", 2, 2);
    // Calls runProgram directly because run() would set USER to its own fixed value.
    RunResult r = runProgram("rawtotag", {"img.Q0"}, dir.path(), {{"USER", c.user}});
    ASSERT_EQ(r.status, 0) << r.out;
    TiffFile t;
    ASSERT_TRUE(readTiff(readFile(dir / "img.TIF"), &t));
    EXPECT_EQ(t.text(315), c.artist);
  }
}

// ---- names ----
struct NameCase {
  const char* name;
  std::vector<std::pair<std::string, int>> files;  // name, size in pixels of a 2 x 2 image (or bytes when < 0)
  std::vector<std::string> args;
  std::string input;   // as the console names it
  std::string output;  // the file written
};

// Together the rows fix the search order for a name without extension: .RGB is preferred to .Q0,
// either may be in lower case, and the bare name is also accepted. An .RGB of 48 bytes is passed
// over for the .Q0. Of several names after the input the last is the output, and a default output
// goes into the input's folder.
const NameCase kNameCases[] = {
    {"rgb_added", {{"pic.RGB", 0}, {"pic.Q0", 0}}, {"pic"}, "pic.RGB", "pic.TIF"},
    {"rgb_lower_case", {{"pic.rgb", 0}}, {"pic"}, "pic.rgb", "pic.TIF"},
    {"q0_when_no_rgb", {{"pic.Q0", 0}}, {"pic"}, "pic.Q0", "pic.TIF"},
    {"q0_lower_case", {{"pic.q0", 0}}, {"pic"}, "pic.q0", "pic.TIF"},
    {"as_typed", {{"pic", 0}}, {"pic"}, "pic", "pic.TIF"},
    {"rgb_of_48_bytes", {{"pic.RGB", -48}, {"pic.Q0", 0}}, {"pic"}, "pic.Q0", "pic.TIF"},
    {"last_name_wins", {{"x.q0", 0}}, {"x.q0", "y", "z"}, "x.q0", "z.TIF"},
    {"output_with_extension", {{"x.Q0", 0}}, {"x.Q0", "out.tif"}, "x.Q0", "out.tif"},
    {"options_anywhere", {{"x.Q0", 0}}, {"x.Q0", "-B1", "o", "-I1"}, "x.Q0", "o.TIF"},
    {"relative_folder", {{"sub/pic.Q0", 0}}, {"sub/pic.Q0"}, "sub/pic.Q0", "sub/pic.TIF"},
    {"dot_in_folder", {{"a.b/pic", 0}}, {"a.b/pic"}, "a.b/pic", "a.b/pic.TIF"},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RawtotagNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RawtotagNames, FindsTheInputAndNamesTheOutput) {
  const NameCase& c = GetParam();
  TempDir dir;
  // Made for every case, though only two rows use them. The single quotes keep a path with blanks
  // in one piece for the shell.
  std::system(("mkdir -p '" + dir.path() + "/sub' '" + dir.path() + "/a.b'").c_str());
  for (const auto& [name, size] : c.files) {
    // Only the sign of the size matters: -48 gives 48 bytes of value 1, while zero or more gives
    // the 2 x 2 pattern.
    writeFile(dir / name, size < 0 ? Bytes(static_cast<size_t>(-size), 1) : rgbPattern(2, 2));
    // Strips the extension, but only when the last dot comes after the last slash. In "a.b/pic"
    // the dot is at 1 and the slash at 3, so 1 < 4 keeps the whole name. Without a slash, rfind
    // gives npos and npos + 1 wraps to 0, so "pic.RGB" is cut at its dot, 3.
    std::string base = name.substr(0, name.rfind('.') == std::string::npos || name.rfind('.') < name.rfind('/') + 1
                                          ? name.size()
                                          : name.rfind('.'));
    writeText(dir / (base + ".FAL"), falText(2, 2));
  }
  RunResult r = run(dir, c.args);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Input file       : " + c.input + "+(.fal)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Output file      : " + c.output + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fileExists(dir / c.output));
}

INSTANTIATE_TEST_SUITE_P(Names, RawtotagNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawtotagNames, AnAbsolutePathIsAFileNotAnOption) {
  // A slash may also start an option, as the usage text says, so a path that begins with one is
  // the doubtful case. Running from a second folder shows that the output goes beside the input
  // and not into the working folder.
  TempDir dir, elsewhere;
  rawImage(dir, "pic", 2, 2);
  RunResult r = run(elsewhere, {dir / "pic.Q0"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fileExists(dir / "pic.TIF"));
  EXPECT_TRUE(elsewhere.files().empty());
}

// ---- the side file as the console shows it ----
struct ProbeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // beside img.Q0
  // What the console puts straight after the input name: the kind of side file used, or the DJP
  // type.
  std::string suffix;
  std::string size;
};

// Copies by length, so the zero bytes of a binary DJP survive in a table that holds its files as
// strings.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A .FAL is tried before a .DJP, and a side file that cannot be used ends in the default, shown as
// "+(.ipr)" with 640 x 400 even when no .IPR exists. An .IPR with two numbers instead of four is
// not used either. A width is taken as 16 bits without sign: -25536 + 65536 = 40000. The cut
// palette has 700 of its 768 bytes.
const ProbeCase kProbeCases[] = {
    {"fal_from_tagtoraw", {{"img.FAL", falText(320, 200)}}, "+(.fal)", "320 x 200"},
    {"fal_lower_case", {{"img.fal", falText(3, 2)}}, "+(.fal)", "3 x 2"},
    {"fal_longer_magic_word", {{"img.FAL", "F_ALL(V1.00)xyz 7 8 0 0\r\n"}}, "+(.fal)", "7 x 8"},
    {"fal_wrong_magic_then_ipr",
     {{"img.FAL", "F_ALL(V1.01)\r\n  640   480     0     0\r\n"}, {"img.IPR", "640 480 0 0\r\n"}},
     "+(.ipr)", "640 x 480"},
    {"fal_wins_over_djp", {{"img.FAL", falText(4, 4)}, {"img.DJP", str(djpFile(9, 9, 24, {}, {}))}}, "+(.fal)", "4 x 4"},
    {"ipr_two_numbers", {{"img.IPR", "640 480\r\n"}}, "+(.ipr)", "640 x 400"},
    {"fal_zero_width", {{"img.FAL", falText(0, 5)}}, "+(.ipr)", "640 x 400"},
    {"fal_negative_width_is_16_bit", {{"img.FAL", falText(-25536, 1)}}, "+(.fal)", "40000 x 1"},
    {"djp_palette_cut_short", {{"img.DJP", str(djpFile(2, 2, 0, Bytes(700, 9), {}))}}, "+(.ipr)", "640 x 400"},
    {"djp_short_header", {{"img.DJP", "DJ505J\x02"}}, "+(.ipr)", "640 x 400"},
    {"djp_wrong_magic", {{"img.DJP", str(djpFile(2, 2, 24, {}, {}))}}, "+(.ipr)", "640 x 400"},
    {"djp_read", {{"img.DJP", str(djpFile(6, 5, 24, {}, {}))}}, "(Type 24)", "6 x 5"},
    {"nothing", {}, "+(.ipr)", "640 x 400"},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class RawtotagProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RawtotagProbe, NamesTheSideFileAndTheSize) {
  const ProbeCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "img.Q0", rgbPattern(2, 2));
  for (const auto& [name, text] : c.files) {
    std::string t = text;
    // Spoils the last letter of the magic "DJ505J". The change hangs on the case name: if the row
    // is renamed here or in the table alone, the file stays valid and the case no longer tests a
    // wrong magic.
    if (std::string(c.name) == "djp_wrong_magic") t[5] = 'K';
    writeText(dir / name, t);
  }
  // The exit status is left unchecked because the conversion cannot finish: img.Q0 holds 12 bytes,
  // and even the smallest size expected, 3 x 2, needs 18. The lines compared are printed before
  // the rows run out.
  RunResult r = run(dir, {"img.Q0"});
  EXPECT_NE(r.out.find(sjis("Input file       : img.Q0" + c.suffix + "\nImage size       : " + c.size + "\n")),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(SideFiles, RawtotagProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a .FAL beside a .DJP input, the .DJP file is read as raw RGB from
// its first byte, header included.
TEST(RawtotagProbe, FalBesideADjpReadsItAsRawFromOffsetZero) {
  TempDir dir;
  Bytes djp = djpFile(2, 2, 24, {}, rgbPattern(2, 2));
  writeFile(dir / "img.DJP", djp);
  writeText(dir / "img.FAL", falText(2, 2));
  RunResult r = run(dir, {"img.DJP"});
  ASSERT_EQ(r.status, 0) << r.out;
  TiffFile t;
  ASSERT_TRUE(readTiff(readFile(dir / "img.TIF"), &t));
  // 2 x 2 pixels of three bytes are 12 bytes, taken from the start of the file. Had the header
  // been skipped, the strips would hold the rgbPattern rows instead.
  EXPECT_EQ(t.strips, Bytes(djp.begin(), djp.begin() + 12));
}

// ---- conversion failures: message, status 2, no output left ----
Bytes oneByteShort(Bytes b) {
  // Works on its own copy, so the argument is left alone; b must not be empty, as pop_back on an
  // empty vector is undefined.
  b.pop_back();
  return b;
}
// 256 entries of three bytes. With no entry above 0 in use, the automatic class comes out as Class
// P with 1 bit.
Bytes blackPalette() { return Bytes(768, 0); }
// Gives entries 1 to highest a colour and leaves the rest black, so the bits per sample follow
// from highest: 3 gives 2 bits. It may be 255 at most, where 3 * 255 = 765 is still inside the 768
// bytes.
Bytes paletteUpTo(int highest) {
  Bytes p(768, 0);
  for (int i = 1; i <= highest; ++i) p[3 * i] = 200;
  return p;
}

struct FailCase {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  // Empty where the run is refused before the lines on input, size and output are printed.
  std::string stdoutAfterBanner;
  // Compared with the end of standard error only. It closes with the "Delete" line in the cases
  // where the output had already been created.
  std::string message;  // on standard error
  // A failed conversion ends with 2; the p-tile rows override it with 1 because they count as
  // option errors.
  int status = 2;
};

const std::string kDjp22 = "Input file       : img.DJP(Type 0)\nImage size       : 2 x 2\nOutput file      : img.TIF\n";

// The short inputs miss their size by one byte: 17 of the 18 that 3 x 2 needs in RGB, or 5 of 6 in
// grey. A failure in the first pass of the p-tile search is told apart by the 2 at the end of its
// message. In "row_too_wide", 21846 pixels take 65538 bytes as RGB, where one pixel less would
// take 65535.
const FailCase kFailCases[] = {
    {"auto_class_on_raw", {{"img.Q0", rgbPattern(2, 2)}, {"img.FAL", {}}}, {"-CA", "img.Q0"}, "",
     "DJPファイル以外ではクラス自動判定は利用できません\n"},
    {"palette_on_raw", {{"img.Q0", rgbPattern(2, 2)}}, {"-CP", "img.Q0"}, "",
     "Type 0 DJP以外はClass P TIFFへ変換しません\n"},
    {"palette_on_grey_djp", {{"img.DJP", djpFile(2, 2, 8, {}, Bytes(4, 1))}}, {"-CP", "img.DJP"}, "",
     "Type 0 DJP以外はClass P TIFFへ変換しません\n"},
    {"palette_on_rgb_djp", {{"img.DJP", djpFile(2, 2, 24, {}, Bytes(12, 1))}}, {"-CP", "img.DJP"}, "",
     "Type 0 DJP以外はClass P TIFFへ変換しません\n"},
    // p-tile needs grey tables: refused as an option error once the class is known
    {"ptile_on_auto_rgb", {{"img.DJP", djpFile(2, 2, 24, {}, Bytes(12, 1))}}, {"-CA", "-RE1", "img.DJP"}, "",
     "このｵﾌﾟｼｮﾝの組み合わせではTIFFﾌｧｲﾙを作成できません\n", 1},
    {"ptile_on_auto_palette", {{"img.DJP", djpFile(2, 2, 0, paletteUpTo(20), Bytes(4, 1))}}, {"-CA", "-RE2", "img.DJP"},
     "", "このｵﾌﾟｼｮﾝの組み合わせではTIFFﾌｧｲﾙを作成できません\n", 1},
    {"palette_one_bit", {{"img.DJP", djpFile(2, 2, 0, blackPalette(), Bytes(4, 0))}}, {"-CA", "img.DJP"},
     kDjp22 + "Tiff Class       : Class P 1 BitsSample\n", "指定されたTIFF Classへの変換はｻﾎﾟｰﾄしてません\n\nDelete  \n"},
    {"palette_two_bits", {{"img.DJP", djpFile(2, 2, 0, paletteUpTo(3), Bytes(4, 0))}}, {"-CP", "img.DJP"},
     kDjp22 + "Tiff Class       : Class P 2 BitsSample\n", "指定されたTIFF Classへの変換はｻﾎﾟｰﾄしてません\n\nDelete  \n"},
    {"raw_one_byte_short", {{"img.Q0", oneByteShort(rgbPattern(3, 2))}}, {"img.Q0"},
     "Input file       : img.Q0+(.fal)\nImage size       : 3 x 2\nOutput file      : img.TIF\n"
     "Tiff Class       : Class R\n",
     "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n\nDelete  \n"},
    {"raw_short_in_prescan", {{"img.Q0", Bytes(17, 0)}}, {"-CB", "-RE1", "img.Q0"},
     "Input file       : img.Q0+(.fal)\nImage size       : 3 x 2\nOutput file      : img.TIF\n"
     "Tiff Class       : Class B\n",
     "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました2\n\nDelete  \n"},
    {"djp_pixels_short", {{"img.DJP", djpFile(3, 2, 8, {}, Bytes(5, 1))}}, {"-CG", "img.DJP"},
     "Input file       : img.DJP(Type 8)\nImage size       : 3 x 2\nOutput file      : img.TIF\n"
     "Tiff Class       : Class G 8 BitsSample\n",
     "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n\nDelete  \n"},
    {"row_too_wide", {{"img.Q0", Bytes(10, 0)}, {"img.FAL", {}}}, {"img.Q0"},
     "Input file       : img.Q0+(.fal)\nImage size       : 21846 x 1\nOutput file      : img.TIF\n"
     "Tiff Class       : Class R\n",
     "ﾜｰｸﾒﾓﾘが確保出来ません\n\nDelete  \n"},
    // a separated row of 16384 pixels needs 65536 bytes
    {"cmyk_row_too_wide", {{"img.DJP", djpFile(16384, 60000, 24, {}, Bytes(10, 0))}}, {"-CS", "img.DJP"},
     "Input file       : img.DJP(Type 24)\nImage size       : 16384 x 60000\nOutput file      : img.TIF\n"
     "Tiff Class       : Class S\n",
     "ﾜｰｸﾒﾓﾘが確保出来ません\n\nDelete  \n"},
    {"output_not_creatable", {{"img.Q0", rgbPattern(2, 2)}}, {"img.Q0", "missing/out.TIF"}, "",
     "出力ﾌｧｲﾙが作成出来ません\n"},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class RawtotagFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(RawtotagFailure, PrintsItsMessageAndLeavesNoOutput) {
  const FailCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> before;
  for (const auto& [name, data] : c.files) {
    writeFile(dir / name, data);
    before.push_back(name);
  }
  // raw inputs get their .FAL (3 x 2, or a row too wide for the RGB row)
  for (const auto& [name, data] : c.files) {
    // The side file is chosen by the case name: "row_too_wide" gets its wide row, a name
    // containing "short" gets 3 x 2, the others 2 x 2. Renaming a raw case can therefore change
    // what it tests. An empty img.FAL from the table is overwritten here.
    if (name == "img.Q0") {
      writeText(dir / "img.FAL", std::string(c.name) == "row_too_wide" ? falText(21846, 1)
                                 : std::string(c.name).find("short") != std::string::npos ? falText(3, 2)
                                                                                           : falText(2, 2));
      // Two rows already list img.FAL; a second entry would make the comparison with the folder
      // fail.
      if (std::find(before.begin(), before.end(), "img.FAL") == before.end()) before.push_back("img.FAL");
    }
  }
  // dir.files() gives sorted names, while the table lists them in any order.
  std::sort(before.begin(), before.end());
  RunResult r = run(dir, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, out(c.stdoutAfterBanner));
  EXPECT_TRUE(r.err.ends_with(sjis(c.message))) << r.err;  // after the library's reason, when it has one
  // Shows both that no output is left and that the failed run did not delete its inputs.
  EXPECT_EQ(dir.files(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, RawtotagFailure, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A failed conversion deletes the file it created, but never a device the
// output was sent to (a null device of the test's own, made where allowed).
TEST(RawtotagFailureDevice, AFailedConversionLeavesADeviceInPlace) {
  TempDir dir;
  // 5 bytes where 2 x 2 needs 12, so the read fails after the output has been opened.
  writeFile(dir / "img.Q0", Bytes(5, 0));
  writeText(dir / "img.FAL", falText(2, 2));
  const std::string dev = dir / "null.dev";
  // Character device 1, 3 is the null device on Linux. Making a node needs rights that an ordinary
  // user lacks, hence the skip when mknod fails.
  if (std::system(("mknod '" + dev + "' c 1 3 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  RunResult r = run(dir, {"img.Q0", dev});
  EXPECT_EQ(r.status, 2);
  // Start and end are checked apart, which leaves room for other lines between them.
  EXPECT_TRUE(r.err.starts_with(sjis("ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n"))) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nDelete  \n")) << r.err;
  EXPECT_TRUE(fileExists(dev));
  // and a dry run into the device succeeds
  writeFile(dir / "img.Q0", rgbPattern(2, 2));
  EXPECT_EQ(run(dir, {"img.Q0", dev}).status, 0);
  EXPECT_TRUE(fileExists(dev));
}

}  // namespace

namespace {

// A Q0 of more than 32768 rows that is shorter than its side file says
// fails at the first missing row, in both layouts: the rows are read, not
// skipped.
TEST(RawtotagFailureTall, Q0ShorterThanItsSideFileFails) {
  // The directory of the TIFF goes to the end of the file with -I0 and to its head with -I1.
  for (const char* layout : {"-I0", "-I1"}) {
    SCOPED_TRACE(layout);
    TempDir dir;
    // One pixel a row makes 3 bytes, so 40000 rows need 120000; with 119997 exactly the last row
    // is missing.
    writeFile(dir / "img.Q0", Bytes(3 * 40000 - 3, 0x40));
    writeText(dir / "img.FAL", falText(1, 40000));
    RunResult r = run(dir, {layout, "img.Q0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, out("Input file       : img.Q0+(.fal)\nImage size       : 1 x 40000\nOutput file      : img.TIF\n"
                         "Tiff Class       : Class R\n"));
    // Compared whole, unlike in the failure table: nothing may come before the message here.
    EXPECT_EQ(r.err, sjis("ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n\nDelete  \n"));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"img.FAL", "img.Q0"}));
  }
}

}  // namespace
