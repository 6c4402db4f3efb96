// Strip decoding and row delivery: strips in memory, through the chunk
// buffer, through the spill file, one uncompressed strip read in row
// groups, and the bounds of the sources and sinks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "strip_fixtures.h"
#include "test_support.h"
#include "core/tw_core.h"

using namespace twtest;

namespace {

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// A file of strips laid out one after another from offset 64, with the
// StripOffsets and StripByteCounts arrays (LONG, little-endian) after
// them; the handle gets the two entries.
struct StripFile {
  std::vector<uint32_t> offsets;
  Bytes file;

  StripFile(HandImage& h, const TempDir& dir, const std::vector<Bytes>& strips, const Bytes& tail = {}) {
    file.assign(64, 0xEE);
    std::vector<uint32_t> counts;
    for (const Bytes& s : strips) {
      offsets.push_back(static_cast<uint32_t>(file.size()));
      counts.push_back(static_cast<uint32_t>(s.size()));
      file.insert(file.end(), s.begin(), s.end());
    }
    file.insert(file.end(), tail.begin(), tail.end());
    uint32_t offAt = static_cast<uint32_t>(file.size());
    for (uint32_t v : offsets) put32(file, v, false);
    uint32_t cntAt = static_cast<uint32_t>(file.size());
    for (uint32_t v : counts) put32(file, v, false);
    std::string path = dir / "image.bin";
    writeFile(path, file);
    h.open(path);
    if (strips.size() > 1) {
      h.addTag(273, TW_TYPE_LONG, static_cast<uint32_t>(strips.size()), offAt);
      h.addTag(279, TW_TYPE_LONG, static_cast<uint32_t>(strips.size()), cntAt);
    } else {
      h.img->stripOffset = offsets[0];
      h.img->stripByteCount = counts[0];
    }
  }
};

void greyImage(HandImage& h, uint16_t width, uint16_t length, uint32_t rowsPerStrip, uint16_t compression) {
  h.img->tiffClass = TW_CLASS_G8;
  h.img->imageWidth = width;
  h.img->imageLength = length;
  h.img->rowsPerStrip = rowsPerStrip;
  h.img->stripsPerImage = static_cast<uint16_t>((length + rowsPerStrip - 1) / rowsPerStrip);
  h.img->compression = compression;
}

// Decodes every strip and collects the rows TwGetRow hands out.
Bytes readAllRows(HandImage& h, uint8_t* image) {
  Bytes out;
  const uint32_t rb = h.si()->rowBytes;
  for (uint16_t s = 0; s < h.img->stripsPerImage; ++s) {
    EXPECT_EQ(TwDecodeStrip(h.img, s, image), 0) << "strip " << s;
    uint32_t rows = h.img->rowsPerStrip;
    uint32_t left = h.img->imageLength - s * h.img->rowsPerStrip;
    if (left < rows) rows = left;
    for (uint16_t k = 0; k < rows; ++k) {
      uint8_t* row = TwGetRow(h.img, k, image);
      EXPECT_NE(row, nullptr) << "strip " << s << " row " << k;
      if (!row) return out;
      out.insert(out.end(), row, row + rb);
    }
  }
  return out;
}

TEST(StripDecode, StripsInMemory) {
  for (uint16_t compression : {1, 0}) {
    SCOPED_TRACE(compression);
    TempDir dir;
    HandImage h;
    greyImage(h, 2000, 100, 25, compression);
    std::vector<Bytes> strips;
    Bytes all;
    for (int i = 0; i < 4; ++i) {
      strips.push_back(pattern(50000, i));
      all.insert(all.end(), strips.back().begin(), strips.back().end());
    }
    StripFile f(h, dir, strips);
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    EXPECT_EQ(twStripChunked, 1);
    uint8_t* image = TwAllocStripImage(h.img);
    ASSERT_NE(image, nullptr);
    for (uint16_t s = 0; s < 4; ++s) {
      ASSERT_EQ(TwDecodeStrip(h.img, s, image), 0);
      for (uint16_t k : {0, 1, 24}) {
        uint8_t* row = TwGetRow(h.img, k, image);
        ASSERT_EQ(row, image + 2000 * k);
        EXPECT_EQ(Bytes(row, row + 2000), Bytes(strips[s].begin() + 2000 * k, strips[s].begin() + 2000 * (k + 1)));
      }
      EXPECT_EQ(TwGetRow(h.img, 25, image), nullptr);  // past the strip image
    }
    EXPECT_EQ(readAllRows(h, image), all);
    EXPECT_TRUE(dir.files() == std::vector<std::string>{"image.bin"});
    TwFreeStripImage(h.img, image);
  }
}

// The names in a folder.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* p = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(p))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(p);
  }
  return names;
}

