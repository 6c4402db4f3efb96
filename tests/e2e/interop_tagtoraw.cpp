// tagtoraw against libtiff's tools: files written by tiffcp and raw2tiff
// (uncompressed and PackBits, both byte orders, several strip heights)
// convert to exactly the RGB that tiff2rgba decodes from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tagtoraw_fixtures.h"
#include "test_support.h"

using namespace twtest;
namespace fs = std::filesystem;

namespace {

// The pixels tiff2rgba wrote.
Bytes stripData(const std::string& path) { return tiffStripData(readFile(path)); }

class InteropTagtoraw : public ::testing::Test {
 protected:
  void SetUp() override {
    tiffcp_ = toolPath("tiffcp");
    tiff2rgba_ = toolPath("tiff2rgba");
    raw2tiff_ = toolPath("raw2tiff");
    if (tiffcp_.empty() || tiff2rgba_.empty() || raw2tiff_.empty())
      GTEST_SKIP() << "libtiff's tools (tiffcp, tiff2rgba, raw2tiff) are not installed";
  }

  // Rewrites `source` with each combination of compression, byte order and
  // strip height, and checks tagtoraw's Q0 file against tiff2rgba's RGB.
  void checkVariants(const std::string& source, const std::string& label) {
    for (const char* compression : {"none", "packbits"}) {
      for (const char* order : {"-B", "-L"}) {
        for (const char* rows : {"1", "7", "100000"}) {
          SCOPED_TRACE(label + " -c " + compression + " " + order + " -r " + rows);
          TempDir dir;
          ASSERT_EQ(runProgram(tiffcp_, {"-c", compression, order, "-r", rows, source, dir / "v.tif"}).status, 0);
          ASSERT_EQ(runProgram(tiff2rgba_, {"-c", "none", "-n", dir / "v.tif", dir / "ref.tif"}).status, 0);
          const Bytes expected = stripData(dir / "ref.tif");
          ASSERT_FALSE(expected.empty());

          RunResult r = runProgram("tagtoraw", {"v.tif"}, dir.path());
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_TRUE(readFile(dir / "v.Q0") == expected) << "Q0 differs from libtiff's decoding";
        }
      }
    }
  }

  std::string tiffcp_, tiff2rgba_, raw2tiff_;
};

TEST_F(InteropTagtoraw, RawDataThroughRaw2tiff) {
  struct Kind {
    const char* photometric;
    int samples;
  };
  for (const Kind& k : {Kind{"rgb", 3}, Kind{"minisblack", 1}}) {
    SCOPED_TRACE(k.photometric);
    TempDir src;
    const uint16_t w = 97, h = 61;
    const ImageData d = k.samples == 3 ? rgbImage(w, h) : greyImage(w, h, 8, 1);
    writeFile(src / "in.raw", d.rows);
    ASSERT_EQ(runProgram(raw2tiff_, {"-w", std::to_string(w), "-l", std::to_string(h), "-b",
                                     std::to_string(k.samples), "-d", "byte", "-p", k.photometric, "-c", "none",
                                     src / "in.raw", src / "raw.tif"})
                  .status,
              0);
    // raw2tiff marks its files FillOrder 2; for compressed copies libtiff
    // would then bit-reverse the coded stream, which this reader does not
    // do. The copies start from an MSB-first file.
    ASSERT_EQ(runProgram(tiffcp_, {"-f", "msb2lsb", src / "raw.tif", src / "made.tif"}).status, 0);
    RunResult r = runProgram("tagtoraw", {"made.tif", "-i"}, src.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(src / "made.Q0").size(), d.rgb.size());
    EXPECT_EQ(readText(src / "made.IPR"), "97 61 0 0\r\n");
    checkVariants(src / "made.tif", std::string("raw2tiff ") + k.photometric);
  }
}

// Files as libtiff's raw2tiff writes them by default: PackBits and the bits
// of every stored byte reversed (FillOrder 2); copies of them in the other
// compressions, keeping that fill order.
TEST_F(InteropTagtoraw, FillOrder2FilesAsLibtiffWritesThem) {
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples == 3 ? "rgb" : "grey");
    TempDir src;
    const uint16_t w = 45, h = 23;
    const ImageData d = samples == 3 ? rgbImage(w, h) : greyImage(w, h, 8, 1);
    writeFile(src / "in.raw", d.rows);
    ASSERT_EQ(runProgram(raw2tiff_, {"-w", std::to_string(w), "-l", std::to_string(h), "-b", std::to_string(samples),
                                     "-p", samples == 3 ? "rgb" : "minisblack", src / "in.raw", src / "raw.tif"})
                  .status,
              0);
    for (const char* c : {"", "none", "lzw", "lzw:2", "packbits", "zip", "zip:2"}) {
      SCOPED_TRACE(c);
      TempDir dir;
      if (*c) {
        ASSERT_EQ(runProgram(tiffcp_, {"-f", "lsb2msb", "-c", c, "-r", "5", src / "raw.tif", dir / "f.tif"}).status, 0);
      } else {
        fs::copy_file(src / "raw.tif", dir / "f.tif");
      }
      ASSERT_EQ(runProgram(tiff2rgba_, {"-c", "none", "-n", dir / "f.tif", dir / "ref.tif"}).status, 0);
      RunResult r = runProgram("tagtoraw", {"f.tif"}, dir.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(readFile(dir / "f.Q0") == stripData(dir / "ref.tif")) << "Q0 differs from tiff2rgba's";
      EXPECT_TRUE(readFile(dir / "f.Q0") == d.rgb);
    }
  }
}

