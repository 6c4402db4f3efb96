// Fixtures of the rawtotag tests: input images and side files, an
// independent model of the file rawtotag writes (tags, tag data, colour map
// and samples), and a small reader of uncompressed TIFF strips for the
// files other tools write.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace twtest {


// ---- inputs ----
// A w x h RGB image whose pixels vary along both axes (seeded).
Bytes rgbPattern(int w, int h, int seed = 0);
// Grey pixels (v, v, v) from a list of levels, one per pixel.
Bytes greyPixels(const std::vector<uint8_t>& levels);
std::string falText(int w, int h);  // as tagtoraw writes it
std::string iprText(int w, int h);
Bytes djpFile(uint16_t w, uint16_t h, uint16_t type, const Bytes& palette, const Bytes& pixels);

using Palette = std::vector<std::array<uint8_t, 3>>;  // 256 entries

// ---- the packers' arithmetic ----
int greyLevel(uint8_t r, uint8_t g, uint8_t b);  // 0..254
// The samples of one row as rawtotag packs them.
struct PackSpec {
  int cls = 5;        // class code
  int width = 0;
  int fillOrder = 1;
  int photometric = 1;
  int cutLevel = 0;
};
Bytes packRow(const PackSpec& p, const uint8_t* rgb, int y);
Bytes packImage(const PackSpec& p, const Bytes& rgb, int height);

// ---- the written file ----
struct FileSpec {
  int cls = 5;
  int width = 0;
  int height = 0;
  bool bigEndian = true;
  bool head = false;  // directory right after the header
  int fillOrder = 1;
  int photometric = -1;  // -1: the class's own
  std::string artist = "RAWTOTAG User";
  std::string banner;  // Copyright text (taken from the file under test)
  Palette palette;     // palette classes
  Bytes strip;         // packed samples
};
// The expected file, its DateTime text as 19 'X'.
Bytes expectedTiff(const FileSpec& s);

// ---- reading TIFF files ----
struct TiffFile {
  bool big = false;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, field, fieldPos;
  };
  std::vector<Entry> entries;
  const Entry* find(uint16_t tag) const;
  uint32_t value(uint16_t tag, uint32_t index = 0) const;  // SHORT/LONG, inline or not
  std::string text(uint16_t tag) const;
  Bytes strips;  // all strips concatenated
  Bytes data;    // the whole file
};
// Parses the first directory; false when the file is no TIFF.
bool readTiff(const Bytes& file, TiffFile* out);
// Replaces the 19 characters of the DateTime text with 'X'.
void maskDateTime(Bytes& file);

}  // namespace twtest
