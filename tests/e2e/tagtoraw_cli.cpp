// tagtoraw command line: usage, version, option errors, names and the
// files they lead to.
#include <gtest/gtest.h>

#include <filesystem>

#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// Runs tagtoraw with many argument lists and checks what the command line alone decides: exit
// status, the exact bytes on both output streams, and the names of the files that result. Most
// tests put a small grey image into a TempDir of their own, pass it as the working directory and
// then look at what is there afterwards. Help and a long version request end with 0, while
// argument errors and refused names end with 1, print the banner and leave the directory as it
// was. The expected banner and usage text are shared by the tests as constants.
const std::string kBanner = "TAGTORAW v1.20\n";

// Must stay below kBanner: objects at namespace scope in one file are initialised in order of
// declaration, so the other order would read a string not yet constructed. The text goes through
// sjis because the output is compared byte for byte.
const std::string kUsage = kBanner + sjis("usage : TAGTORAW {[-/]opt} file1[.TIF] {file2[.Q0]} {[-/]opt}\n"
                                  "  opt > -F    ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙをFAL形式で出力(ﾃﾞﾌｫﾙﾄ)\n"
                                  "        -I    ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙをIPR形式で出力\n"
                                  "        -T[n] Class Towns 自動認識ﾚﾍﾞﾙを変更\n"
                                  "                n:認識ﾚﾍﾞﾙ  0=Towns 256 Colorを自動認識(ﾃﾞﾌｫﾙﾄ)\n"
                                  "                            1=Towns 256 Colorを常にClass Gとする\n"
                                  "        -R[n] TIFF書式を解析して出力\n"
                                  "                n:報告ﾚﾍﾞﾙ  0=Class表示(ﾃﾞﾌｫﾙﾄ)\n"
                                  "                            1=詳細表示\n"
                                  "                            2=詳細表示+ﾌｧｲﾙ位置情報表示\n");

TEST(TagtorawCli, UsageWithoutArgumentsAndOnRequest) {
  // The first element spells out its type because the bare braces after it give the compiler
  // nothing to deduce the list's element type from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"-H", "a.tif"},
                                               {"-F", "--help", "-q"}}) {
    // The empty argument list has no args[0] to use as a label.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    RunResult r = runProgram("tagtoraw", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(TagtorawCli, VersionEndsWithStatusOneAndOnRequestWithZero) {
  for (const char* opt : {"-V", "-v", "--version"}) {
    RunResult r = runProgram("tagtoraw", {"a.tif", opt, "-q"});
    // The second character tells the two forms apart: "-V" has 'V' there and expects 1,
    // "--version" has '-' and expects 0.
    EXPECT_EQ(r.status, opt[1] == '-' ? 0 : 1) << opt;
    EXPECT_EQ(r.out, kBanner + "This software TAGWORK version 1.30.000 used.\n") << opt;
    EXPECT_EQ(r.err, "") << opt;
  }
}

