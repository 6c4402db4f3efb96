// The installed suite: `cmake --install` into a fresh prefix puts the five
// programs in bin/ and their manual pages in share/man/man1/; the installed
// programs run on their own (tagmend finds the others through PATH), and
// every page renders with man -l without a warning. The installed library
// (header, archives, pkg-config file, CMake package) builds the example
// client in C99 and C++, which converts as tagtoraw does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tagtoraw_fixtures.h"
#include "test_support.h"
#include "tiff_builder.h"

using namespace twtest;

namespace {

const char* const kPrograms[] = {"tagaudit", "tagtoraw", "rawtotag", "tagmend", "roz_arid"};

// A program's full path through PATH, or "" when it is not there.
std::string findOnPath(const std::string& program) {
  const char* p = std::getenv("PATH");
  if (!p) return "";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string f = (dir.empty() ? "." : dir) + "/" + program;
    if (access(f.c_str(), X_OK) == 0) return f;
  }
  return "";
}

bool isExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// Installs the build into a new prefix under `dir`; the prefix, or "" after
// a failure (recorded).
std::string installInto(const TempDir& dir) {
  std::string prefix = dir / "prefix";
  auto r = runProgram(TW_CMAKE_COMMAND, {"--install", TW_BUILD_DIR, "--prefix", prefix}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.status == 0 ? prefix : "";
}

// What each program does when it is started with no argument: its exit
// status and the first line of its usage text.
struct NoArgCase {
  const char* program;
  int status;
  const char* firstLine;
};

constexpr NoArgCase kNoArg[] = {
    {"tagaudit", 1, "TAGAUDIT v1.13\n"},
    {"tagtoraw", 0, "TAGTORAW v1.20\n"},
    {"rawtotag", 1, "RAWTOTAG v1.15  raw RGB image to TIFF converter\n"},
    {"tagmend", 1, "TAGMEND v1.00  TIFF header normalizer\n"},
    {"roz_arid", 1, "usage : roz_arid DJ505JC file.tif file.djp\n"},
};

TEST(Install, PutsProgramsAndPagesInPlaceAndTheProgramsRun) {
  TempDir dir;
  std::string prefix = installInto(dir);
  ASSERT_FALSE(prefix.empty());
  for (const char* p : kPrograms) {
    EXPECT_TRUE(isExecutable(prefix + "/bin/" + p)) << p;
    EXPECT_TRUE(fileExists(prefix + "/share/man/man1/" + p + ".1")) << p;
  }
  for (const NoArgCase& c : kNoArg) {
    SCOPED_TRACE(c.program);
    auto installed = runProgram(prefix + "/bin/" + c.program, {}, dir.path());
    EXPECT_EQ(installed.status, c.status);
    EXPECT_EQ(installed.out.substr(0, std::string(c.firstLine).size()), c.firstLine);
    // The whole usage text is the built program's own.
    auto built = runProgram(c.program, {}, dir.path());
    EXPECT_EQ(installed.out, built.out);
    EXPECT_EQ(installed.err, built.err);
  }
}

// tagmend starts tagaudit, roz_arid and rawtotag by name: with only the
// installed bin/ on PATH, a file with foreign bytes before its header and a
// finding is normalised and rebuilt.
TEST(Install, InstalledTagmendFindsTheOtherProgramsOnPath) {
  TempDir dir;
  std::string prefix = installInto(dir);
  ASSERT_FALSE(prefix.empty());
  // A little-endian bilevel image, directory at offset 8, without
  // ResolutionUnit: the check has a finding, so -w rebuilds it.
  TiffBuilder b(false);
  b.ifdAtHead(true);
  int s = b.blob(Bytes(2 * 4, 0xF0));
  b.longVal(254, 0).shortVal(256, 16).shortVal(257, 4).shortVal(258, 1).shortVal(259, 1).shortVal(262, 1);
  b.offsetOf(273, 4, 1, s).shortVal(277, 1).longVal(278, 4).longVal(279, 8);
  b.rationals(282, {{72, 1}}).rationals(283, {{72, 1}});
  Bytes body = b.build();
  Bytes file(64 + body.size(), 'x');
  std::copy(body.begin(), body.end(), file.begin() + 64);
  writeFile(dir / "scan.tif", file);

  auto r = runProgram(prefix + "/bin/tagmend", {"scan.tif", "-w"}, dir.path(),
                      {{"PATH", prefix + "/bin"}, {"TMP", dir.path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir / "scan.ORG"), file);
  EXPECT_EQ(readFile(dir / "scan.ERR"), body);
  auto report = runProgram(prefix + "/bin/tagtoraw", {"-r", "scan.tif"}, dir.path());
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.out.find("Class B"), std::string::npos) << report.out;
}

// man -l renders each installed page; groff's warnings reach stderr.
TEST(Install, ManualPagesRenderWithoutWarnings) {
  std::string man = findOnPath("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed: the pages are not rendered";
  if (findOnPath("groff").empty() && findOnPath("nroff").empty())
    GTEST_SKIP() << "groff is not installed: man cannot render the pages";
  // A minimised system may carry a stand-in for man that renders nothing.
  if (runProgram(man, {"--version"}).status != 0) GTEST_SKIP() << man << " does not run as man";
  TempDir dir;
  std::string prefix = installInto(dir);
  ASSERT_FALSE(prefix.empty());
  for (const char* p : kPrograms) {
    SCOPED_TRACE(p);
    std::string page = prefix + "/share/man/man1/" + p + ".1";
    auto r = runProgram(man, {"--warnings", "-l", page}, dir.path(),
                        {{"MANROFFSEQ", ""}, {"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"},
                         {"PAGER", "cat"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The page has its name section and says what the program is.
    EXPECT_NE(r.out.find("NAME"), std::string::npos);
    EXPECT_NE(r.out.find(std::string(p) + " -"), std::string::npos) << r.out.substr(0, 400);
  }
}

// A machine without GoogleTest still builds the programs: configure says
// what is missing and leaves the tests out.
TEST(Build, WithoutGoogleTestTheProgramsAreConfiguredAlone) {
  TempDir dir;
  auto r = runProgram(TW_CMAKE_COMMAND, {"-S", TW_SOURCE_DIR, "-B", dir / "b", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
                      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("GoogleTest was not found (Debian: apt-get install libgtest-dev)"), std::string::npos) << r.err;
  auto targets = runProgram(TW_CMAKE_COMMAND, {"--build", dir / "b", "--target", "help"}, dir.path());
  ASSERT_EQ(targets.status, 0) << targets.err;
  for (const char* p : kPrograms) EXPECT_NE(targets.out.find(std::string("... ") + p + "\n"), std::string::npos) << p;
  EXPECT_EQ(targets.out.find("test_"), std::string::npos) << targets.out;
}

// ---- the library for other programs ----

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string w; ss >> w;) out.push_back(w);
  return out;
}

// Builds examples/tiff2ppm.c against the installed library; the program's
// path, or "" after a recorded failure (or a skip of the pkg-config way).
std::string buildWithPkgConfig(const TempDir& dir, const std::string& prefix, const std::string& compiler,
                               const std::vector<std::string>& languageFlags, const std::string& name) {
  const std::string pkgConfig = toolPath("pkg-config");
  if (pkgConfig.empty()) {
    std::printf("[  SKIPPED ] pkg-config is not installed: the example is not built with it\n");
    return "";
  }
  const std::map<std::string, std::string> env = {{"PKG_CONFIG_PATH", prefix + "/" TW_INSTALL_LIBDIR "/pkgconfig"}};
  RunResult flags = runProgram(pkgConfig, {"--cflags", "--libs", "tagwork"}, dir.path(), env);
  EXPECT_EQ(flags.status, 0) << flags.err;
  // The include folder is the installed prefix's (found from where the
  // pkg-config file lies).
  bool prefixInclude = false;
  for (const std::string& f : words(flags.out))
    if (f.starts_with("-I")) prefixInclude |= std::filesystem::equivalent(f.substr(2), prefix + "/include");
  EXPECT_TRUE(prefixInclude) << flags.out;
  std::vector<std::string> args = languageFlags;
  for (const char* f : {"-Wall", "-Wextra", "-pedantic", "-Werror"}) args.push_back(f);
  for (const std::string& f : words(TW_CLIENT_LINK_FLAGS)) args.push_back(f);
  args.push_back(std::string(TW_SOURCE_DIR) + "/examples/tiff2ppm.c");
  for (const std::string& f : words(flags.out)) args.push_back(f);
  args.insert(args.end(), {"-o", dir / name});
  RunResult cc = runProgram(compiler, args, dir.path());
  EXPECT_EQ(cc.status, 0) << cc.out << cc.err;
  return cc.status == 0 ? dir / name : "";
}

std::string buildWithFindPackage(const TempDir& dir, const std::string& prefix) {
  const std::string build = dir / "examples-build";
  RunResult conf = runProgram(TW_CMAKE_COMMAND,
                              {"-S", std::string(TW_SOURCE_DIR) + "/examples", "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                               "-DCMAKE_C_COMPILER=" TW_C_COMPILER, "-DCMAKE_C_FLAGS=" TW_CLIENT_FLAGS,
                               "-DCMAKE_EXE_LINKER_FLAGS=" TW_CLIENT_LINK_FLAGS, "-DCMAKE_BUILD_TYPE=Release"},
                              dir.path());
  EXPECT_EQ(conf.status, 0) << conf.out << conf.err;
  if (conf.status != 0) return "";
  RunResult make = runProgram(TW_CMAKE_COMMAND, {"--build", build}, dir.path());
  EXPECT_EQ(make.status, 0) << make.out << make.err;
  return make.status == 0 ? build + "/tiff2ppm" : "";
}

TEST(InstallLibrary, TheExampleBuiltBothWaysConvertsAsTagtorawDoes) {
  TempDir dir;
  std::string prefix = installInto(dir);
  ASSERT_FALSE(prefix.empty());
  const std::string lib = prefix + "/" TW_INSTALL_LIBDIR;
  for (const std::string& f : {prefix + "/include/tagwork/tagwork.h", lib + "/libtagwork.a", lib + "/libtwplatform.a",
                               lib + "/pkgconfig/tagwork.pc", lib + "/cmake/Tagwork/TagworkConfig.cmake",
                               lib + "/cmake/Tagwork/TagworkConfigVersion.cmake"})
    EXPECT_TRUE(fileExists(f)) << f;
  // The public header is the only one installed: a client needs no other.
  std::vector<std::string> headers;
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix + "/include"))
    if (e.is_regular_file()) headers.push_back(e.path().string());
  EXPECT_EQ(headers, std::vector<std::string>{prefix + "/include/tagwork/tagwork.h"});

  // The header compiles as C++ too, alone.
  const std::string cxxUnit = dir / "uses_header.cpp";
  writeText(cxxUnit, "#include <tagwork/tagwork.h>\nint main() { return TwVersion() == 0x00011E00 ? 0 : 1; }\n");
  RunResult cxx = runProgram(TW_CXX_COMPILER, {"-std=c++11", "-Wall", "-Wextra", "-pedantic", "-Werror", "-fsyntax-only",
                                               "-I" + prefix + "/include", cxxUnit},
                             dir.path());
  EXPECT_EQ(cxx.status, 0) << cxx.err;

  std::vector<std::string> clients;
  for (const std::string& p : {buildWithPkgConfig(dir, prefix, TW_C_COMPILER, {"-std=c99"}, "tiff2ppm_c99"),
                               buildWithPkgConfig(dir, prefix, TW_CXX_COMPILER, {"-x", "c++", "-std=c++11"}, "tiff2ppm_cxx"),
                               buildWithFindPackage(dir, prefix)})
    if (!p.empty()) clients.push_back(p);
  ASSERT_EQ(clients.size(), toolPath("pkg-config").empty() ? 1u : 3u);

  struct Image {
    const char* name;
    Bytes tiff;
  };
  const Image images[] = {
      {"sample.tif", readFile(std::string(TW_SOURCE_DIR) + "/samples/sample.tif")},
      {"rgb_lzw.tif", buildFixtureTiff(rgbImage(33, 21), {0, false, true, true})},
      {"palette_packbits.tif", buildFixtureTiff(paletteImage(17, 40, 8), {8, true, false})},
      {"bilevel.tif", buildFixtureTiff(bilevelImage(29, 7, 0, 1), {})},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    writeFile(dir / im.name, im.tiff);
    RunResult ref = runProgram(prefix + "/bin/tagtoraw", {im.name, "-"}, dir.path());
    ASSERT_EQ(ref.status, 0) << ref.err;
    for (const std::string& client : clients) {
      SCOPED_TRACE(client);
      RunResult r = runProgram(client, {im.name, "-"}, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == ref.out) << "differs from tagtoraw's PPM";
    }
  }
  // A file that is not TIFF: the library's message, a failure status.
  writeText(dir / "text.tif", "no image here");
  for (const std::string& client : clients) {
    RunResult r = runProgram(client, {"text.tif", "out.ppm"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(TAGWORK v1.30.0) "), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "out.ppm"));
  }
}

}  // namespace