// The spill files this process holds open: the names their descriptors
// lead to (a removed file's name ends in " (deleted)") with the
// descriptor's path under /proc, by which the file can still be read.
std::vector<std::pair<std::string, std::string>> openSpillFiles() {
  std::vector<std::pair<std::string, std::string>> found;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string fd = std::string("/proc/self/fd/") + e->d_name;
      char target[4096];
      const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strstr(target, "/STRIPIMG")) found.push_back({target, fd});
    }
    ::closedir(d);
  }
  return found;
}

TEST(StripDecode, SpillFile) {
  struct Case {
    const char* tiffTemp;  // relative to the test folder; null: unset
    const char* tmp;
    const char* tmpDir;
    const char* where;     // folder the spill file must be made in ("/tmp" as it stands)
  } cases[] = {
      {nullptr, "spill", nullptr, "spill"},
      {nullptr, "spill/", nullptr, "spill"},
      {"first", "spill", "third", "first"},
      {"", "spill", nullptr, "spill"},  // set to nothing: no folder
      {nullptr, nullptr, "third", "third"},
      {nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    auto value = [&](const char* sub) { return sub && *sub ? dir / sub : std::string(); };
    for (const char* sub : {"spill", "first", "third"}) ::mkdir((dir / sub).c_str(), 0700);
    const std::string tiffTemp = value(c.tiffTemp), tmp = value(c.tmp), tmpDir = value(c.tmpDir);
    EnvVar e1("TIFF_TEMP", c.tiffTemp ? tiffTemp.c_str() : nullptr);
    EnvVar e2("TMP", c.tmp ? tmp.c_str() : nullptr);
    EnvVar e3("TMPDIR", c.tmpDir ? tmpDir.c_str() : nullptr);

    HandImage h;
    greyImage(h, 3000, 60, 30, 1);
    Bytes s0 = pattern(90000, 7), s1 = pattern(90000, 8);
    StripFile f(h, dir, {s0, s1});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    twTraceFlag = 1;
    std::string out = captureStdout([&] { EXPECT_EQ(TwAllocStripImage(h.img), nullptr); });
    twTraceFlag = 0;
    EXPECT_EQ(out, "Need strip memory 90000 AllocLimit 65535\n");
    EXPECT_EQ(twSpillFailed, 0);

    // The file is open, in the folder, and has no name there: nothing is
    // left of it whatever ends the program.
    const std::string where = c.where[0] == '/' ? c.where : dir / c.where;
    auto spill = openSpillFiles();
    ASSERT_EQ(spill.size(), 1u);
    EXPECT_EQ(spill[0].first.rfind(where + "/STRIPIMG", 0), 0u) << spill[0].first;
    const std::string deleted = ".$$$ (deleted)";
    EXPECT_EQ(spill[0].first.substr(spill[0].first.size() - deleted.size()), deleted);
    for (const char* sub : {"spill", "first", "third"}) EXPECT_TRUE(filesIn(dir / sub).empty()) << sub;

    ASSERT_EQ(TwDecodeStrip(h.img, 0, nullptr), 0);
    EXPECT_EQ(readFile(spill[0].second), s0);
    Bytes rows;
    for (uint16_t k = 0; k < 30; ++k) {
      uint8_t* r = TwGetRow(h.img, k, nullptr);
      ASSERT_NE(r, nullptr);
      rows.insert(rows.end(), r, r + 3000);
      if (k == 0) {
        EXPECT_EQ(h.si()->rowsPerBuffer, 6);
      }
    }
    EXPECT_EQ(rows, s0);
    // the next strip replaces the first; row 0 restarts the read-back
    ASSERT_EQ(TwDecodeStrip(h.img, 1, nullptr), 0);
    rows.clear();
    for (uint16_t k = 0; k < 30; ++k) {
      uint8_t* r = TwGetRow(h.img, k, nullptr);
      ASSERT_NE(r, nullptr);
      rows.insert(rows.end(), r, r + 3000);
    }
    EXPECT_EQ(rows, s1);
    EXPECT_EQ(openSpillFiles().size(), 1u);
    TwFreeStripImage(h.img, nullptr);
    EXPECT_TRUE(openSpillFiles().empty());
  }
}

TEST(StripDecode, SpillFileClosedAtCleanupAndFailedSetUp) {
  TempDir dir;
  {
    EnvVar e1("TIFF_TEMP", dir.path().c_str());
    HandImage h;
    greyImage(h, 3000, 30, 30, 1);
    StripFile f(h, dir, {pattern(90000, 1)});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    ASSERT_EQ(TwAllocStripImage(h.img), nullptr);
    ASSERT_EQ(TwDecodeStrip(h.img, 0, nullptr), 0);
    EXPECT_EQ(openSpillFiles().size(), 1u);
    tw_end_spill(h.si());  // what TwClose does when the program forgot to free
    EXPECT_TRUE(openSpillFiles().empty());
    EXPECT_TRUE(dir.files() == std::vector<std::string>{"image.bin"});
  }
  {
    // A folder that does not exist: said once, with the folder, when the
    // file is to be made; the strips then fail without a word more.
    std::string missing = dir / "no-such-folder";
    EnvVar e1("TIFF_TEMP", missing.c_str());
    HandImage h;
    greyImage(h, 3000, 30, 30, 1);
    StripFile f(h, dir, {pattern(90000, 1)});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    MessageRecorder rec;
    EXPECT_EQ(TwAllocStripImage(h.img), nullptr);
    EXPECT_EQ(twSpillFailed, 1);
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0], sjis("作業用ﾌｧｲﾙが作成できません " + missing + "/"));
    rec.clear();
    EXPECT_EQ(TwDecodeStrip(h.img, 0, nullptr), -1);
    EXPECT_TRUE(rec.messages().empty());
    TwFreeStripImage(h.img, nullptr);
    EXPECT_TRUE(dir.files() == std::vector<std::string>{"image.bin"});
  }
}