// After "--" every word is a name, also one that begins with "-".
TEST(TagtorawCli, DoubleDashEndsTheOptions) {
  const ImageData d = greyImage(3, 2, 8, 1);
  TempDir dir;
  writeFile(dir / "-x.tif", buildFixtureTiff(d, {}));
  // The "-i" ahead of the double dash still counts and selects the IPR side file. Behind it "-r",
  // otherwise the report option, is the output name and leads to "-r.Q0" and "-r.IPR".
  RunResult r = runProgram("tagtoraw", {"-i", "--", "-x.tif", "-r"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(readFile(dir / "-r.Q0") == d.rgb);
  EXPECT_TRUE(fileExists(dir / "-r.IPR"));
  // Without it the same word is an option.
  r = runProgram("tagtoraw", {"-x.tif"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("ｵﾌﾟｼｮﾝ -x.tif は間違った指定です\n"));
}

TEST(TagtorawCli, ArgumentErrorsEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Both lengths meet at the same limit: 200 characters are refused as they stand, and 196 become
  // 200 once a four-character extension is added.
  const std::string tooLong(200, 'n');
  const std::string fillsBuffer(196, 'n');  // fits, but not with ".TIF" added
  // No input file exists in these runs, so each message also shows that arguments are judged
  // before a file is opened. Rejected levels are reported with the option letter in a fixed case,
  // "-R3" as "-r3" and "-tx" as "-Tx", whereas unknown options come back as typed.
  const Case cases[] = {
      {{"-R3", "a"}, "ｵﾌﾟｼｮﾝ -r3 は間違った指定です\n"},
      {{"a", "-r9x"}, "ｵﾌﾟｼｮﾝ -r9x は間違った指定です\n"},
      {{"-T2", "a"}, "ｵﾌﾟｼｮﾝ -T2 は間違った指定です\n"},
      {{"-tx"}, "ｵﾌﾟｼｮﾝ -Tx は間違った指定です\n"},
      {{"-x", "a"}, "ｵﾌﾟｼｮﾝ -x は間違った指定です\n"},
      {{"a", "-qual"}, "ｵﾌﾟｼｮﾝ -qual は間違った指定です\n"},
      {{"--"}, "入力ﾌｧｲﾙを指定してください\n"},
      {{"-F"}, "入力ﾌｧｲﾙを指定してください\n"},
      {{"-i", "-t1", "-r"}, "入力ﾌｧｲﾙを指定してください\n"},
      {{tooLong}, "ﾌｧｲﾙ名が長すぎます\n"},
      {{"a.tif", tooLong}, "ﾌｧｲﾙ名が長すぎます\n"},
      {{fillsBuffer}, "ﾌｧｲﾙ名が長すぎます\n"},
      {{"a.tif", fillsBuffer + ".Q"}, "ﾌｧｲﾙ名が長すぎます\n"},  // its side file would not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    RunResult r = runProgram("tagtoraw", c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, sjis(c.message));
    EXPECT_TRUE(dir.files().empty());
  }
}

// Which input is read and which files are written for the names given.
TEST(TagtorawCli, InputAndOutputNames) {
  struct Case {
    const char* stored;  // the input file as it exists
    std::vector<std::string> args;
    const char* shownInput;
    const char* shownOutput;
    const char* side;
  };
  // With several names the last one is the output, so "b3" wins over "b2", and with "-I" and "-F"
  // together the later option wins. An extension given for the output is kept for the image and
  // replaced for the side file: "out.raw" goes with "out.FAL". A dot in a folder name, as in
  // "sub.d/scan", does not count as an extension.
  const Case cases[] = {
      {"pic.TIF", {"pic"}, "pic.TIF", "pic.Q0", "pic.FAL"},
      {"pic.tif", {"pic"}, "pic.tif", "pic.Q0", "pic.FAL"},
      {"pic", {"pic"}, "pic", "pic.Q0", "pic.FAL"},
      {"Pic.tif", {"-i", "Pic", "out"}, "Pic.tif", "out.Q0", "out.IPR"},
      {"a.tif", {"a.tif", "b2", "b3"}, "a.tif", "b3.Q0", "b3.FAL"},
      {"a.tif", {"a.tif", "out.raw", "-I", "-F"}, "a.tif", "out.raw", "out.FAL"},
      {"sub/scan.tif", {"sub/scan.tif"}, "sub/scan.tif", "sub/scan.Q0", "sub/scan.FAL"},
      {"sub.d/scan", {"sub.d/scan"}, "sub.d/scan", "sub.d/scan.Q0", "sub.d/scan.FAL"},
      {"a.b.tif", {"a.b.tif", "sub/x"}, "a.b.tif", "sub/x.Q0", "sub/x.FAL"},
      // a name made from the input always gets .Q0: two dotted inputs never share a side file
      {"scan.2024.tif", {"scan.2024.tif"}, "scan.2024.tif", "scan.2024.Q0", "scan.2024.FAL"},
  };
  const ImageData d = greyImage(3, 2, 8, 1);
  const Bytes tiff = buildFixtureTiff(d, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "sub.d");
    writeFile(dir / c.stored, tiff);
    RunResult r = runProgram("tagtoraw", c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    // The last three characters are the extension without its dot: "pic.FAL" has 7, so the
    // substring starts at 4 and gives "FAL".
    const std::string sideExt = std::string(c.side).substr(std::string(c.side).size() - 3);
    EXPECT_EQ(r.out, kBanner + "Input file       : " + c.shownInput + "\nImage size       : 3 x 2\nOutput file      : " +
                         c.shownOutput + "+(." + sideExt + ")\nTiff Class       : Class G 8 BitsSample\n\ncomplete.\n");
    EXPECT_TRUE(readFile(dir / c.shownOutput) == d.rgb);
    EXPECT_TRUE(fileExists(dir / c.side));
  }
}

// Writing the Q0 or the side file over the image being read would lose it.
TEST(TagtorawCli, OutputThatIsTheInputIsRefused) {
  // The clash is with the default Q0 name in the first case, with a named output in the next two
  // and with the side file in the last two. "./pic.tif" differs from "pic.tif" as text but is the
  // same file, so comparing the strings would not be enough.
  const std::vector<std::vector<std::string>> cases = {
      {"pic.Q0"}, {"pic.tif", "pic.tif"}, {"pic.tif", "./pic.tif"}, {"pic.FAL"}, {"-i", "pic.IPR", "pic"}};
  const Bytes tiff = buildFixtureTiff(greyImage(3, 2, 8, 1), {});
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    TempDir dir;
    // The input name is the second argument when an option comes first.
    const std::string stored = args[0] == "-i" ? args[1] : args[0];
    writeFile(dir / stored, tiff);
    RunResult r = runProgram("tagtoraw", args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, sjis("入力ﾌｧｲﾙと出力ﾌｧｲﾙが同じです\n"));
    EXPECT_TRUE(readFile(dir / stored) == tiff);
    EXPECT_EQ(dir.files(), std::vector<std::string>{stored});
  }
}

// An output name keeps its own extension, so "out.FAL" would be both the image and its side file.
// With "-i" the same happens to "out.IPR".
TEST(TagtorawCli, OutputThatIsItsOwnSideFileIsRefused) {
  const Bytes tiff = buildFixtureTiff(greyImage(3, 2, 8, 1), {});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pic.tif", "out.FAL"},
                                               std::vector<std::string>{"-i", "pic.tif", "out.IPR"}}) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    writeFile(dir / "pic.tif", tiff);
    RunResult r = runProgram("tagtoraw", args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, sjis("出力ﾌｧｲﾙとｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙが同じです\n"));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"pic.tif"});
  }
}

// The usage text allows "/" as an option mark as well as "-", yet a word that starts an absolute
// path has to be taken as a file name. No working directory is passed, so the full path alone must
// lead to the input and to both outputs.
TEST(TagtorawCli, AbsolutePathIsAName) {
  TempDir dir;
  const ImageData d = greyImage(2, 2, 8, 1);
  writeFile(dir / "abs.tif", buildFixtureTiff(d, {}));
  const std::string in = dir / "abs";
  RunResult r = runProgram("tagtoraw", {in});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Input file       : " + in + ".tif\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(dir / "abs.Q0") == d.rgb);
  EXPECT_TRUE(fileExists(dir / "abs.FAL"));
}

}  // namespace
