// tagmend end to end. The programs it starts are replaced by small scripts
// that log their arguments and end with a chosen status, so that every road
// of tagmend can be driven; the last test runs the real programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

const std::string kBanner = "TAGMEND v1.00  TIFF header normalizer\n";

Bytes tiffBody() {
  Bytes strip(4 * 2, 0x0F);
  return simpleImage(16, 2, 1, 1, 0, strip).sorted().build();
}

Bytes withPrefix(size_t n, const Bytes& body, uint8_t fill = 'x') {
  Bytes out(n, fill);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

class TagmendTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string bin = dir / "bin";
  std::string log = dir / "calls.log";

  void SetUp() override { mkdir(bin.c_str(), 0755); }

  // A stand-in program that appends "name arg1 arg2 ..." to the log and
  // exits with `status`; `extra` is shell code run before (e.g. writing the
  // output file named by an argument).
  void stub(const std::string& name, int status, const std::string& extra = "") {
    std::string path = bin + "/" + name;
    std::ofstream f(path);
    f << "#!/bin/sh\n"
      << "printf '%s' '" << name << "' >> '" << log << "'\n"
      << "for a in \"$@\"; do printf ' [%s]' \"$a\" >> '" << log << "'; done\n"
      << "printf '\\n' >> '" << log << "'\n"
      << extra << "\nexit " << status << "\n";
    f.close();
    chmod(path.c_str(), 0755);
  }

  RunResult mend(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("PATH", bin + ":/usr/bin:/bin");
    env.emplace("TMP", "\x01");
    return runProgram(binPath("tagmend"), args, dir.path(), env);
  }

  std::string calls() { return readText(log); }
};