TEST(StripDecode, SpillFileFromPackBitsWithShortStrip) {
  // the last strip decodes fewer rows than the strip holds; the rows it has
  // come back in order and the decoder cannot push the file past one strip
  TempDir dir;
  EnvVar e1("TIFF_TEMP", dir.path().c_str());
  HandImage h;
  greyImage(h, 3000, 50, 30, 32773);
  Bytes s0 = pattern(90000, 3), s1 = pattern(60000, 4);
  Bytes junk(200000, 0x81);  // runs of 128 after the strips
  Bytes p1 = packBits(s1);
  p1.insert(p1.end(), junk.begin(), junk.end());
  StripFile f(h, dir, {packBits(s0), p1});
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  ASSERT_EQ(TwAllocStripImage(h.img), nullptr);
  Bytes rows = readAllRows(h, nullptr);
  Bytes all = s0;
  all.insert(all.end(), s1.begin(), s1.end());
  EXPECT_EQ(rows, all);
  auto spill = openSpillFiles();
  ASSERT_EQ(spill.size(), 1u);
  EXPECT_LE(readFile(spill[0].second).size(), 90000u);
  TwFreeStripImage(h.img, nullptr);
}

TEST(StripDecode, ChunkedPackBits) {
  // two PackBits strips, each larger than the chunk buffer, the second
  // followed by bytes that are not part of it
  TempDir dir;
  HandImage h;
  greyImage(h, 500, 240, 120, 32773);
  Bytes s0 = pattern(60000, 11), s1 = pattern(60000, 12);
  for (size_t i = 1000; i < 3000; ++i) s1[i] = 0x42;  // a few long runs
  StripFile f(h, dir, {packBits(s0), packBits(s1)}, Bytes(30000, 0x7F));
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  EXPECT_EQ(twStripChunked, 1);
  EXPECT_EQ(h.si()->stripBufferSize, 20480u);
  uint8_t* image = TwAllocStripImage(h.img);
  ASSERT_NE(image, nullptr);
  Bytes all = s0;
  all.insert(all.end(), s1.begin(), s1.end());
  EXPECT_EQ(readAllRows(h, image), all);
  TwFreeStripImage(h.img, image);
}

