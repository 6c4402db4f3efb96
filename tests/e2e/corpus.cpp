// Every program on every real-world file: no crash, no hang, no sanitizer
// report, nothing left behind; each file tagtoraw converts decodes to the
// same RGB as libtiff's tiff2rgba, and each file it does not convert is
// refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTimeLimit = "120";  // seconds for one program run

std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(TW_CORPUS_DIR, ec)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Why libtiff's RGBA rendering is no reference for a file, or "" when it is.
// tiff2rgba turns the picture upright by its Orientation, which is no
// difference in decoding. (With -n it drops the alpha channel after it has
// composited the colours over black as the library does.)
std::string referenceUnfit(const TiffIfd& ifd) {
  if (ifd.first(274, 1) != 1) return "Orientation other than top-left";
  // libtiff drops a ColorMap whose count is not three tables of
  // 2^BitsPerSample values and reads the image as grey; the library refuses
  // a map too short for its tables and reads a longer one's first tables.
  if (ifd.has(320) && ifd.tags.at(320).size() != 3u << ifd.first(258, 1)) return "ColorMap of another size";
  return "";
}

// 16-bit colour samples: libtiff's RGBA path rounds them (v / 257) where
// the library takes the high byte, as Pillow does; Pillow is the reference.
bool pillowIsTheReference(const TiffIfd& ifd) { return ifd.first(258, 1) == 16 && ifd.first(262, 1) >= 2; }

// ---- running the programs ----

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = corpusFiles();
    ASSERT_FALSE(files_.empty()) << "no corpus at " << TW_CORPUS_DIR;  // it is part of the repository
    timeout_ = toolPath("timeout");
    // tagmend finds tagaudit, roz_arid and rawtotag through PATH.
    const char* path = std::getenv("PATH");
    env_["PATH"] = std::string(TW_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    env_["TIFF_TEMP"] = temp_.path();
    env_["TMP"] = temp_.path();
  }

  // Runs a program in `cwd` under the time limit and checks what no file may
  // cause: a signal, a hang, a sanitizer report, a leftover temporary file.
  // `allowed` lists the exit statuses the program documents (empty: any,
  // for tagaudit's quiet check, whose status carries the class). Under the
  // sanitizers a crash is a report on the standard error stream.
  RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& what, const std::set<int>& allowed) {
    std::vector<std::string> full;
    std::string exe = program.find('/') == std::string::npos ? binPath(program) : program;
    if (!timeout_.empty()) {
      full = {"-k", "5", kTimeLimit, exe};
      exe = timeout_;
    }
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = runProgram(exe, full, cwd, env_);
    EXPECT_GE(r.status, 0) << what << ": not run";
    if (!timeout_.empty()) {
      EXPECT_NE(r.status, 124) << what << ": timed out";
    }
    if (!allowed.empty()) {
      EXPECT_TRUE(allowed.count(r.status)) << what << ": status " << r.status << "\n" << r.err;
    }
    for (const char* marker : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
      EXPECT_EQ(r.err.find(marker), std::string::npos) << what << ": sanitizer report\n" << r.err;
    EXPECT_TRUE(temp_.files().empty()) << what << ": left in the temporary folder: " << temp_.files()[0];
    for (const auto& f : temp_.files()) fs::remove(temp_ / f);
    return r;
  }

  std::vector<std::string> files_;
  std::string timeout_;
  std::map<std::string, std::string> env_;
  TempDir temp_;
};

std::set<std::string> namesIn(const TempDir& d) {
  auto v = d.files();
  return {v.begin(), v.end()};
}

TEST_F(Corpus, TagauditDumpsAndChecksEveryFile) {
  for (const auto& file : files_) {
    TempDir dir;
    fs::copy_file(file, dir / "in.tif");
    const Bytes before = readFile(dir / "in.tif");
    for (const char* opt : {"-D0", "-D1", "-D2", "-C", "-C1"}) {
      const std::string what = std::string("tagaudit ") + opt + " " + file;
      const bool quiet = std::string(opt) == "-C1";
      RunResult r = run("tagaudit", {opt, "in.tif"}, dir.path(), what, quiet ? std::set<int>{} : std::set<int>{0, 1, 2});
      EXPECT_FALSE(r.out.empty()) << what;
      EXPECT_EQ(namesIn(dir), std::set<std::string>{"in.tif"}) << what;
    }
    EXPECT_EQ(readFile(dir / "in.tif"), before) << "tagaudit changed " << file;
  }
}