TEST_F(TagmendTest, RefusesWithoutFileNameOrFile) {
  auto r = mend({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("処理ファイル名を指定してください\n"
                                  "usage : TAGMEND file {[-/]W}\n"
                                  "  opt > -W    TIFF構文に矛盾があるファイルを再構築します\n"));
  r = mend({"missing.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
}

TEST_F(TagmendTest, FileWithoutSignatureIsLeftUntouched) {
  Bytes junk(30000, 'z');
  writeFile(dir / "junk.tif", junk);
  stub("tagaudit", 0);
  auto r = mend({"junk.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("junk.tif にはTIFFヘッダが見つかりません。ファイルは変更しません\n"));
  EXPECT_EQ(readFile(dir / "junk.tif"), junk);
  EXPECT_FALSE(fileExists(dir / "junk.ORG"));
  EXPECT_EQ(calls(), "");
}

TEST_F(TagmendTest, CleanHeaderIsOnlyAudited) {
  Bytes body = tiffBody();
  writeFile(dir / "a.tif", body);
  stub("tagaudit", 0);
  auto r = mend({"a.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n"));
  EXPECT_EQ(calls(), "tagaudit [a.tif] [-c1] [-nl]\n");
  EXPECT_EQ(readFile(dir / "a.tif"), body);
  EXPECT_FALSE(fileExists(dir / "a.ORG"));
}

TEST_F(TagmendTest, PrefixIsMovedAwayAndBackupKept) {
  struct Case {
    size_t prefix;
    std::string name, backup;
  } cases[] = {
      {128, "a.tif", "a.ORG"},
      {20478, "b.tif", "b.ORG"},  // the signature spans two read blocks
      {20477, "c.tif", "c.ORG"},  // starts in the last four bytes of a block
      {40000, "d.tif", "d.ORG"},  // beyond a 16-bit count
      {5, "plain", "plain.ORG"},  // no extension: the backup's is appended
      {7, "dir.d/e", "dir.d/e.ORG"},  // a dot in a folder name is not an extension
  };
  mkdir((dir / "dir.d").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = tiffBody();
    Bytes file = withPrefix(c.prefix, body);
    writeFile(dir / c.name, file);
    stub("tagaudit", 0);
    auto r = mend({c.name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + sjis(std::to_string(c.prefix) + " バイト目からTIFFデータが始まっているので、" +
                                    "TIFFファイルを正規化します。\n変更前のファイルは" + c.backup +
                                    "として保存されます\nTIFFヘッダを正規化しました。\n"));
    EXPECT_EQ(readFile(dir / c.backup), file);
    EXPECT_EQ(readFile(dir / c.name), body);
  }
}

TEST_F(TagmendTest, ExistingBackupStopsBeforeAnyChange) {
  Bytes file = withPrefix(10, tiffBody());
  writeFile(dir / "a.tif", file);
  writeText(dir / "a.ORG", "old");
  stub("tagaudit", 0);
  auto r = mend({"a.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("a.ORGが既に存在するため、処理を中止します\n"));
  EXPECT_EQ(readFile(dir / "a.tif"), file);
  EXPECT_EQ(readText(dir / "a.ORG"), "old");

  writeText(dir / "b.ERR", "old");
  writeFile(dir / "b.tif", tiffBody());
  r = mend({"b.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("b.ERRが既に存在するため、処理を中止します\n"));
  EXPECT_EQ(calls(), "");
}

TEST_F(TagmendTest, FindingsWithoutRebuild) {
  writeFile(dir / "a.tif", tiffBody());
  stub("tagaudit", 0x1C);
  auto r = mend({"a.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n\nTIFF構文に矛盾する箇所があります。\n"
                                  "必要に応じて-wオプションでファイルを修正してください\n"));
}

TEST_F(TagmendTest, RebuildOptionsFollowTheAuditStatus) {
  struct Case {
    int status;
    std::string options;
  } cases[] = {
      {0x3C, "[-cg] [-i1] [-b1] [-s4]"},  // Class G 4, IFD at 8, Intel
      {0x10, "[-cb] [-i0] [-b0]"},        // Class B, IFD at the end, Motorola
      {0x9C, "[-ca] [-i1] [-b1]"},        // Class P 8: chosen from the .DJP type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::remove(log.c_str());
    std::remove((dir / "a.ERR").c_str());
    Bytes body = tiffBody();
    writeFile(dir / "a.tif", body);
    stub("tagaudit", c.status);
    stub("roz_arid", 0, "printf 'DJ505J' > \"$3\"");
    stub("rawtotag", 0, "cp \"$1\" \"$2\"");
    mkdir((dir / "tmp").c_str(), 0755);
    auto r = mend({"a.tif", "-W"}, {{"TMP", dir / "tmp"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n\n正しいTIFF構文へ変換を行います。"
                                    "変更前のファイルはa.errとして保存されます\n\r\nファイルを正規化しました。\n"));
    EXPECT_EQ(readFile(dir / "a.ERR"), body);
    EXPECT_EQ(readText(dir / "a.tif"), "DJ505J");  // what the stand-in rawtotag copied
    // The .DJP file lies in TMP, is named for tagmend, and is gone afterwards.
    std::string l = calls();
    auto p = l.find("roz_arid [DJ505JC] [a.tif] [" + dir.path() + "/tmp/TAGMEND");
    ASSERT_NE(p, std::string::npos) << l;
    auto q = l.find(".DJP]", p);
    std::string djp = l.substr(l.find("[" + dir.path() + "/tmp/", p) + 1);
    djp = djp.substr(0, djp.find(']'));
    EXPECT_NE(l.find("rawtotag [" + djp + "] [a.tif] " + c.options + "\n"), std::string::npos) << l;
    EXPECT_NE(q, std::string::npos);
    EXPECT_FALSE(fileExists(djp));
    EXPECT_TRUE(dir.files() == std::vector<std::string>({"a.ERR", "a.tif", "bin", "calls.log", "tmp"}));
  }
}

TEST_F(TagmendTest, FailuresOfThePrograms) {
  // The plug-in fails: the file stays as it is.
  Bytes body = tiffBody();
  writeFile(dir / "a.tif", body);
  stub("tagaudit", 0x1C);
  stub("roz_arid", 3);
  auto r = mend({"a.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n\n正しいTIFF構文へ変換を行います。"
                                  "変更前のファイルはa.errとして保存されます\n指定プラグインが起動できません\n"));
  EXPECT_EQ(readFile(dir / "a.tif"), body);
  EXPECT_FALSE(fileExists(dir / "a.ERR"));

  // rawtotag fails: the faulty file stays under .ERR and the run says so.
  stub("roz_arid", 0, "printf 'DJ505J' > \"$3\"");
  stub("rawtotag", 255);
  r = mend({"a.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(sjis("rawtotagによる変換に失敗しました。変更前のファイルはa.ERRに残っています\n")),
            std::string::npos);
  EXPECT_EQ(readFile(dir / "a.ERR"), body);
  EXPECT_EQ(dir.files(), std::vector<std::string>({"a.ERR", "bin", "calls.log"}));

  // tagaudit cannot be started (not on PATH), or ends abnormally.
  std::remove((dir / "a.ERR").c_str());
  writeFile(dir / "a.tif", body);
  std::remove((bin + "/tagaudit").c_str());
  r = mend({"a.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\ntagauditが起動できないため、TIFF構文を検査できません\n"));
  stub("tagaudit", 1);
  r = mend({"a.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fileExists(dir / "a.ERR"));
}

TEST_F(TagmendTest, FileNamesNeverReachAShell) {
  for (std::string name : {"a;touch X;.tif", "$(touch Y).tif", "`touch Z`.tif"}) {
    SCOPED_TRACE(name);
    std::remove(log.c_str());
    writeFile(dir / name, withPrefix(3, tiffBody()));
    stub("tagaudit", 0x1C);
    stub("roz_arid", 0, "printf 'DJ505J' > \"$3\"");
    stub("rawtotag", 0, "cp \"$1\" \"$2\"");
    auto r = mend({name, "-w"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(calls().find("tagaudit [" + name + "] [-c1] [-nl]"), std::string::npos) << calls();
    EXPECT_NE(calls().find("rawtotag ["), std::string::npos);
  }
  EXPECT_FALSE(fileExists(dir / "X"));
  EXPECT_FALSE(fileExists(dir / "Y"));
  EXPECT_FALSE(fileExists(dir / "Z"));
}

// The real programs: a file with foreign bytes before its header is
// normalised, checked, and rebuilt with the class, byte order and directory
// position the check reported.
TEST(TagmendWithPrograms, RepairsAndRebuilds) {
  TempDir dir;
  for (auto p : {"tagaudit", "roz_arid", "rawtotag"})
    if (!fileExists(binPath(p))) GTEST_SKIP() << p << " not built";
  // A little-endian bilevel file with its directory at offset 8 but without
  // ResolutionUnit, so that the check has a finding.
  TiffBuilder b(false);
  b.ifdAtHead(true);
  Bytes strip(2 * 4, 0xF0);
  int s = b.blob(strip);
  b.longVal(254, 0).shortVal(256, 16).shortVal(257, 4).shortVal(258, 1).shortVal(259, 1).shortVal(262, 1);
  b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(278, 4).longVal(279, 8);
  b.rationals(282, {{72, 1}}).rationals(283, {{72, 1}});
  Bytes body = b.build();
  Bytes file = withPrefix(128, body, 0);
  file[0] = 'X';
  writeFile(dir / "scan.tif", file);
  auto r = runProgram(binPath("tagmend"), {"scan.tif", "-w"}, dir.path(),
                      {{"PATH", std::string(TW_BIN_DIR) + ":/usr/bin:/bin"}, {"TMP", dir.path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir / "scan.ORG"), file);
  EXPECT_EQ(readFile(dir / "scan.ERR"), body);
  Bytes rebuilt = readFile(dir / "scan.tif");
  ASSERT_GE(rebuilt.size(), 8u);
  EXPECT_EQ(rebuilt[0], 'I');  // little-endian, as the original
  EXPECT_EQ(rebuilt[4], 8);    // directory at the head
  auto audit = runProgram("tagtoraw", {"-r", dir / "scan.tif"}, dir.path());
  EXPECT_NE(audit.out.find("Class B"), std::string::npos) << audit.out;
  for (const auto& f : dir.files()) EXPECT_EQ(f.find(".DJP"), std::string::npos) << f;
}

}  // namespace
