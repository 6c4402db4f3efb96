// rawtotag end to end: the files it writes, byte for byte (DateTime
// masked), for every class, both byte orders, both layouts, both fill
// orders, odd widths and the three kinds of side file. The expected files
// carry a zero byte after every odd text block and after an odd strip in
// the tail layout: TIFF wants the directory and every value stored at an
// offset on a word boundary, and validators refuse files without it.
#include <gtest/gtest.h>

#include "rawtotag_fixtures.h"
#include "test_support.h"

using namespace twtest;

namespace {

// DjpIndex: a palette of 15 colours for a 4-bit class, else one of 16
// colours and more above them; DjpIndexManyColours: 15 colours among the
// first 16 and more above them.
enum class Input { Fal, Ipr, DjpRgb, DjpGrey, DjpIndex, DjpIndexManyColours };

struct FileCase {
  const char* name;
  std::vector<std::string> options;
  int cls;  // class written
  int width, height;
  bool big, head;
  int fillOrder;
  int photometric;  // -1: the class's own
  Input input;
  int cutLevel = 0;
  std::string artist = "tester";
};

// A palette whose highest non-black entry among 1..16 is `highest`, with
// colours in the entries above 16 too when `above`.
Palette paletteWithHighest(int highest, bool above) {
  Palette p(256, {0, 0, 0});
  for (int i = 0; i < 256; ++i) {
    if ((i >= 1 && i <= highest) || (above && i > 16)) {
      p[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A)};
    }
  }
  return p;
}

Bytes paletteBytes(const Palette& p) {
  Bytes out;
  for (const auto& e : p) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Index pixels, some of them above 15.
Bytes indexPattern(int w, int h) {
  Bytes out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>((x * 13 + y * 7) % 40));
  }
  return out;
}

struct Prepared {
  std::string inputName;
  Bytes rgb;  // the rows as the packer sees them
  Palette palette;
  Bytes levels;  // a grey DJP image's own levels
};

Prepared prepare(const TempDir& dir, const FileCase& c) {
  Prepared p;
  const int w = c.width, h = c.height;
  switch (c.input) {
    case Input::Fal:
    case Input::Ipr:
      p.inputName = "img.Q0";
      p.rgb = rgbPattern(w, h, 3);
      writeFile(dir / "img.Q0", p.rgb);
      if (c.input == Input::Fal) writeText(dir / "img.FAL", falText(w, h));
      else writeText(dir / "img.IPR", iprText(w, h));
      break;
    case Input::DjpRgb:
      p.inputName = "img.DJP";
      p.rgb = rgbPattern(w, h, 5);
      writeFile(dir / "img.DJP", djpFile(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 24, {}, p.rgb));
      break;
    case Input::DjpGrey: {
      p.inputName = "img.DJP";
      Bytes idx = indexPattern(w, h);
      for (auto& v : idx) v = static_cast<uint8_t>(v * 6);
      writeFile(dir / "img.DJP", djpFile(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 8, {}, idx));
      p.rgb = greyPixels(std::vector<uint8_t>(idx.begin(), idx.end()));
      p.levels = idx;
      break;
    }
    case Input::DjpIndex:
    case Input::DjpIndexManyColours: {
      p.inputName = "img.DJP";
      if (c.input == Input::DjpIndexManyColours) p.palette = paletteWithHighest(15, true);
      else p.palette = c.cls == 8 ? paletteWithHighest(15, false) : paletteWithHighest(16, true);
      Bytes idx = indexPattern(w, h);
      writeFile(dir / "img.DJP",
                djpFile(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, paletteBytes(p.palette), idx));
      for (uint8_t v : idx) {
        if (c.cls == 8 || c.cls == 9) p.rgb.insert(p.rgb.end(), {v, 0, 0});
        else p.rgb.insert(p.rgb.end(), p.palette[v].begin(), p.palette[v].end());
      }
      break;
    }
  }
  return p;
}