TEST(StripDecode, SingleStripRowGroups) {
  TempDir dir;
  HandImage h;
  greyImage(h, 100, 1000, 1000, 1);
  h.si()->singleStrip = 1;
  Bytes data = pattern(100000, 5);
  StripFile f(h, dir, {data});
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  EXPECT_EQ(h.si()->rowsPerBuffer, 204);
  uint8_t* image = TwAllocStripImage(h.img);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(TwDecodeStrip(h.img, 0, image), 0);
  for (uint16_t k = 0; k < 1000; ++k) {
    uint8_t* row = TwGetRow(h.img, k, image);
    ASSERT_EQ(row, image);
    ASSERT_EQ(Bytes(row, row + 100), Bytes(data.begin() + 100 * k, data.begin() + 100 * (k + 1))) << k;
  }
  TwFreeStripImage(h.img, image);

  // a row wider than the chunk is a group of its own
  HandImage w;
  greyImage(w, 30000, 3, 3, 1);
  w.si()->singleStrip = 1;
  Bytes wide = pattern(90000, 6);
  StripFile fw(w, dir, {wide});
  ASSERT_EQ(TwPrepareStrips(w.img), 0);
  EXPECT_EQ(w.si()->rowsPerBuffer, 1);
  uint8_t* img2 = TwAllocStripImage(w.img);
  ASSERT_NE(img2, nullptr);
  EXPECT_EQ(readAllRows(w, img2), wide);
  TwFreeStripImage(w.img, img2);
}

TEST(StripDecode, UntrustedStrips) {
  TempDir dir;
  // a strip past the end of the file cannot be read
  {
    HandImage h;
    greyImage(h, 100, 50, 25, 1);
    StripFile f(h, dir, {pattern(2500, 1), pattern(2500, 2)});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    h.si()->stripTable[1].offset = 1u << 30;
    uint8_t* image = TwAllocStripImage(h.img);
    EXPECT_EQ(TwDecodeStrip(h.img, 0, image), 0);
    EXPECT_EQ(TwDecodeStrip(h.img, 1, image), -1);
    EXPECT_EQ(TwDecodeStrip(h.img, 7, image), -1);  // no such entry
    TwFreeStripImage(h.img, image);
  }
  // a byte count larger than the strip buffer reads no more than the buffer
  for (uint16_t compression : {1, 32773}) {
    HandImage h;
    greyImage(h, 100, 50, 25, compression);
    Bytes s0 = pattern(2500, 1);
    StripFile f(h, dir, {s0, pattern(2500, 2)});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    ASSERT_EQ(h.si()->stripBufferSize, 2500u);
    h.si()->stripTable[0].byteCount = 4000000000u;
    uint8_t* image = TwAllocStripImage(h.img);
    EXPECT_EQ(TwDecodeStrip(h.img, 0, image), 0);
    if (compression == 1) {
      EXPECT_EQ(Bytes(image, image + 2500), s0);
    }
    TwFreeStripImage(h.img, image);
  }
  // a strip cut short by the end of the file keeps what could be read
  {
    HandImage h;
    greyImage(h, 100, 25, 25, 1);
    Bytes s0 = pattern(2500, 9);
    StripFile f(h, dir, {s0});
    ASSERT_EQ(TwPrepareStrips(h.img), 0);
    h.si()->stripTable[0].offset = static_cast<uint32_t>(f.file.size() - 100);
    uint8_t* image = TwAllocStripImage(h.img);
    EXPECT_EQ(TwDecodeStrip(h.img, 0, image), 0);
    EXPECT_EQ(Bytes(image, image + 100), Bytes(f.file.end() - 100, f.file.end()));
    EXPECT_EQ(Bytes(image + 100, image + 2500), Bytes(2400, 0));
    TwFreeStripImage(h.img, image);
  }
}