TEST_F(Corpus, TagtorawConvertsLikeLibtiffOrRefusesWithAMessage) {
  const std::string tiff2rgba = toolPath("tiff2rgba");
  int compared = 0, refused = 0;
  std::vector<std::string> notCompared;
  for (const auto& file : files_) {
    TempDir dir;
    fs::copy_file(file, dir / "in.tif");
    for (const char* opt : {"-R0", "-R1", "-R2"}) {
      const std::string what = std::string("tagtoraw ") + opt + " " + file;
      RunResult r = run("tagtoraw", {opt, "in.tif"}, dir.path(), what, {0, 2});
      EXPECT_FALSE(r.out.empty()) << what;
      EXPECT_EQ(namesIn(dir), std::set<std::string>{"in.tif"}) << what;
    }

    const std::string what = "tagtoraw " + file;
    RunResult r = run("tagtoraw", {"in.tif", "out.Q0"}, dir.path(), what, {0, 2});
    if (r.status != 0) {
      // Refused: a message, the failure status, and no output left.
      ++refused;
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_FALSE(r.out.empty() && r.err.empty()) << what << ": refused without a message";
      EXPECT_EQ(namesIn(dir), std::set<std::string>{"in.tif"}) << what << ": output left after a failure";
      continue;
    }
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"in.tif", "out.FAL", "out.Q0"})) << what;
    const Bytes q0 = readFile(dir / "out.Q0");
    const TiffIfd ifd = readTiffIfd(readFile(file));
    const size_t width = ifd.first(256, 0), length = ifd.first(257, 0);
    EXPECT_EQ(q0.size(), width * length * 3) << what;

    const std::string unfit = referenceUnfit(ifd);
    if (tiff2rgba.empty() || !unfit.empty()) {
      notCompared.push_back(fs::path(file).filename().string() + " (" + (unfit.empty() ? "no tiff2rgba" : unfit) + ")");
      continue;
    }
    Bytes rgb;
    if (pillowIsTheReference(ifd)) {
      std::string why;
      const PillowResult p = pillowRgb(dir / "in.tif", &rgb, &why);
      if (p != PillowResult::ok) {
        notCompared.push_back(fs::path(file).filename().string() +
                              (p == PillowResult::unavailable ? " (16-bit colour, no Pillow)" : " (Pillow refuses it)"));
        continue;
      }
    } else {
      RunResult ref = runProgram(tiff2rgba, {"-c", "none", "-n", dir / "in.tif", dir / "ref.tif"});
      if (ref.status != 0) {
        notCompared.push_back(fs::path(file).filename().string() + " (tiff2rgba refuses it)");
        continue;
      }
      rgb = tiffStripData(readFile(dir / "ref.tif"));
    }
    ASSERT_EQ(rgb.size(), q0.size()) << what << ": libtiff's RGB has another size";
    size_t firstDiff = 0;
    while (firstDiff < q0.size() && q0[firstDiff] == rgb[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, q0.size()) << what << ": differs from libtiff's RGB at pixel " << firstDiff / 3
                                    << " (row " << (width ? firstDiff / 3 / width : 0) << ")";
    ++compared;
  }
  // The corpus holds files of both kinds; a run that compares nothing has
  // lost its reference.
  if (!tiff2rgba.empty()) {
    EXPECT_GT(compared, 0);
  }
  EXPECT_GT(refused, 0);
  for (const auto& n : notCompared) std::printf("not compared with libtiff: %s\n", n.c_str());
}

TEST_F(Corpus, RozAridWritesItsFileOrNothing) {
  for (const auto& file : files_) {
    TempDir dir;
    fs::copy_file(file, dir / "in.tif");
    const std::string what = "roz_arid " + file;
    RunResult r = run("roz_arid", {"DJ505JC", "in.tif", "out.DJP"}, dir.path(), what, {0, 2});
    if (r.status == 0) {
      EXPECT_EQ(namesIn(dir), (std::set<std::string>{"in.tif", "out.DJP"})) << what;
    } else {
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_FALSE(r.out.empty() && r.err.empty()) << what << ": failed without a message";
      EXPECT_EQ(namesIn(dir), std::set<std::string>{"in.tif"}) << what;
    }
  }
}

TEST_F(Corpus, TagmendKeepsEveryFileWhole) {
  for (const auto& file : files_) {
    for (bool rebuild : {false, true}) {
      TempDir dir;
      // A prefix in front of the header gives tagmend something to move.
      Bytes data = readFile(file);
      const Bytes original = data;
      data.insert(data.begin(), 16, 0x1A);
      writeFile(dir / "in.tif", data);
      const std::string what = std::string("tagmend ") + (rebuild ? "-W " : "") + file;
      std::vector<std::string> args{"in.tif"};
      if (rebuild) args.push_back("-W");
      RunResult r = run("tagmend", args, dir.path(), what, {0, 1});
      const auto names = namesIn(dir);
      const bool headerFound = original.size() >= 4 && (original[0] == 'I' || original[0] == 'M');
      if (!headerFound) continue;
      // The file as it was is kept, byte for byte, under .ORG.
      EXPECT_TRUE(names.count("in.ORG")) << what << "\n" << r.out;
      if (names.count("in.ORG")) {
        EXPECT_EQ(readFile(dir / "in.ORG"), data) << what;
      }
      for (const auto& n : names)
        EXPECT_TRUE(n == "in.tif" || n == "in.ORG" || n == "in.ERR") << what << ": left behind: " << n;
      if (!rebuild || !names.count("in.ERR")) {
        EXPECT_EQ(readFile(dir / "in.tif"), original) << what;
      }
    }
  }
}

}  // namespace