const FileCase kCases[] = {
    {"rgb_mm_tail_fal", {}, 5, 5, 3, true, false, 1, -1, Input::Fal},
    {"rgb_ii_head_ipr", {"-B1", "-I1"}, 5, 5, 3, false, true, 1, -1, Input::Ipr},
    {"rgb_fill2", {"-f1"}, 5, 4, 2, true, false, 2, -1, Input::Fal},
    {"grey8_odd_width", {"-CG"}, 4, 7, 5, true, false, 1, -1, Input::Fal},
    {"grey8_white_is_zero_ii_head", {"-cg", "-O1", "-B1", "-I1"}, 4, 7, 5, false, true, 1, 0, Input::Fal},
    {"grey4_fill2", {"-CG", "-S4", "-F1"}, 3, 9, 4, true, false, 2, -1, Input::Fal},
    {"grey4_white_is_zero_head", {"-CG", "-S4", "-O1", "-I1", "-B1"}, 3, 9, 4, false, true, 1, 0, Input::Ipr},
    {"bilevel_dither", {"-CB"}, 1, 13, 6, true, false, 1, -1, Input::Fal},
    {"bilevel_fill2_ii_head", {"-CB", "-F1", "-I1", "-B1"}, 1, 13, 6, false, true, 2, -1, Input::Fal},
    {"bilevel_white_is_zero", {"-CB", "-O1"}, 1, 11, 3, true, false, 1, 0, Input::Fal},
    {"cmyk_mm_tail", {"-CS"}, 13, 5, 2, true, false, 1, -1, Input::Fal},
    {"cmyk_ii_head", {"-CS", "-B1", "-I1"}, 13, 5, 2, false, true, 1, -1, Input::Fal},
    {"rgb_white_is_zero_dropped", {"-CR", "-O1"}, 5, 3, 2, true, false, 1, -1, Input::Fal},
    {"palette8_djp", {"-CP"}, 9, 6, 3, true, false, 1, -1, Input::DjpIndex},
    {"palette8_ii_head_fill2", {"-CP", "-B1", "-I1", "-F1"}, 9, 6, 3, false, true, 2, -1, Input::DjpIndex},
    {"palette4_auto_odd", {"-CA"}, 8, 7, 3, true, false, 1, -1, Input::DjpIndex},
    {"palette4_fill2_head", {"-CP", "-F1", "-I1"}, 8, 7, 3, true, true, 2, -1, Input::DjpIndex},
    // colours above the first 16 keep all 8 bits whatever the first 16 hold
    {"palette8_colours_above_16", {"-CA"}, 9, 8, 7, true, false, 1, -1, Input::DjpIndexManyColours},
    {"djp_index_as_grey", {"-CG"}, 4, 6, 3, true, false, 1, -1, Input::DjpIndex},
    {"djp_grey_ramp", {"-CG"}, 4, 6, 3, true, false, 1, -1, Input::DjpGrey},
    {"djp_grey_auto", {"-CA", "-B1"}, 4, 6, 3, false, false, 1, -1, Input::DjpGrey},
    {"djp_rgb_auto", {"-CA"}, 5, 5, 3, true, false, 1, -1, Input::DjpRgb},
    {"wide_rgb_rows", {}, 5, 7000, 2, true, false, 1, -1, Input::Fal},
    {"wide_rgb_rows_head", {"-I1", "-B1"}, 5, 7000, 2, false, true, 1, -1, Input::Fal},
    // More input than one read block, with rows that the blocks cut.
    {"rgb_rows_across_read_blocks", {}, 5, 6001, 31, true, false, 1, -1, Input::Fal},
    {"cmyk_rows_across_read_blocks", {"-CS"}, 13, 6001, 31, true, false, 1, -1, Input::Fal},
    {"bilevel_rows_across_read_blocks", {"-CB", "-F1"}, 1, 6001, 31, true, false, 2, -1, Input::Fal},
    {"palette_rows_across_read_blocks", {"-CP"}, 9, 6001, 50, true, false, 1, -1, Input::DjpIndex},
    {"artist_inline", {"-Nabc"}, 5, 2, 2, true, false, 1, -1, Input::Fal, 0, "abc"},
    {"artist_option", {"-NSomeone Else"}, 5, 2, 2, true, false, 1, -1, Input::Fal, 0, "Someone Else"},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class RawtotagFile : public ::testing::TestWithParam<FileCase> {};

// Writes the case's input and converts it to img.TIF; the rawtotag run.
RunResult convertCase(const TempDir& dir, const FileCase& c, Prepared* p) {
  *p = prepare(dir, c);
  std::vector<std::string> args = c.options;
  args.push_back(p->inputName);
  return runProgram("rawtotag", args, dir.path(), {{"USER", "tester"}});
}

TEST_P(RawtotagFile, MatchesTheExpectedBytes) {
  const FileCase& c = GetParam();
  TempDir dir;
  Prepared p;
  RunResult r = convertCase(dir, c, &p);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Bytes got = readFile(dir / "img.TIF");
  ASSERT_FALSE(got.empty());

  TiffFile t;
  ASSERT_TRUE(readTiff(got, &t));
  FileSpec s;
  s.cls = c.cls;
  s.width = c.width;
  s.height = c.height;
  s.bigEndian = c.big;
  s.head = c.head;
  s.fillOrder = c.fillOrder;
  s.photometric = c.photometric;
  s.artist = c.artist;
  s.banner = t.text(33432);
  EXPECT_EQ(s.banner.rfind("TAGWORK v1.30.00", 0), 0u) << s.banner;
  s.palette = p.palette;
  PackSpec ps;
  ps.cls = c.cls;
  ps.width = c.width;
  ps.fillOrder = c.fillOrder;
  ps.photometric = c.photometric < 0 ? 1 : c.photometric;
  ps.cutLevel = c.cutLevel;
  // The levels of a grey DJP image reach a grey file as they are: weighed
  // as colours, white and one level in eight would come out one lower.
  s.strip = c.input == Input::DjpGrey ? p.levels : packImage(ps, p.rgb, c.height);

  Bytes expected = expectedTiff(s);
  maskDateTime(got);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "first difference at byte " << i;
  }
}

