// The platform's file and program services that a repair in place relies
// on: keeping a file under a second name, following links, folder names,
// and the status of a child program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "tw_platform.h"

using namespace twtest;

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PlatformFiles, KeepAsNeverReplacesABackup) {
  TempDir dir;
  writeText(dir / "a.tif", "old");
  ASSERT_EQ(pf_keep_as((dir / "a.tif").c_str(), (dir / "a.ORG").c_str()), PF_KEPT_LINKED);
  EXPECT_EQ(readText(dir / "a.tif"), "old");  // both names hold the one file
  EXPECT_EQ(inodeOf(dir / "a.ORG"), inodeOf(dir / "a.tif"));

  writeText(dir / "b.tif", "new");
  EXPECT_EQ(pf_keep_as((dir / "b.tif").c_str(), (dir / "a.ORG").c_str()), -1);
  EXPECT_EQ(readText(dir / "a.ORG"), "old");
  EXPECT_EQ(readText(dir / "b.tif"), "new");
  EXPECT_EQ(pf_keep_as((dir / "none").c_str(), (dir / "c.ORG").c_str()), -1);
  EXPECT_FALSE(fileExists(dir / "c.ORG"));
}

TEST(PlatformFiles, AliasReachesTheSameFile) {
  TempDir dir;
  writeText(dir / "scan", "data");
  char a[4096], b[4096];
  ASSERT_EQ(pf_make_alias((dir / "scan").c_str(), "TAGMEND", ".TIF", a, sizeof a), 0);
  ASSERT_EQ(pf_make_alias((dir / "scan").c_str(), "TAGMEND", ".TIF", b, sizeof b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(dir.path() + "/TAGMEND", 0), 0u) << a;
  EXPECT_TRUE(pf_has_extension(a));
  EXPECT_EQ(inodeOf(a), inodeOf(dir / "scan"));
}

TEST(PlatformFiles, FolderOfAndFollowingLinks) {
  struct {
    const char* path;
    const char* folder;
  } cases[] = {{"a.tif", "."}, {"d/a.tif", "d"}, {"/a.tif", "/"}, {"/x/y.d/a", "/x/y.d"}, {"./a", "."}};
  for (const auto& c : cases) {
    char out[64];
    ASSERT_EQ(pf_folder_of(out, sizeof out, c.path), 0);
    EXPECT_STREQ(out, c.folder) << c.path;
  }

  TempDir dir;
  writeText(dir / "file", "x");
  symlink("file", (dir / "one").c_str());
  symlink("one", (dir / "two").c_str());
  symlink("none", (dir / "dangling").c_str());
  char out[4096];
  ASSERT_EQ(pf_follow_links((dir / "file").c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir / "file");  // not a link: as given
  ASSERT_EQ(pf_follow_links((dir / "two").c_str(), out, sizeof out), 0);
  EXPECT_EQ(inodeOf(out), inodeOf(dir / "file"));
  EXPECT_EQ(std::string(out).substr(std::string(out).rfind('/')), "/file");
  EXPECT_EQ(pf_follow_links((dir / "dangling").c_str(), out, sizeof out), -1);
}

// A child's status is its exit status; one ended by a signal has none (128
// + n would pass for a status), and one that cannot be started is -1.
TEST(PlatformFiles, RunTellsACrashFromAStatus) {
  struct {
    const char* script;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 28", 28},
      {"exit 132", 132},  // an exit status, even one that looks like a signal's
      {"kill -ILL $$", PF_RUN_SIGNALLED},
      {"kill -FPE $$", PF_RUN_SIGNALLED},
      {"kill -SEGV $$", PF_RUN_SIGNALLED},
  };
  for (const auto& c : cases) {
    const std::string script = std::string("ulimit -c 0; ") + c.script;
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    EXPECT_EQ(pf_run(argv, 1), c.expected) << c.script;
  }
  const char* missing[] = {"no-such-program-here", nullptr};
  EXPECT_EQ(pf_run(missing, 1), -1);
}

}  // namespace
