// The programs on a Linux console: the encoding the locale gives, errors and
// refusals on standard error, the progress meter only on a terminal, and the
// help and version options of the programs that have no test file of their
// own for them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <future>
#include <locale.h>

#include "rawtotag_fixtures.h"
#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// A locale the tests can use: the system's own, or one made for the test
// run with localedef (found through LOCPATH) when the system lacks it.
struct TestLocale {
  std::string locpath;  // empty: the system's locale
  bool available = false;
};

bool systemHasLocale(const char* name) {
  locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (!l) return false;
  freelocale(l);
  return true;
}

// An unset locale variable for runProgram, and the variables that name
// the locale (all unset unless a case sets one).
const std::string kUnset = "\x01";

TEST(ConsoleLocale, CodesetChoosesTheEncodingWhenTagworkCharsetIsUnset) {
  struct Case {
    const char* label;
    const char* variable;  // null: no locale variable at all
    const char* locale;
    const char* source;   // localedef -i and -f, to make the locale when missing
    const char* charmap;
    bool sjis;
    const char* charset = nullptr;  // TAGWORK_CHARSET, unset when null
  };
  const Case cases[] = {
      {"C", "LANG", "C", nullptr, nullptr, false},
      {"POSIX", "LC_ALL", "POSIX", nullptr, nullptr, false},
      {"unset", nullptr, nullptr, nullptr, nullptr, false},
      {"ja_JP.SJIS", "LC_CTYPE", "ja_JP.SJIS", "ja_JP", "SHIFT_JIS", true},
      {"ja_JP.UTF-8", "LANG", "ja_JP.UTF-8", "ja_JP", "UTF-8", false},
      {"en_US.UTF-8", "LC_ALL", "en_US.UTF-8", "en_US", "UTF-8", false},
      {"locale that does not exist", "LANG", "xx_XX.SJIS", nullptr, nullptr, false},
      // TAGWORK_CHARSET still decides when it is set.
      {"SJIS asked for in C", "LC_ALL", "C", nullptr, nullptr, true, "SJIS"},
      {"UTF-8 asked for in ja_JP.SJIS", "LC_ALL", "ja_JP.SJIS", "ja_JP", "SHIFT_JIS", false, "utf-8"},
  };

  // Locales the system lacks are made for this test, all at once.
  TempDir made;
  std::map<std::string, TestLocale> locales;
  std::vector<std::future<void>> building;
  const std::string localedef = toolPath("localedef");
  for (const Case& c : cases) {
    if (!c.locale || locales.count(c.locale)) continue;
    TestLocale& l = locales[c.locale];
    if (!c.source || systemHasLocale(c.locale)) {
      l.available = true;  // C, POSIX, installed locales, and the one meant not to exist
      continue;
    }
    if (localedef.empty()) continue;
    l.locpath = made.path();
    const std::string out = made / c.locale;
    building.push_back(std::async(std::launch::async, [&localedef, c, out, &l] {
      // A Shift_JIS locale is not ASCII-compatible; localedef says so and
      // writes it all the same.
      runProgram(localedef, {"--no-warnings=ascii", "-c", "-i", c.source, "-f", c.charmap, out});
      l.available = fileExists(out + "/LC_CTYPE");
    }));
  }
  for (auto& b : building) b.get();

  const std::string line = "  opt > -F    ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙをFAL形式で出力(ﾃﾞﾌｫﾙﾄ)\n";
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> env = {{"TAGWORK_CHARSET", c.charset ? c.charset : kUnset},
                                              {"LC_ALL", kUnset},
                                              {"LC_CTYPE", kUnset},
                                              {"LANG", kUnset},
                                              {"LOCPATH", kUnset}};
    if (c.locale) {
      const TestLocale& l = locales[c.locale];
      if (!l.available) {
        skipped.push_back(c.label);
        continue;
      }
      env[c.variable] = c.locale;
      if (!l.locpath.empty()) env["LOCPATH"] = l.locpath;
    }
    RunResult r = runProgram("tagtoraw", {}, "", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.sjis ? sjis(line) : line), std::string::npos) << r.out;
  }
  for (const std::string& s : skipped)
    std::printf("[  SKIPPED ] locale %s: not installed and localedef could not make it\n", s.c_str());
}