// TIFF 6.0 wants the directory and every value stored at an offset on a
// word boundary; a validator refuses a file without it. libtiff's tiffinfo
// reads the file without a word (when it is installed).
TEST_P(RawtotagFile, IsWordAlignedAndReadByTiffinfo) {
  const FileCase& c = GetParam();
  TempDir dir;
  Prepared p;
  ASSERT_EQ(convertCase(dir, c, &p).status, 0);
  const Bytes file = readFile(dir / "img.TIF");
  TiffFile t;
  ASSERT_TRUE(readTiff(file, &t));
  const uint32_t ifd = c.big ? uint32_t{file[4]} << 24 | file[5] << 16 | file[6] << 8 | file[7]
                             : uint32_t{file[7]} << 24 | file[6] << 16 | file[5] << 8 | file[4];
  EXPECT_EQ(ifd % 2, 0u) << "directory at " << ifd;
  for (const TiffFile::Entry& e : t.entries) {
    const uint32_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : e.type == 5 ? 8 : 1;
    if (size * e.count > 4) {
      EXPECT_EQ(e.field % 2, 0u) << "tag " << e.tag << " at " << e.field;
    }
  }
  if (!onPath("tiffinfo")) {
    std::printf("tiffinfo is not installed: the file is not shown to libtiff\n");
    return;
  }
  RunResult info = runProgram(toolPath("tiffinfo"), {dir / "img.TIF"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out.find("Warning"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Classes, RawtotagFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The DateTime text is the local time in the form TIFF prescribes,
// "YYYY:MM:DD HH:MM:SS" (the slashes of the old form made validators reject
// the file).
TEST(RawtotagFile, DateTimeIsWrittenInTiffForm) {
  TempDir dir;
  writeFile(dir / "a.Q0", rgbPattern(2, 2));
  writeText(dir / "a.FAL", falText(2, 2));
  RunResult r = runProgram("rawtotag", {"a"}, dir.path(), {{"TZ", "UTC"}});
  ASSERT_EQ(r.status, 0) << r.out;
  TiffFile t;
  ASSERT_TRUE(readTiff(readFile(dir / "a.TIF"), &t));
  const std::string dt = t.text(306);
  ASSERT_EQ(dt.size(), 19u);
  for (size_t i = 0; i < dt.size(); ++i) {
    const char want = i == 4 || i == 7 ? ':' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    if (want == '9') EXPECT_TRUE(dt[i] >= '0' && dt[i] <= '9') << dt;
    else EXPECT_EQ(dt[i], want) << dt;
  }
}

}  // namespace