TEST(StripDecode, UncompressedStripsLargerThanAChunk) {
  // Strips of 30000 bytes are read in chunks through the strip buffer by
  // the codecs; uncompressed ones go straight into the strip image, with
  // the bytes the chunked copy would give.
  TempDir dir;
  const Bytes s0 = pattern(30000, 3), s1 = pattern(30000, 4);
  struct Case {
    const char* what;
    uint32_t byteCount;  // of strip 0; 0 keeps the true one
    bool nearEnd;        // strip 0 starts 100 bytes before the end of the file
  };
  for (const Case& c : {Case{"whole", 0, false}, Case{"byte count beyond the image", 4000000000u, false},
                        Case{"cut short by the end of the file", 0, true}}) {
    HandImage h;
    greyImage(h, 10000, 6, 3, 1);
    StripFile f(h, dir, {s0, s1});
    ASSERT_EQ(TwPrepareStrips(h.img), 0) << c.what;
    ASSERT_EQ(h.si()->stripBufferSize, TW_CHUNK_SIZE) << c.what;
    if (c.byteCount) h.si()->stripTable[0].byteCount = c.byteCount;
    if (c.nearEnd) h.si()->stripTable[0].offset = static_cast<uint32_t>(f.file.size() - 100);
    uint8_t* image = TwAllocStripImage(h.img);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(TwDecodeStrip(h.img, 0, image), 0) << c.what;
    const Bytes got(image, image + 30000);
    if (c.nearEnd) {
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), Bytes(f.file.end() - 100, f.file.end())) << c.what;
      EXPECT_EQ(Bytes(got.begin() + 100, got.end()), Bytes(29900, 0)) << c.what;
    } else {
      EXPECT_EQ(got, s0) << c.what;
    }
    EXPECT_EQ(TwDecodeStrip(h.img, 1, image), 0) << c.what;
    EXPECT_EQ(Bytes(image, image + 30000), s1) << c.what;
    TwFreeStripImage(h.img, image);
  }
}

TEST(StripDecode, MemorySinkIsBoundedByTheStripImage) {
  // A strip image of the caller's own: the sink still holds rowBytes x
  // RowsPerStrip bytes.
  TempDir dir;
  HandImage h;
  greyImage(h, 3, 2, 2, 32773);
  StripFile f(h, dir, {{0x81, 0x11, 0x81, 0x22, 0x81, 0x33}});
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  Bytes guarded(6 + 64, 0xCC);
  // rowBytes 3: every run of 128 counts one row only; the strip ends by its
  // byte count, and what does not fit the image is dropped
  EXPECT_EQ(TwDecodeStrip(h.img, 0, guarded.data()), 0);
  EXPECT_EQ(Bytes(guarded.begin(), guarded.begin() + 6), Bytes(6, 0x11));
  EXPECT_EQ(Bytes(guarded.begin() + 6, guarded.end()), Bytes(64, 0xCC));
}

TEST(StripDecode, WritableFileWithoutStripImageOpensTheSpillFile) {
  TempDir dir;
  EnvVar e1("TIFF_TEMP", dir.path().c_str());
  HandImage h;
  h.rgb(100, 10, 10);
  h.img->flags = TW_MODE_CREATE | TW_IFD_AT_END;
  h.si()->singleStrip = 0;
  ASSERT_EQ(TwPrepareStrips(h.img), 0);
  EXPECT_EQ(TwDecodeStrip(h.img, 0, nullptr), 0);
  auto spill = openSpillFiles();
  ASSERT_EQ(spill.size(), 1u);
  EXPECT_EQ(spill[0].first.rfind(dir.path() + "/STRIPIMG", 0), 0u) << spill[0].first;
  EXPECT_TRUE(dir.files().empty());
  EXPECT_EQ(TwGetRow(h.img, 0, nullptr), nullptr);
  tw_end_spill(h.si());
  EXPECT_TRUE(openSpillFiles().empty());
}

TEST(StripDecode, RgbRow) {
  HandImage h;
  struct Case {
    uint16_t width;
    bool ok;
  } cases[] = {{640, true}, {21845, true}, {21846, false}};
  for (const Case& c : cases) {
    h.img->imageWidth = c.width;
    uint8_t* row = TwAllocRgbRow(h.img);
    EXPECT_EQ(row != nullptr, c.ok) << c.width;
    if (row) {
      EXPECT_EQ(Bytes(row, row + 3 * c.width), Bytes(3 * c.width, 0));
    }
    TwFreeRgbRow(row);
  }
}

}  // namespace
