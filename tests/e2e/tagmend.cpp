// tagmend end to end. The programs it starts are replaced by small scripts
// that log their arguments and end with a chosen status, so that every road
// of tagmend can be driven, faults, crashes and signals included; the last
// tests run the real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

const std::string kBanner = "TAGMEND v1.00  TIFF header normalizer\n";
const std::string kUsage = sjis(
    "usage : TAGMEND {-opt} file {-opt}\n"
    "  opt > -W    TIFF構文に矛盾があるファイルを再構築します\n");

Bytes tiffBody() {
  Bytes strip(4 * 2, 0x0F);
  return simpleImage(16, 2, 1, 1, 0, strip).sorted().build();
}

Bytes withPrefix(size_t n, const Bytes& body, uint8_t fill = 'x') {
  Bytes out(n, fill);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Waits until `found` says yes (a stand-in program or tagmend has got so
// far); false after `seconds`.
template <typename Found>
bool waitUntil(Found found, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!found()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The argument of one call in the log: the `index`th [..] of the first line
// that starts with `program`.
std::string argOf(const std::string& log, const std::string& program, size_t index) {
  size_t p = log.find(program + " [");
  if (p == std::string::npos) return "";
  std::string line = log.substr(p, log.find('\n', p) - p);
  size_t at = 0;
  for (size_t i = 0; i <= index; ++i) {
    at = line.find('[', at);
    if (at == std::string::npos) return "";
    if (i < index) ++at;
  }
  return line.substr(at + 1, line.find(']', at) - at - 1);
}

class TagmendTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string bin = dir / "bin";
  std::string tmp = dir / "tmp";
  std::string log = dir / "calls.log";

  void SetUp() override {
    mkdir(bin.c_str(), 0755);
    mkdir(tmp.c_str(), 0700);
  }

  // A stand-in program that appends "name [arg1] [arg2] ..." to the log and
  // exits with `status`; `extra` is shell code run before (e.g. writing the
  // output file named by an argument).
  void stub(const std::string& name, int status, const std::string& extra = "") {
    std::string path = bin + "/" + name;
    std::ofstream f(path);
    f << "#!/bin/sh\n"
      << "LOG='" << log << "'\n"
      << "printf '%s' '" << name << "' >> \"$LOG\"\n"
      << "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$LOG\"; done\n"
      << "printf '\\n' >> \"$LOG\"\n"
      << extra << "\nexit " << status << "\n";
    f.close();
    chmod(path.c_str(), 0755);
  }
  // Stand-ins for a rebuild that works: the check reports findings, the
  // plug-in writes a DJP file, rawtotag copies it to its output.
  void workingPrograms(int auditStatus = 0x1C) {
    stub("tagaudit", auditStatus);
    stub("roz_arid", 0, "printf 'DJ505J' > \"$3\"");
    stub("rawtotag", 0, "cp \"$1\" \"$2\"");
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> env) {
    env.emplace("PATH", bin + ":/usr/bin:/bin");
    env.emplace("TMP", tmp);
    return env;
  }
  RunResult mend(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    return runProgram(binPath("tagmend"), args, dir.path(), environment(std::move(env)));
  }
  RunningProgram start(const std::vector<std::string>& args) {
    return startProgram(binPath("tagmend"), args, dir.path(), environment({}));
  }

  std::string calls() { return readText(log); }

  // Nothing of the run is left: no temporary name in the folder, nothing in TMP.
  void expectNothingLeft() {
    for (const auto& f : dir.files()) {
      EXPECT_EQ(f.find("TAGMEND"), std::string::npos) << f;
      EXPECT_FALSE(f.size() > 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) << f;
    }
    EXPECT_EQ(listFolder(tmp), std::vector<std::string>{});
  }
};

TEST_F(TagmendTest, CommandLineMistakesChangeNothing) {
  Bytes file = withPrefix(10, tiffBody());
  writeFile(dir / "a.tif", file);
  workingPrograms();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, sjis("処理ファイル名を指定してください\n") + kUsage},
      {{"-w"}, sjis("処理ファイル名を指定してください\n") + kUsage},
      {{"missing.tif"}, sjis("missing.tif を開けません\n")},
      {{"-x", "a.tif"}, sjis("ｵﾌﾟｼｮﾝ -x は間違った指定です\n") + kUsage},
      {{"a.tif", "-wx"}, sjis("ｵﾌﾟｼｮﾝ -wx は間違った指定です\n") + kUsage},
      {{"a.tif", "b.tif"}, sjis("処理ファイルは1つだけ指定してください: b.tif\n") + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = mend(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(readFile(dir / "a.tif"), file);
  EXPECT_FALSE(fileExists(dir / "a.ORG"));
  EXPECT_FALSE(fileExists(log));
}

// The option may come before or after the name, as on any Linux command.
TEST_F(TagmendTest, OptionBeforeOrAfterTheName) {
  for (auto args : {std::vector<std::string>{"-w", "a.tif"}, {"-W", "a.tif"}, {"a.tif", "-w"}}) {
    SCOPED_TRACE(args[0]);
    std::remove(log.c_str());
    std::remove((dir / "a.ERR").c_str());
    writeFile(dir / "a.tif", tiffBody());
    workingPrograms();
    auto r = mend(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(calls().find("rawtotag ["), std::string::npos) << calls();
    EXPECT_EQ(readText(dir / "a.tif"), "DJ505J");
  }
}

// A device or a FIFO would be read forever or wait forever: refused at once.
TEST_F(TagmendTest, InputsThatAreNoFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir / "pipe.tif").c_str(), 0600), 0);
  mkdir((dir / "folder.tif").c_str(), 0755);
  workingPrograms();
  for (std::string name : {std::string("/dev/zero"), std::string("pipe.tif"), std::string("folder.tif")}) {
    SCOPED_TRACE(name);
    RunningProgram p = start({name, "-w"});
    auto r = finishProgram(p, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sjis(name + " は通常のファイルではありません\n"));
  }
  EXPECT_FALSE(fileExists(log));
  expectNothingLeft();
}

TEST_F(TagmendTest, FileWithoutSignatureIsLeftUntouched) {
  Bytes junk(30000, 'z');
  writeFile(dir / "junk.tif", junk);
  stub("tagaudit", 0);
  auto r = mend({"junk.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, sjis("junk.tif にはTIFFヘッダが見つかりません。ファイルは変更しません\n"));
  EXPECT_EQ(readFile(dir / "junk.tif"), junk);
  EXPECT_FALSE(fileExists(dir / "junk.ORG"));
  EXPECT_FALSE(fileExists(log));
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
  EXPECT_TRUE(listFolder(dir / "dir.d") == std::vector<std::string>({"e", "e.ORG"}));
  expectNothingLeft();
}

// A link is followed: the file at its end is mended, its backup lies beside
// it, and the link stays a link.
TEST_F(TagmendTest, SymbolicLinkIsFollowed) {
  const Bytes body = tiffBody(), file = withPrefix(30, body);
  mkdir((dir / "real").c_str(), 0755);
  writeFile(dir / "real/scan.tif", file);
  ASSERT_EQ(symlink("real/scan.tif", (dir / "link.tif").c_str()), 0);
  workingPrograms();
  auto r = mend({"link.tif", "-w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(sjis("/real/scan.ORGとして保存されます")), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(lstat((dir / "link.tif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readText(dir / "real/scan.tif"), "DJ505J");
  EXPECT_EQ(readFile(dir / "real/scan.ORG"), file);
  EXPECT_EQ(readFile(dir / "real/scan.ERR"), body);
  EXPECT_EQ(listFolder(dir / "real"), std::vector<std::string>({"scan.ERR", "scan.ORG", "scan.tif"}));
  expectNothingLeft();
}

// A disk that fills up during the header move (here a file-size limit)
// leaves the file and its name as they were, and no backup.
TEST_F(TagmendTest, FullDiskDuringTheMoveChangesNothing) {
  Bytes body = tiffBody();
  body.resize(body.size() + (1u << 20), 0x5A);
  const Bytes file = withPrefix(100, body);
  writeFile(dir / "a.tif", file);
  stub("tagaudit", 0);
  // The limit is below the file's size; a write past it fails (EFBIG).
  auto r = runProgram("/bin/sh", {"-c", "ulimit -f 256; trap '' XFSZ; exec \"$0\" \"$@\"", binPath("tagmend"), "a.tif"},
                      dir.path(), environment({}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("作成できません\n"));
  EXPECT_EQ(readFile(dir / "a.tif"), file);
  EXPECT_FALSE(fileExists(dir / "a.ORG"));
  EXPECT_FALSE(fileExists(log));
  expectNothingLeft();
}

// tagaudit and rawtotag add ".TIF" to a name without an extension: handed
// "scan", they would check and overwrite a neighbour scan.TIF. They get
// names of their own that reach exactly the file.
TEST_F(TagmendTest, NameWithoutExtensionNeverReachesItsNeighbour) {
  const Bytes body = tiffBody();
  const Bytes neighbour = withPrefix(3, body, 'n');
  for (bool move : {false, true}) {
    SCOPED_TRACE(move);
    std::remove(log.c_str());
    for (auto n : {"scan.ORG", "scan.ERR", "seen"}) std::remove((dir / n).c_str());
    const Bytes file = move ? withPrefix(5, body) : body;
    writeFile(dir / "scan", file);
    writeFile(dir / "scan.TIF", neighbour);
    writeFile(dir / "scan.tif", neighbour);
    workingPrograms();
    stub("tagaudit", 0x1C, "cat \"$1\" >> '" + dir / "seen" + "'");
    auto r = mend({"scan", "-w"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "scan.TIF"), neighbour);
    EXPECT_EQ(readFile(dir / "scan.tif"), neighbour);
    EXPECT_EQ(readText(dir / "scan"), "DJ505J");
    EXPECT_EQ(readFile(dir / "scan.ERR"), body);
    if (move) {
      EXPECT_EQ(readFile(dir / "scan.ORG"), file);
    }
    // The check saw the file, then the rebuilt file; every name the
    // programs were given has an extension, so they take it as it stands.
    Bytes seen = body;
    for (char ch : std::string("DJ505J")) seen.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(readFile(dir / "seen"), seen);
    const std::string l = calls();
    std::string checked = argOf(l, "tagaudit", 0), written = argOf(l, "rawtotag", 1);
    EXPECT_NE(checked.find(".TIF"), std::string::npos) << l;
    EXPECT_NE(checked, "scan.TIF");
    EXPECT_NE(written.find(".TIF"), std::string::npos) << l;
    EXPECT_NE(written, "scan.TIF");
    EXPECT_EQ(argOf(l, "roz_arid", 1), "scan") << l;  // the plug-in takes any name as it is
    expectNothingLeft();
  }
}

// The new files keep the old one's permissions (and its owner where we may
// set it); the backups are the old file itself.
TEST_F(TagmendTest, ModeAndOwnerAreKept) {
  const bool root = geteuid() == 0;
  for (mode_t mode : {mode_t{0600}, mode_t{0444}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    for (auto n : {"a.ORG", "a.ERR", "a.tif"}) std::remove((dir / n).c_str());
    writeFile(dir / "a.tif", withPrefix(20, tiffBody()));
    chmod((dir / "a.tif").c_str(), mode);
    if (root) {
      ASSERT_EQ(chown((dir / "a.tif").c_str(), 4321, 4322), 0);
    }
    workingPrograms();
    auto r = mend({"a.tif", "-w"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto n : {"a.tif", "a.ORG", "a.ERR"}) {
      SCOPED_TRACE(n);
      struct stat st = statOf(dir / n);
      EXPECT_EQ(st.st_mode & 07777, mode);
      if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
      }
    }
    EXPECT_EQ(readText(dir / "a.tif"), "DJ505J");
  }
  if (!root) std::printf("not root: the owner of the new files is not tried\n");
}

TEST_F(TagmendTest, ExistingBackupStopsBeforeAnyChange) {
  Bytes file = withPrefix(10, tiffBody());
  writeFile(dir / "a.tif", file);
  writeText(dir / "a.ORG", "old");
  stub("tagaudit", 0);
  auto r = mend({"a.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("a.ORGが既に存在するため、処理を中止します\n"));
  EXPECT_EQ(readFile(dir / "a.tif"), file);
  EXPECT_EQ(readText(dir / "a.ORG"), "old");

  writeText(dir / "b.ERR", "old");
  writeFile(dir / "b.tif", tiffBody());
  r = mend({"b.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, sjis("b.ERRが既に存在するため、処理を中止します\n"));
  EXPECT_FALSE(fileExists(log));
  expectNothingLeft();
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
    workingPrograms(c.status);
    // The plug-in notes the folder of the DJP file while it exists.
    stub("roz_arid", 0, "printf 'DJ505J' > \"$3\"; stat -c '%a %u' \"$(dirname \"$3\")\" > '" + dir / "folder" + "'");
    auto r = mend({"a.tif", "-W"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n\n正しいTIFF構文へ変換を行います。"
                                    "変更前のファイルはa.ERRとして保存されます\n\r\nファイルを正規化しました。\n"));
    EXPECT_EQ(readFile(dir / "a.ERR"), body);
    EXPECT_EQ(readText(dir / "a.tif"), "DJ505J");  // what the stand-in rawtotag copied
    // The DJP file lies in a folder of its own in TMP, which only we may
    // enter, and is gone afterwards with its folder.
    const std::string l = calls();
    const std::string djp = argOf(l, "roz_arid", 2);
    EXPECT_EQ(djp.rfind(tmp + "/TAGMEND", 0), 0u) << l;
    EXPECT_EQ(djp.substr(djp.rfind('/')), "/TAGMEND.DJP");
    EXPECT_EQ(readText(dir / "folder"), "700 " + std::to_string(geteuid()) + "\n");
    const std::string rebuilt = argOf(l, "rawtotag", 1);
    EXPECT_NE(l.find("rawtotag [" + djp + "] [" + rebuilt + "] " + c.options + "\n"), std::string::npos) << l;
    EXPECT_NE(l.find("tagaudit [" + rebuilt + "] [-c1] [-nl]\n"), std::string::npos) << l;  // the new file is checked
    std::remove((dir / "folder").c_str());
    expectNothingLeft();
  }
}

// The message names the backup really kept, whatever the case of the name.
TEST_F(TagmendTest, MessagesNameTheBackupKept) {
  writeFile(dir / "Scan.Tiff", tiffBody());
  workingPrograms();
  auto r = mend({"Scan.Tiff", "-w"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(sjis("変更前のファイルはScan.ERRとして保存されます")), std::string::npos) << r.out;
  EXPECT_TRUE(fileExists(dir / "Scan.ERR"));
}

// A program ended by a signal has given no result: a crashed check is no
// verdict (SIGILL and SIGFPE look like check statuses as 128 + n), and a
// crashed rebuild is a failed one.
TEST_F(TagmendTest, CrashedProgramIsNeverAResult) {
  struct Case {
    std::string program, signal, err;
    bool kept;  // the file went to its .ERR name
  } cases[] = {
      {"tagaudit", "ILL", "tagauditが起動できないため、TIFF構文を検査できません\n", false},
      {"tagaudit", "FPE", "tagauditが起動できないため、TIFF構文を検査できません\n", false},
      {"tagaudit", "SEGV", "tagauditが起動できないため、TIFF構文を検査できません\n", false},
      {"roz_arid", "SEGV", "指定プラグインで変換できませんでした\n", false},
      {"rawtotag", "FPE", "\nrawtotagによる変換に失敗しました。変更前のファイルはa.ERRに残っています\n", true},
  };
  const Bytes body = tiffBody();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.signal);
    std::remove(log.c_str());
    std::remove((dir / "a.ERR").c_str());
    writeFile(dir / "a.tif", body);
    workingPrograms(0x1C);
    // The stand-in writes its output, then dies (without a core file).
    std::string work = c.program == "roz_arid" ? "printf 'DJ505J' > \"$3\"; " :
                       c.program == "rawtotag" ? "cp \"$1\" \"$2\"; " : "";
    stub(c.program, 0, work + "ulimit -c 0; kill -" + c.signal + " $$");
    auto r = mend({"a.tif", "-w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sjis(c.err));
    EXPECT_EQ(readFile(dir / (c.kept ? "a.ERR" : "a.tif")), body);
    EXPECT_NE(fileExists(dir / "a.tif"), c.kept);
    EXPECT_NE(fileExists(dir / "a.ERR"), !c.kept);
    expectNothingLeft();
  }
}

// A file tagaudit could not examine (missing, empty, truncated, not TIFF:
// status 2) is not reported as normal, and not rebuilt.
TEST_F(TagmendTest, FileTheCheckCannotExamine) {
  const Bytes body = tiffBody();
  writeFile(dir / "a.tif", body);
  workingPrograms(2);
  auto r = mend({"a.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n"));
  EXPECT_EQ(r.err, sjis("a.tif はTIFFファイルとして検査できません\n"));
  EXPECT_EQ(calls().find("roz_arid"), std::string::npos);
  EXPECT_EQ(readFile(dir / "a.tif"), body);
  expectNothingLeft();
}

// rawtotag said 0 but left no usable file: the rebuild failed, and the old
// file is where the message says.
TEST_F(TagmendTest, RebuildThatDidNotHappenIsAFailure) {
  struct Case {
    const char* what;
    std::string rawtotag, tagaudit;
  } cases[] = {
      {"nothing written", "", ""},
      {"output removed", "rm -f \"$2\"", ""},
      {"not TIFF", "printf 'junk' > \"$2\"", "grep -q '^rawtotag' \"$LOG\" && exit 2"},
      {"check crashes", "printf 'junk' > \"$2\"", "grep -q '^rawtotag' \"$LOG\" && kill -SEGV $$"},
  };
  const Bytes body = tiffBody();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    std::remove((dir / "a.ERR").c_str());
    writeFile(dir / "a.tif", body);
    workingPrograms();
    stub("rawtotag", 0, c.rawtotag);
    stub("tagaudit", 0x1C, "ulimit -c 0; " + c.tagaudit);
    auto r = mend({"a.tif", "-w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sjis("\nrawtotagによる変換に失敗しました。変更前のファイルはa.ERRに残っています\n"));
    EXPECT_EQ(readFile(dir / "a.ERR"), body);
    EXPECT_FALSE(fileExists(dir / "a.tif"));
    expectNothingLeft();
  }
}

// The plug-in: one that cannot be started, and one that started and did
// not convert, are told apart; the file stays as it is either way.
TEST_F(TagmendTest, PluginFailuresLeaveTheFile) {
  struct Case {
    const char* what;
    std::string script;  // "-": no plug-in on PATH
    std::string err;
  } cases[] = {
      {"missing", "-", "指定プラグインが起動できません\n"},
      {"refuses", "exit 2", "指定プラグインで変換できませんでした\n"},
      {"writes nothing", "", "指定プラグインで変換できませんでした\n"},
      {"writes an empty file", ": > \"$3\"", "指定プラグインで変換できませんでした\n"},
  };
  const Bytes body = tiffBody();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    writeFile(dir / "a.tif", body);
    workingPrograms();
    if (c.script == "-") std::remove((bin + "/roz_arid").c_str());
    else stub("roz_arid", 0, c.script);
    auto r = mend({"a.tif", "-w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sjis(c.err));
    EXPECT_EQ(readFile(dir / "a.tif"), body);
    EXPECT_FALSE(fileExists(dir / "a.ERR"));
    EXPECT_EQ(calls().find("rawtotag"), std::string::npos);
    expectNothingLeft();
  }
}

TEST_F(TagmendTest, CheckThatCannotRun) {
  const Bytes body = tiffBody();
  writeFile(dir / "a.tif", body);
  for (int status : {-1, 1, 3, 255}) {  // -1: not on PATH
    SCOPED_TRACE(status);
    if (status < 0) std::remove((bin + "/tagaudit").c_str());
    else stub("tagaudit", status);
    auto r = mend({"a.tif", "-w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + sjis("TIFFヘッダは正常です。\n"));
    EXPECT_EQ(r.err, sjis("tagauditが起動できないため、TIFF構文を検査できません\n"));
    EXPECT_FALSE(fileExists(dir / "a.ERR"));
  }
  EXPECT_EQ(readFile(dir / "a.tif"), body);
  expectNothingLeft();
}

// Stopped while it copies a large file, tagmend leaves under the name the
// whole old file or the whole new one, never a part; INT and TERM also
// take the temporary copy away (KILL cannot).
TEST_F(TagmendTest, InterruptedHeaderMoveLeavesOldOrNewFile) {
  Bytes body = tiffBody();
  body.resize(body.size() + (32u << 20), 0x5A);
  const Bytes file = withPrefix(100, body);
  stub("tagaudit", 0);
  auto copying = [&] {
    for (const auto& f : dir.files())
      if (f.rfind("a.tif.", 0) == 0) return true;
    return false;
  };
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    for (const auto& f : dir.files())
      if (f.rfind("a.", 0) == 0) std::remove((dir / f).c_str());
    writeFile(dir / "a.tif", file);
    RunningProgram p = start({"a.tif"});
    // The line is out before the copy starts; the copy's temporary file
    // then appears beside the file.
    ASSERT_TRUE(waitForOutput(p, sjis("TIFFファイルを正規化します。\n"), 10)) << p.out;
    const bool caught = waitUntil(copying, 10);
    kill(p.pid, sig);
    auto r = finishProgram(p, 10);
    const Bytes now = readFile(dir / "a.tif");
    EXPECT_TRUE(now == file || now == body) << now.size();
    if (now == body) {  // the copy was done before the signal came
      EXPECT_EQ(readFile(dir / "a.ORG"), file);
      continue;
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_FALSE(fileExists(dir / "a.ORG"));
    if (sig != SIGKILL) expectNothingLeft();
  }
}

// The private folder of the DJP file goes on every road: success, failure,
// and a signal while a program runs.
TEST_F(TagmendTest, PrivateFolderIsRemovedOnEveryRoad) {
  const Bytes body = tiffBody();
  struct Case {
    const char* what;
    std::string program, script;
    bool stop;  // send SIGTERM once the stand-in says "ready"
  } cases[] = {
      {"success", "", "", false},
      {"rawtotag fails", "rawtotag", "cp \"$1\" \"$2\"; exit 2", false},
      {"roz_arid fails", "roz_arid", "printf 'DJ' > \"$3\"; exit 2", false},
      {"TERM during roz_arid", "roz_arid", "printf 'DJ505J' > \"$3\"", true},
      {"TERM during rawtotag", "rawtotag", "cp \"$1\" \"$2\"", true},
  };
  const std::string ready = dir / "ready";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    std::remove(ready.c_str());
    for (auto n : {"a.ERR", "a.ORG"}) std::remove((dir / n).c_str());
    writeFile(dir / "a.tif", withPrefix(9, body));
    workingPrograms();
    // A stand-in that is stopped waits at most five seconds for it.
    if (!c.program.empty())
      stub(c.program, 0, c.script + (c.stop ? "; : > '" + ready + "'; for i in $(seq 50); do sleep 0.1; done" : ""));
    RunningProgram p = start({"a.tif", "-w"});
    if (c.stop) {
      ASSERT_TRUE(waitUntil([&] { return fileExists(ready); }, 10));
      kill(p.pid, SIGTERM);
    }
    auto r = finishProgram(p, 20);
    if (c.stop) {
      EXPECT_EQ(r.status, 128 + SIGTERM);
      // Stopped during the rebuild, the file keeps its moved header and is
      // not left under .ERR alone.
      EXPECT_EQ(readFile(dir / "a.tif"), body);
      EXPECT_FALSE(fileExists(dir / "a.ERR"));
    }
    expectNothingLeft();
  }
}

// TMP, else TMPDIR, else /tmp; a folder where others could move the
// private folder away is refused before anything changes.
TEST_F(TagmendTest, TemporaryFolderChoiceAndRefusal) {
  const Bytes file = withPrefix(9, tiffBody());
  const bool root = geteuid() == 0;
  struct Case {
    mode_t mode;
    bool otherOwner;
    bool refused;
  } cases[] = {
      {0777, false, true}, {0770, false, true}, {0757, false, true}, {01777, false, false},
      {0755, false, false}, {0700, false, false}, {01770, false, false}, {0755, true, true},
  };
  std::string shared = dir / "shared";
  mkdir(shared.c_str(), 0700);
  for (const auto& c : cases) {
    if (c.otherOwner && !root) continue;
    SCOPED_TRACE(c.mode);
    std::remove(log.c_str());
    for (auto n : {"a.ERR", "a.ORG"}) std::remove((dir / n).c_str());
    writeFile(dir / "a.tif", file);
    chmod(shared.c_str(), c.mode);
    if (root) {
      ASSERT_EQ(chown(shared.c_str(), c.otherOwner ? 4321 : 0, 0), 0);
    }
    workingPrograms();
    auto r = mend({"a.tif", "-w"}, {{"TMP", shared}});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kBanner);
      EXPECT_EQ(r.err, sjis(shared + " は他のユーザーが書き込めるため、一時フォルダとして使えません\n"));
      EXPECT_EQ(readFile(dir / "a.tif"), file);
      EXPECT_FALSE(fileExists(dir / "a.ORG"));
      EXPECT_FALSE(fileExists(log));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(argOf(calls(), "roz_arid", 2).rfind(shared + "/TAGMEND", 0), 0u) << calls();
    }
    EXPECT_EQ(listFolder(shared), std::vector<std::string>{});
  }
  chmod(shared.c_str(), 0700);
  if (root) {
    ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
  }

  // Without TMP: TMPDIR, then /tmp.
  struct Env {
    std::map<std::string, std::string> env;
    std::string folder;
  } envs[] = {
      {{{"TMP", ""}, {"TMPDIR", shared}}, shared},
      {{{"TMP", "\x01"}, {"TMPDIR", shared}}, shared},
      {{{"TMP", "\x01"}, {"TMPDIR", "\x01"}}, "/tmp"},
  };
  for (const auto& e : envs) {
    SCOPED_TRACE(e.folder);
    std::remove(log.c_str());
    std::remove((dir / "a.ERR").c_str());
    writeFile(dir / "a.tif", tiffBody());
    auto r = mend({"a.tif", "-w"}, e.env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string djp = argOf(calls(), "roz_arid", 2);
    EXPECT_EQ(djp.rfind(e.folder + "/TAGMEND", 0), 0u) << calls();
    EXPECT_FALSE(fileExists(djp.substr(0, djp.rfind('/'))));
  }
}

TEST_F(TagmendTest, FileNamesNeverReachAShell) {
  for (std::string name : {"a;touch X;.tif", "$(touch Y).tif", "`touch Z`.tif"}) {
    SCOPED_TRACE(name);
    std::remove(log.c_str());
    writeFile(dir / name, withPrefix(3, tiffBody()));
    workingPrograms();
    auto r = mend({name, "-w"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(calls().find("tagaudit [" + name + "] [-c1] [-nl]"), std::string::npos) << calls();
    EXPECT_NE(calls().find("rawtotag ["), std::string::npos);
  }
  EXPECT_FALSE(fileExists(dir / "X"));
  EXPECT_FALSE(fileExists(dir / "Y"));
  EXPECT_FALSE(fileExists(dir / "Z"));
}

// ---- the real programs ----

class TagmendWithPrograms : public ::testing::Test {
 protected:
  TempDir dir;
  std::string tmp = dir / "tmp";
  void SetUp() override {
    for (auto p : {"tagaudit", "roz_arid", "rawtotag", "tagtoraw"})
      if (!fileExists(binPath(p))) GTEST_SKIP() << p << " not built";
    mkdir(tmp.c_str(), 0700);
  }
  RunResult mend(const std::vector<std::string>& args, const std::string& path = TW_BIN_DIR) {
    return runProgram(binPath("tagmend"), args, dir.path(), {{"PATH", path + ":/usr/bin:/bin"}, {"TMP", tmp}});
  }
};

// A little-endian bilevel file with its directory at offset 8 but without
// ResolutionUnit, so that the check has a finding.
Bytes bilevelWithFinding() {
  TiffBuilder b(false);
  b.ifdAtHead(true);
  Bytes strip(2 * 4, 0xF0);
  int s = b.blob(strip);
  b.longVal(254, 0).shortVal(256, 16).shortVal(257, 4).shortVal(258, 1).shortVal(259, 1).shortVal(262, 1);
  b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(278, 4).longVal(279, 8);
  b.rationals(282, {{72, 1}}).rationals(283, {{72, 1}});
  return b.build();
}

// A file with foreign bytes before its header is normalised, checked, and
// rebuilt with the class, byte order and directory position the check
// reported; a name without an extension is mended without touching its
// neighbour of the same name with ".TIF".
TEST_F(TagmendWithPrograms, RepairsAndRebuilds) {
  const Bytes body = bilevelWithFinding();
  Bytes file = withPrefix(128, body, 0);
  file[0] = 'X';
  const Bytes neighbour = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0x80)).build();
  for (std::string name : {"scan.tif", "scan"}) {
    SCOPED_TRACE(name);
    for (auto n : {"scan.ORG", "scan.ERR"}) std::remove((dir / n).c_str());
    writeFile(dir / name, file);
    writeFile(dir / "scan.TIF", neighbour);
    auto r = mend({name, "-w"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir / "scan.ORG"), file);
    EXPECT_EQ(readFile(dir / "scan.ERR"), body);
    if (name == "scan") {
      EXPECT_EQ(readFile(dir / "scan.TIF"), neighbour);
    }
    Bytes rebuilt = readFile(dir / name);
    ASSERT_GE(rebuilt.size(), 8u);
    EXPECT_EQ(rebuilt[0], 'I');  // little-endian, as the original
    EXPECT_EQ(rebuilt[4], 8);    // directory at the head
    writeFile(dir / "rebuilt.tif", rebuilt);  // tagtoraw would add ".TIF" to "scan"
    auto report = runProgram("tagtoraw", {"-r", "rebuilt.tif"}, dir.path());
    std::remove((dir / "rebuilt.tif").c_str());
    EXPECT_NE(report.out.find("Class B"), std::string::npos) << report.out;
    for (const auto& f : dir.files()) EXPECT_EQ(f.find("TAGMEND"), std::string::npos) << f;
    EXPECT_EQ(listFolder(tmp), std::vector<std::string>{});
  }
}

// Started with two of its standard descriptors closed (cron wrappers,
// service managers), tagmend and the programs it starts write the same
// files as in a normal run: no console text lands in the moved, the kept
// or the rebuilt file.
TEST_F(TagmendWithPrograms, ClosedStandardDescriptorsGiveTheSameFiles) {
  Bytes file = withPrefix(128, bilevelWithFinding(), 0);
  file[0] = 'X';
  const std::string sh = toolPath("sh");
  ASSERT_FALSE(sh.empty());
  std::map<std::string, Bytes> ref;
  for (const char* redirect : {"", "<&- >&-", ">&- 2>&-", "<&- 2>&-"}) {
    SCOPED_TRACE(redirect);
    for (auto n : {"scan.tif", "scan.ORG", "scan.ERR", "scan.Q0", "scan.FAL"}) std::remove((dir / n).c_str());
    writeFile(dir / "scan.tif", file);
    auto r = runProgram(sh, {"-c", std::string("exec \"$0\" scan.tif -w ") + redirect, binPath("tagmend")},
                        dir.path(), {{"PATH", std::string(TW_BIN_DIR) + ":/usr/bin:/bin"}, {"TMP", tmp}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(runProgram("tagtoraw", {"scan.tif", "scan.Q0"}, dir.path()).status, 0);
    std::map<std::string, Bytes> got;
    for (auto n : {"scan.ORG", "scan.ERR", "scan.Q0"}) got[n] = readFile(dir / n);
    if (ref.empty()) {
      ref = got;
    } else {
      EXPECT_EQ(got, ref);
    }
    EXPECT_EQ(listFolder(tmp), std::vector<std::string>{});
  }
}

// A rebuilt palette image keeps every colour: a palette whose entry 16 is
// black, with colours below it up to 15 and above it, and pixels of all of
// them, comes back with the same picture (it was written as a 4-bit
// palette, every index above 15 cut to its low bits).
TEST_F(TagmendWithPrograms, RebuiltPaletteKeepsEveryColour) {
  const uint16_t w = 40, h = 3;
  std::vector<uint32_t> map(768, 0);
  for (uint32_t i = 1; i < 256; ++i) {
    if (i == 16) continue;
    map[i] = i * 257;
    map[256 + i] = (255 - i) * 257;
    map[512 + i] = (i * 37 % 256) * 257;
  }
  Bytes pixels;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) pixels.push_back(static_cast<uint8_t>((x * 7 + y * 13) % 64));
  // without ResolutionUnit, so that the check has a finding and the file is rebuilt
  TiffBuilder b(false);
  int s = b.blob(pixels);
  b.longVal(254, 0).shortVal(256, w).shortVal(257, h).shortVal(258, 8).shortVal(259, 1).shortVal(262, 3);
  b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(278, h).longVal(279, static_cast<uint32_t>(pixels.size()));
  b.rationals(282, {{72, 1}}).rationals(283, {{72, 1}}).shorts(320, map);
  writeFile(dir / "pal.tif", b.build());
  ASSERT_EQ(runProgram("tagtoraw", {"pal.tif", "before.Q0"}, dir.path()).status, 0);
  auto r = mend({"pal.tif", "-w"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(sjis("ファイルを正規化しました。")), std::string::npos) << r.out;
  ASSERT_EQ(runProgram("tagtoraw", {"pal.tif", "after.Q0"}, dir.path()).status, 0);
  EXPECT_EQ(readFile(dir / "after.Q0"), readFile(dir / "before.Q0"));
  auto report = runProgram("tagtoraw", {"-r", "pal.tif"}, dir.path());
  EXPECT_NE(report.out.find("Class P 8 BitsSample"), std::string::npos) << report.out;
}

// A file cut short after its header: tagaudit cannot examine it (status
// 2), so it is neither called normal nor rebuilt.
TEST_F(TagmendWithPrograms, FileCutShortIsNotCalledNormal) {
  Bytes cut = bilevelWithFinding();
  cut.resize(10);
  writeFile(dir / "cut.tif", cut);
  auto r = mend({"cut.tif", "-w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(sjis("cut.tif はTIFFファイルとして検査できません\n")), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir / "cut.tif"), cut);
  EXPECT_TRUE(dir.files() == std::vector<std::string>({"cut.tif", "tmp"}));
  EXPECT_EQ(listFolder(tmp), std::vector<std::string>{});
}

// The levels of a grey or bilevel image survive the rebuild: the pixels
// tagtoraw reads from the rebuilt file are those of the original.
TEST_F(TagmendWithPrograms, GreyLevelsSurviveTheRebuild) {
  Bytes ramp8(256), ramp4(128), ramp2(64);
  for (int i = 0; i < 256; ++i) ramp8[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 128; ++i) ramp4[i] = static_cast<uint8_t>(((2 * i) % 16) << 4 | ((2 * i + 1) % 16));
  for (int i = 0; i < 64; ++i) ramp2[i] = static_cast<uint8_t>(i * 37 + 5);
  struct Case {
    const char* name;
    TiffBuilder tiff;
  } cases[] = {
      {"grey8", simpleImage(16, 16, 8, 1, 1, ramp8)},
      {"grey8_white_is_zero", simpleImage(16, 16, 8, 1, 0, ramp8, true)},
      {"grey4", simpleImage(16, 16, 4, 1, 1, ramp4)},
      {"grey2", simpleImage(16, 16, 2, 1, 1, ramp2)},
      {"bilevel", simpleImage(32, 16, 1, 1, 0, ramp2)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = c.tiff.remove(296).build();  // no ResolutionUnit: a finding
    const std::string name = std::string(c.name) + ".tif";
    writeFile(dir / name, body);
    writeFile(dir / "ref.tif", body);
    auto r = mend({name, "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find(sjis("ファイルを正規化しました。")), std::string::npos) << r.out;
    ASSERT_NE(readFile(dir / name), body);
    for (auto f : {name, std::string("ref.tif")}) {
      auto q = runProgram("tagtoraw", {f, f + ".Q0"}, dir.path());
      ASSERT_EQ(q.status, 0) << q.out << q.err;
    }
    EXPECT_EQ(readFile(dir / (name + ".Q0")), readFile(dir / "ref.tif.Q0"));
  }
}

// The DJP file lies in a folder that only we may enter: no other user can
// put a link in its place between roz_arid writing it and rawtotag reading
// it. The programs are the real ones, each started through a small script
// that looks at the folder first (and, as root, tries the swap as another
// user).
TEST_F(TagmendWithPrograms, DjpFolderIsClosedToOtherUsers) {
  const std::string bin = dir / "bin", log = dir / "seen.log";
  mkdir(bin.c_str(), 0755);
  const bool asOther = geteuid() == 0 && onPath("setpriv");
  for (std::string p : {"roz_arid", "rawtotag"}) {
    const std::string djpArg = p == "roz_arid" ? "$3" : "$1";
    std::ofstream f(bin + "/" + p);
    f << "#!/bin/sh\n"
      << "d=$(dirname \"" << djpArg << "\")\n"
      << "echo \"" << p << " $(stat -c '%a %u' \"$d\") $(ls -A '" << tmp << "') $(ls -A \"$d\" | tr '\\n' ' ')\" >> '" << log
      << "'\n";
    if (asOther)
      f << "setpriv --reuid=65534 --regid=65534 --clear-groups ln -sf /etc/passwd \"$d/TAGMEND.DJP\" 2>/dev/null"
        << " && echo SWAPPED >> '" << log << "'\n";
    f << "exec '" << binPath(p) << "' \"$@\"\n";
    f.close();
    chmod((bin + "/" + p).c_str(), 0755);
  }
  symlink(binPath("tagaudit").c_str(), (bin + "/tagaudit").c_str());
  const Bytes body = bilevelWithFinding();
  writeFile(dir / "scan.tif", body);
  auto r = mend({"scan.tif", "-w"}, bin);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string seen = readText(log);
  const std::string uid = std::to_string(geteuid());
  // roz_arid finds the folder empty, rawtotag finds only the DJP file in it;
  // TMP holds only that one folder.
  std::string folder;
  {
    std::istringstream in(seen);
    std::string program, mode, owner, inTmp;
    in >> program >> mode >> owner >> inTmp;
    EXPECT_EQ(program, "roz_arid") << seen;
    EXPECT_EQ(mode + " " + owner, "700 " + uid) << seen;
    EXPECT_EQ(inTmp.rfind("TAGMEND", 0), 0u) << seen;
    folder = inTmp;
  }
  EXPECT_NE(seen.find("rawtotag 700 " + uid + " " + folder + " TAGMEND.DJP \n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("SWAPPED"), std::string::npos) << seen;
  if (!asOther) std::printf("not root or no setpriv: the swap is not tried as another user\n");
  // Nothing was written outside the folder: TMP is empty again, and the
  // file's folder holds the file and its backup.
  EXPECT_EQ(listFolder(tmp), std::vector<std::string>{});
  EXPECT_TRUE(dir.files() == std::vector<std::string>({"bin", "scan.ERR", "scan.tif", "seen.log", "tmp"}));
  EXPECT_EQ(readFile(dir / "scan.ERR"), body);
}

}  // namespace