// 16-bit files of raw2tiff -d short (FillOrder 2, PackBits) and tiffcp's
// copies in both byte orders, LZW and Deflate, with and without the
// predictor. Grey is
// compared with tiff2rgba, which takes the high byte of each sample as we
// do; for RGB libtiff's RGBA path rounds (v / 257) instead, so RGB is
// compared with Pillow, which takes the high byte.
TEST_F(InteropTagtoraw, SixteenBitFilesAsLibtiffWritesThem) {
  struct Variant {
    std::vector<std::string> options;
  };
  const std::vector<Variant> variants = {
      {{}}, {{"-c", "none"}}, {{"-B", "-c", "none", "-r", "4"}}, {{"-c", "lzw:2"}}, {{"-B", "-c", "lzw:2", "-r", "3"}},
      {{"-f", "msb2lsb", "-c", "lzw"}}, {{"-B", "-f", "msb2lsb", "-c", "packbits", "-r", "7"}},
      {{"-c", "zip:2"}}, {{"-B", "-f", "msb2lsb", "-c", "zip:2", "-r", "5"}}, {{"-B", "-c", "zip"}},
  };
  bool pillowMissing = false;
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples == 3 ? "rgb" : "grey");
    TempDir src;
    const uint16_t w = 37, h = 19;
    Bytes raw;
    for (int i = 0; i < w * h * samples; ++i) {
      const uint16_t v = static_cast<uint16_t>(i * 2654435761u >> 13);
      raw.push_back(static_cast<uint8_t>(v));  // little-endian, as raw2tiff reads it here
      raw.push_back(static_cast<uint8_t>(v >> 8));
    }
    writeFile(src / "in.raw", raw);
    ASSERT_EQ(runProgram(raw2tiff_, {"-w", std::to_string(w), "-l", std::to_string(h), "-b", std::to_string(samples),
                                     "-d", "short", "-p", samples == 3 ? "rgb" : "minisblack", src / "in.raw",
                                     src / "raw.tif"})
                  .status,
              0);
    Bytes highBytes;
    for (size_t i = 1; i < raw.size(); i += 2) {
      for (int k = 0; k < (samples == 1 ? 3 : 1); ++k) highBytes.push_back(raw[i]);
    }
    for (const Variant& v : variants) {
      std::string label;
      for (const auto& o : v.options) label += o + " ";
      SCOPED_TRACE(label);
      TempDir dir;
      if (v.options.empty()) {
        fs::copy_file(src / "raw.tif", dir / "f.tif");
      } else {
        std::vector<std::string> args = v.options;
        args.insert(args.end(), {src / "raw.tif", dir / "f.tif"});
        ASSERT_EQ(runProgram(tiffcp_, args).status, 0);
      }
      RunResult r = runProgram("tagtoraw", {"f.tif"}, dir.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const Bytes q0 = readFile(dir / "f.Q0");
      EXPECT_TRUE(q0 == highBytes) << "Q0 is not the high bytes";
      if (samples == 1) {
        ASSERT_EQ(runProgram(tiff2rgba_, {"-c", "none", "-n", dir / "f.tif", dir / "ref.tif"}).status, 0);
        EXPECT_TRUE(q0 == stripData(dir / "ref.tif")) << "Q0 differs from tiff2rgba's";
        continue;
      }
      // Pillow does not open 16-bit RGB in reverse bit order: it reads a
      // copy in the usual order, which holds the same pixels.
      ASSERT_EQ(runProgram(tiffcp_, {"-f", "msb2lsb", "-c", "none", dir / "f.tif", dir / "msb.tif"}).status, 0);
      Bytes pillow;
      std::string why;
      PillowResult p = pillowRgb(dir / "msb.tif", &pillow, &why);
      if (p == PillowResult::unavailable) {
        pillowMissing = true;
        continue;
      }
      ASSERT_EQ(p, PillowResult::ok) << why;
      EXPECT_TRUE(q0 == pillow) << "Q0 differs from Pillow's";
    }
  }
  if (pillowMissing) GTEST_SKIP() << "Pillow is not installed: 16-bit RGB checked against its high bytes only";
}

TEST_F(InteropTagtoraw, CorpusFilesRewrittenByTiffcp) {
  const std::string corpus = TW_CORPUS_DIR;
  const char* files[] = {
      "libtiff/rgb-3c-8b.tiff",       "libtiff/minisblack-1c-8b.tiff", "libtiff/miniswhite-1c-1b.tiff",
      "libtiff/palette-1c-1b.tiff",   "libtiff/palette-1c-4b.tiff",    "libtiff/palette-1c-8b.tiff",
      "go-image/bw-uncompressed.tiff", "go-image/video-001-gray.tiff", "go-image/video-001-uncompressed.tiff",
  };
  for (const char* f : files) {
    const std::string path = corpus + "/" + f;
    ASSERT_TRUE(fs::exists(path)) << path;
    checkVariants(path, f);
  }
}

// Files as other writers left them, compressed ways tiffcp does not write.
TEST_F(InteropTagtoraw, CorpusFilesAsTheyAre) {
  const std::string corpus = TW_CORPUS_DIR;
  const char* files[] = {"go-image/bw-packbits.tiff", "go-image/bw-gopher_ccittGroup3.tiff",
                         "go-image/blue-purple-pink.lzwcompressed.tiff"};
  for (const char* f : files) {
    const std::string path = corpus + "/" + f;
    ASSERT_TRUE(fs::exists(path)) << path;
    SCOPED_TRACE(f);
    TempDir dir;
    fs::copy_file(path, dir / "c.tif");
    ASSERT_EQ(runProgram(tiff2rgba_, {"-c", "none", "-n", dir / "c.tif", dir / "ref.tif"}).status, 0);
    RunResult r = runProgram("tagtoraw", {"c.tif"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(dir / "c.Q0") == stripData(dir / "ref.tif"));
  }
}

}  // namespace