// Errors and refusals go to standard error, so `prog ... >/dev/null` still
// says what went wrong; standard output keeps only the banner.
TEST(ConsoleStreams, ErrorsAndRefusalsOfEveryProgramGoToStandardError) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string notFound = "入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません";
  const Case cases[] = {
      {"tagtoraw", {"nosuch.tif"}, notFound},
      {"tagtoraw", {"-q", "a.tif"}, "ｵﾌﾟｼｮﾝ -q は間違った指定です"},
      {"tagtoraw", {"-r", "nosuch.tif"}, "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"},
      {"rawtotag", {"nosuch"}, "指定されたﾌｧｲﾙが見つかりません"},
      {"rawtotag", {"-S4", "a"}, "このｵﾌﾟｼｮﾝの組み合わせではTIFFﾌｧｲﾙを作成できません"},
      {"tagaudit", {"nosuch.tif"}, "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"},
      {"tagaudit", {"-c", "nosuch.tif"}, "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"},
      {"tagaudit", {"-D7", "a.tif"}, "ｵﾌﾟｼｮﾝ -D7 は間違った指定です"},
      {"roz_arid", {"DJ505JC", "nosuch.tif", "o.djp"}, "roz_arid: nosuch.tif が存在しないか、TIFFﾌｧｲﾙではありません"},
      {"roz_arid", {"XX", "a.tif", "o.djp"}, "roz_arid: 未対応のﾓｰﾄﾞ XX が指定されました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    TempDir dir;
    RunResult r = runProgram(c.program, c.args, dir.path());
    EXPECT_NE(r.err.find(sjis(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(sjis(c.message)), std::string::npos) << r.out;
  }
}

TEST(ConsoleMeter, DrawnWhenStandardErrorIsATerminal) {
  struct Case {
    uint16_t rows;
    std::string meter;
  };
  // A bar for most images, a dot for 16 rows or fewer.
  for (const Case& c : {Case{40, meterText(40)}, Case{5, meterText(5)}}) {
    SCOPED_TRACE(c.rows);
    TempDir dir;
    const ImageData d = greyImage(7, c.rows, 8, 1);
    writeFile(dir / "a.tif", buildFixtureTiff(d, {}));
    RunResult tty = runProgramOnTerminal("tagtoraw", {"a.tif"}, dir.path());
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(tty.err, c.meter);
    RunResult pipe = runProgram("tagtoraw", {"a.tif"}, dir.path());
    EXPECT_EQ(pipe.err, "");
    EXPECT_EQ(tty.out, pipe.out);  // standard output is the same either way
    EXPECT_TRUE(readFile(dir / "a.Q0") == d.rgb);
  }
}

TEST(ConsoleMeter, PrescanLabelAndErrorsAfterTheMeterOnATerminal) {
  TempDir dir;
  writeFile(dir / "img.Q0", rgbPattern(10, 40));
  writeText(dir / "img.FAL", falText(10, 40));
  RunResult r = runProgramOnTerminal("rawtotag", {"-CB", "-RE1", "img.Q0"}, dir.path(), {{"USER", "t"}});
  EXPECT_EQ(r.status, 0);
  // The bar, the label over it, the pre-scan's marks, the blanked line and
  // the conversion's bar.
  const std::string frame = "0% " + std::string(20, '.') + " 100%" + std::string(24, '\b');
  EXPECT_TRUE(r.err.starts_with(frame + "Pre-scanning \b*>")) << r.err;
  EXPECT_NE(r.err.find("\r" + std::string(40, ' ') + "\r" + frame), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\b ")) << r.err;

  // A failure part-way: the message follows the meter on the terminal.
  writeFile(dir / "short.Q0", Bytes(10 * 3 * 20, 0));
  writeText(dir / "short.FAL", falText(10, 40));
  r = runProgramOnTerminal("rawtotag", {"short.Q0"}, dir.path(), {{"USER", "t"}});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.find(frame), 0u) << r.err;
  EXPECT_NE(r.err.find(sjis("ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました\n")), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(sjis("ﾌｧｲﾙ読み込み中")), std::string::npos);
}

TEST(ConsoleOptions, RozAridHelpVersionAndDoubleDash) {
  const std::string usage = "usage : roz_arid DJ505JC file.tif file.djp\n";
  for (const char* help : {"--help", "-h"}) {
    RunResult r = runProgram("roz_arid", {help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, usage) << help;
    EXPECT_EQ(r.err, "") << help;
  }
  RunResult r = runProgram("roz_arid", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "This software TAGWORK version 1.30.000 used.\n");
  r = runProgram("roz_arid", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage);

  // Its words are positional; "--" first lets a name begin with "-".
  TempDir dir;
  writeFile(dir / "-in.tif", buildFixtureTiff(greyImage(3, 2, 8, 1), {}));
  r = runProgram("roz_arid", {"--", "DJ505JC", "-in.tif", "-out.djp"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fileExists(dir / "-out.djp"));
}

TEST(ConsoleOptions, TagmendHelpVersionUsageAndDoubleDash) {
  const std::string banner = "TAGMEND v1.00  TIFF header normalizer\n";
  const std::string usage = sjis("usage : TAGMEND {-opt} file {-opt}\n"
                                 "  opt > -W    TIFF構文に矛盾があるファイルを再構築します\n");
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, banner + usage, ""},
      {{"a.tif", "-h"}, 0, banner + usage, ""},
      {{"--version"}, 0, banner, ""},
      // no name, or an option that is not one: the message and the usage
      {{"-w"}, 1, banner, sjis("処理ファイル名を指定してください\n") + usage},
      {{"-x", "a.tif"}, 1, banner, sjis("ｵﾌﾟｼｮﾝ -x は間違った指定です\n") + usage},
      {{"--"}, 1, banner, sjis("処理ファイル名を指定してください\n") + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runProgram("tagmend", c.args, dir.path(), {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(dir.files().empty());

  // After "--" the name may begin with "-": a file with a sound header is
  // left as it is (the check then finds no tagaudit on this PATH).
  writeFile(dir / "-a.tif", buildFixtureTiff(greyImage(3, 2, 8, 1), {}));
  RunResult r = runProgram("tagmend", {"--", "-a.tif"}, dir.path(), {{"PATH", "/nonexistent"}});
  EXPECT_NE(r.out.find(sjis("TIFFヘッダは正常です。")), std::string::npos) << r.out;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"-a.tif"});
}

}  // namespace
