/*
 * Makes input files for a raw-to-TIFF converter, computes the bytes its output should have, and
 * reads TIFF files back for comparison. packRow and packImage turn RGB triples into the stored
 * samples of a class, which a caller can place in the strip of a FileSpec. expectedTiff then lays
 * out header, directory, tag data and strip byte by byte, in either byte order. For the way back,
 * readTiff fills a TiffFile whose find, value and text look up tags, and maskDateTime uses it to
 * blank the one field that differs between runs.
 */
#include "rawtotag_fixtures.h"

#include "tiff_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace twtest {

// Each channel mixes x, y and the seed differently, so swapped channels or shifted rows show up.
// Values wrap to a byte: x = 1, y = 2, seed 0 gives 59, 147, 87.
Bytes rgbPattern(int w, int h, int seed) {
  Bytes out;
  out.reserve(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.push_back(static_cast<uint8_t>(x * 37 + y * 11 + seed));
      out.push_back(static_cast<uint8_t>(x * 5 + y * 71 + seed * 3));
      out.push_back(static_cast<uint8_t>((x ^ y) * 29 + seed * 7));
    }
  }
  return out;
}

Bytes greyPixels(const std::vector<uint8_t>& levels) {
  Bytes out;
  for (uint8_t v : levels) out.insert(out.end(), {v, v, v});
  return out;
}

// The size line has fixed columns, 5 characters and then three times 6, right-aligned: width 100
// is written as two spaces and the number.
std::string falText(int w, int h) {
  char line[64];
  std::snprintf(line, sizeof line, "%5d%6d%6d%6d", w, h, 0, 0);
  return std::string("F_ALL(V1.00)\r\n") + line + "\r\n   1.00   255   255   255   0\r\n";
}

std::string iprText(int w, int h) { return std::to_string(w) + " " + std::to_string(h) + " 0 0\r\n"; }

// The header is 12 bytes: six letters, then width, height and type with the low byte first, so a
// width of 300 is stored as 0x2C, 0x01. The palette, which may be empty, comes before the pixels.
Bytes djpFile(uint16_t w, uint16_t h, uint16_t type, const Bytes& palette, const Bytes& pixels) {
  Bytes d = {'D', 'J', '5', '0', '5', 'J', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
             static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(type),
             static_cast<uint8_t>(type >> 8)};
  d.insert(d.end(), palette.begin(), palette.end());
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

// ---- packing ----
namespace {

// Weights 2i x 0.299, 0.587, 0.114 rounded, in exact decimal arithmetic;
// the writer's extended-precision sums come out one lower at i = 250.
int redW(int i) { return i == 250 ? 149 : (2 * i * 299 + 500) / 1000; }
// At i = 250 the exact product is 293.5, which the formula would round up to 294.
int greenW(int i) { return i == 250 ? 293 : (2 * i * 587 + 500) / 1000; }
// No exception is needed here: the exact half at i = 125, 28.5, rounds up to 29.
int blueW(int i) { return (2 * i * 114 + 500) / 1000; }

// Sixteen thresholds from 8 to 248 in steps of 16, repeated every 4 pixels and rows. A grey of 128
// exceeds the eight from 8 to 120, so half the pixels of a cell count as light.
constexpr int kDither4[4][4] = {{8, 136, 40, 168}, {200, 72, 232, 104}, {56, 184, 24, 152}, {248, 120, 216, 88}};
// Added to a channel before its low 4 bits are dropped, so it matters only near a step: 77 + 2
// still gives 4, while 77 + 3 = 80 gives 5.
constexpr int kDither2[2][2] = {{0, 2}, {1, 3}};

// Needs x to start at 0 and rise by one: an even x opens a byte and fills its high half, an odd x
// fills the low half. After an odd width the last low half stays zero. v must lie in 0 to 15.
void putNibble(Bytes& out, int x, int v) {
  const bool even = (x & 1) == 0;
  if (even) out.push_back(0);
  out.back() = static_cast<uint8_t>(out.back() | (even ? v << 4 : v));
}

}  // namespace

// The weights are doubled, so the sum is halved at the end. Each is rounded before adding, which
// makes white 152 + 299 + 58 = 509, halved to 254 and not 255.
int greyLevel(uint8_t r, uint8_t g, uint8_t b) { return (redW(r) + greenW(g) + blueW(b)) >> 1; }

// rgb points at the first pixel of this row, while y serves only to pick the dither row. The
// palette classes take the index from the first byte of each triple. An unlisted class gives an
// empty row.
Bytes packRow(const PackSpec& p, const uint8_t* rgb, int y) {
  Bytes out;
  const int w = p.width;
  switch (p.cls) {
    case 1: {  // bilevel
      out.assign(static_cast<size_t>((w + 7) / 8), 0);
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = rgb + 3 * x;
        // A cutLevel of 0 selects the dither table instead of a fixed threshold.
        const int t = p.cutLevel ? p.cutLevel : kDither4[y & 3][x & 3];
        // A set bit is white, or black in a WhiteIsZero file.
        if ((greyLevel(px[0], px[1], px[2]) > t) != (p.photometric == 0)) {
          out[x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
      break;
    }
    case 3:  // grey, 4 bits
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = rgb + 3 * x;
        const int d = kDither2[y & 1][x & 1];
        // Each channel is reduced to 4 bits before averaging, and the cap at 255 keeps the dither
        // from carrying past 15. With d = 0, the pixel 200, 100, 50 gives (12 + 6 + 3) / 3 = 7, or
        // 8 after inversion.
        int q = ((std::min(px[0] + d, 255) >> 4) + (std::min(px[1] + d, 255) >> 4) + (std::min(px[2] + d, 255) >> 4)) / 3;
        if (p.photometric == 0) q = 15 - q;
        putNibble(out, x, q);
      }
      break;
    case 4:  // grey, 8 bits
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = rgb + 3 * x;
        const int g = greyLevel(px[0], px[1], px[2]);
        out.push_back(static_cast<uint8_t>(p.photometric == 0 ? 255 - g : g));
      }
      break;
    case 5:
      out.assign(rgb, rgb + 3 * w);
      break;
    case 8:  // palette, 4 bits: the low nibble of the index
      for (int x = 0; x < w; ++x) putNibble(out, x, rgb[3 * x] & 15);
      break;
    case 9:
      for (int x = 0; x < w; ++x) out.push_back(rgb[3 * x]);
      break;
    case 13:
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = rgb + 3 * x;
        const int c = 255 - px[0], m = 255 - px[1], ye = 255 - px[2];
        // The part common to all three inks moves to black: 200, 100, 50 gives inks 55, 155, 205,
        // so k = 55 and the stored bytes are 0, 100, 150, 55.
        const int k = std::min({c, m, ye});
        out.insert(out.end(), {static_cast<uint8_t>(c - k), static_cast<uint8_t>(m - k), static_cast<uint8_t>(ye - k),
                               static_cast<uint8_t>(k)});
      }
      break;
    default:
      break;
  }
  // FillOrder 2: the bits of every stored byte in reverse order.
  return p.fillOrder == 2 ? reverseBits(out) : out;
}

// Rows are packed separately, so each begins on a byte boundary. The real y is passed on to keep
// the dither pattern in step down the image.
Bytes packImage(const PackSpec& p, const Bytes& rgb, int height) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    Bytes row = packRow(p, rgb.data() + static_cast<size_t>(3) * p.width * y, y);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// ---- the written file ----
namespace {

struct Layout {
  int bits, samples, photometric;
};
// The order is bits per sample, samples per pixel, photometric. The last is a default that a
// non-negative photometric in the FileSpec replaces.
Layout layoutOf(int cls) {
  switch (cls) {
    case 1: return {1, 1, 1};
    case 3: return {4, 1, 1};
    case 4: return {8, 1, 1};
    case 5: return {8, 3, 2};
    case 8: return {4, 1, 3};
    case 9: return {8, 1, 3};
    case 13: return {8, 4, 5};
    default: return {0, 0, 0};
  }
}

struct Writer {
  bool big;
  Bytes out;
  void put16(uint16_t v) {
    if (big) out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    else out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  }
  // The halves are swapped as well as their bytes: 0x01020304 becomes 04 03 02 01 in little-endian
  // order.
  void put32(uint32_t v) {
    if (big) {
      put16(static_cast<uint16_t>(v >> 16));
      put16(static_cast<uint16_t>(v));
    } else {
      put16(static_cast<uint16_t>(v));
      put16(static_cast<uint16_t>(v >> 16));
    }
  }
};

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  Bytes inlineBytes;  // value field already in file order (inline entries)
  long dataPos = -1;  // relative position in the tag data area
  bool colorMap = false;
};

}  // namespace

// Works in three passes, because offsets depend on sizes: first the tag data area with positions
// relative to its start, then the entries, then the absolute offsets and the output. The order of
// the calls that fill the data area decides the expected bytes, so moving one changes every later
// position.
Bytes expectedTiff(const FileSpec& s) {
  const Layout lay = layoutOf(s.cls);
  const int photometric = s.photometric >= 0 ? s.photometric : lay.photometric;
  Writer data{s.bigEndian, {}};  // the tag data area, block after block
  // Three- and four-sample images re-set their BitsPerSample block at
  // every refresh of the image tags; the entry points at the last copy.
  long bpsPos = -1;
  // Each call appends another copy, 6 bytes for three samples and 8 for four, and earlier copies
  // stay in the area unreferenced. With one sample nothing is added, since the value fits in its
  // entry.
  auto bpsBlock = [&] {
    if (lay.samples < 3) return;
    bpsPos = static_cast<long>(data.out.size());
    for (int i = 0; i < lay.samples; ++i) data.put16(static_cast<uint16_t>(lay.bits));
  };
  // Every block starts on a word boundary: a text of odd length with its
  // NUL is followed by one zero byte.
  auto textBlock = [&](const std::string& t) {
    long pos = static_cast<long>(data.out.size());
    data.out.insert(data.out.end(), t.begin(), t.end());
    data.out.push_back(0);
    if (data.out.size() & 1) data.out.push_back(0);
    return pos;
  };
  // Both halves of each rational get the same number, so the resolution is 1 in either byte order
  // although the bytes differ.
  const uint32_t scale = s.bigEndian ? 10000 : 1;
  // class set-up, with the resolution default set from inside the refresh
  bpsBlock();
  bpsBlock();
  const long xresPos = static_cast<long>(data.out.size());
  data.put32(scale);
  data.put32(scale);
  const long yresPos = static_cast<long>(data.out.size());
  data.put32(scale);
  data.put32(scale);
  bpsBlock();
  const long softwarePos = textBlock("RAWTOTAG v1.15");
  bpsBlock();
  const long hostPos = textBlock("MS-DOS");
  bpsBlock();
  // A value of at most 4 bytes, NUL included, sits in the entry itself: three letters fit, four
  // need a block in the data area.
  const bool artistInline = s.artist.size() + 1 <= 4;
  const long artistPos = artistInline ? -1 : textBlock(s.artist);
  bpsBlock();  // directory writer
  bpsBlock();  // DateTime setter
  // The same 19 characters that maskDateTime writes over a real date, so a masked file can be
  // compared byte for byte.
  const long datePos = textBlock(std::string(19, 'X'));
  const long copyrightPos = textBlock(s.banner);

  // Rows are padded to whole bytes: a width of 9 takes 2 bytes at 1 bit, 5 at 4 bits and 27 as
  // 8-bit RGB.
  const uint32_t rowBytes = static_cast<uint32_t>(lay.bits == 1 ? (s.width + 7) / 8
                                                  : lay.bits == 4 ? (s.width + 1) / 2
                                                                  : s.width * lay.samples);
  // s.strip must hold exactly this many bytes, since offsets are computed from this size while the
  // bytes written come from s.strip.
  const uint32_t stripBytes = rowBytes * static_cast<uint32_t>(s.height);
  const bool palette = photometric == 3;
  // Three tables of 2 to the power of bits: 48 values for 4 bits, 768 for 8.
  const uint32_t mapCount = palette ? 3u << lay.bits : 0;

  Writer w{s.bigEndian, {}};
  // A SHORT fills the first two bytes of the 4-byte value field in either byte order, with zeros
  // behind it.
  auto short1 = [&](uint16_t tag, uint16_t v) {
    Writer f{s.bigEndian, {}};
    f.put16(v);
    f.put16(0);
    return Entry{tag, 3, 1, f.out};
  };
  auto long1 = [&](uint16_t tag, uint32_t v) {
    Writer f{s.bigEndian, {}};
    f.put32(v);
    return Entry{tag, 4, 1, f.out};
  };
  auto outOfLine = [](uint16_t tag, uint16_t type, uint32_t count, long pos) {
    Entry e{tag, type, count, {}};
    e.dataPos = pos;
    return e;
  };
  // Added in ascending tag order, as TIFF requires of a directory.
  std::vector<Entry> entries;
  entries.push_back(long1(254, 0));
  entries.push_back(short1(256, static_cast<uint16_t>(s.width)));
  entries.push_back(short1(257, static_cast<uint16_t>(s.height)));
  if (lay.samples == 1) entries.push_back(short1(258, static_cast<uint16_t>(lay.bits)));
  else entries.push_back(outOfLine(258, 3, static_cast<uint32_t>(lay.samples), bpsPos));
  entries.push_back(short1(259, 1));
  entries.push_back(short1(262, static_cast<uint16_t>(photometric)));
  entries.push_back(short1(266, static_cast<uint16_t>(s.fillOrder)));
  entries.push_back(long1(273, 0));  // filled below
  entries.push_back(short1(277, static_cast<uint16_t>(lay.samples)));
  entries.push_back(long1(278, static_cast<uint32_t>(s.height)));
  entries.push_back(long1(279, stripBytes));
  entries.push_back(outOfLine(282, 5, 1, xresPos));
  entries.push_back(outOfLine(283, 5, 1, yresPos));
  entries.push_back(short1(284, 1));
  entries.push_back(short1(296, 1));
  entries.push_back(outOfLine(305, 2, 15, softwarePos));
  entries.push_back(outOfLine(306, 2, 20, datePos));
  if (artistInline) {
    Bytes f(s.artist.begin(), s.artist.end());
    f.resize(4, 0);
    entries.push_back(Entry{315, 2, static_cast<uint32_t>(s.artist.size() + 1), f});
  } else {
    entries.push_back(outOfLine(315, 2, static_cast<uint32_t>(s.artist.size() + 1), artistPos));
  }
  entries.push_back(outOfLine(316, 2, 7, hostPos));
  if (palette) {
    // The map is written straight after the data area, so its relative position is the area's
    // final size. Any block added after this point would make it wrong.
    Entry e = outOfLine(320, 3, mapCount, static_cast<long>(data.out.size()));
    e.colorMap = true;
    entries.push_back(e);
  }
  entries.push_back(outOfLine(33432, 2, static_cast<uint32_t>(s.banner.size() + 1), copyrightPos));

  // The directory starts on a word boundary: an odd strip in the tail
  // layout is followed by one zero byte.
  const uint32_t ifdOffset = s.head ? 8 : 8 + stripBytes + (stripBytes & 1);
  // The 6 bytes are the entry count and the next-directory offset. With 20 entries in the head
  // layout this is 8 + 6 + 240 = 254.
  const uint32_t dataStart = ifdOffset + 6 + 12 * static_cast<uint32_t>(entries.size());
  const uint32_t stripOffset =
      s.head ? dataStart + static_cast<uint32_t>(data.out.size()) + 2 * mapCount : 8;
  // The strip offset depends on the number of entries, so its placeholder is replaced only once
  // the list is complete.
  for (Entry& e : entries) {
    if (e.tag == 273) e = long1(273, stripOffset);
  }

  w.out.insert(w.out.end(), s.bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  w.put16(42);
  w.put32(ifdOffset);
  if (!s.head) {
    w.out.insert(w.out.end(), s.strip.begin(), s.strip.end());
    if (w.out.size() & 1) w.out.push_back(0);
  }
  w.put16(static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    w.put16(e.tag);
    w.put16(e.type);
    w.put32(e.count);
    if (e.dataPos >= 0) w.put32(dataStart + static_cast<uint32_t>(e.dataPos));
    else w.out.insert(w.out.end(), e.inlineBytes.begin(), e.inlineBytes.end());
  }
  w.put32(0);
  w.out.insert(w.out.end(), data.out.begin(), data.out.end());
  if (palette) {
    const int n = 1 << lay.bits;
    // The map holds all reds, then all greens, then all blues, unlike the palette, which is
    // indexed by colour first.
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < n; ++i) {
        const uint8_t v = s.palette.empty() ? 0 : s.palette[static_cast<size_t>(i)][static_cast<size_t>(c)];
        // Repeating the byte stretches 8 bits over the full 16-bit range: 0x80 becomes 0x8080 and
        // 255 becomes 65535.
        w.put16(static_cast<uint16_t>(v | (v << 8)));
      }
    }
  }
  if (s.head) w.out.insert(w.out.end(), s.strip.begin(), s.strip.end());
  return w.out;
}

// ---- reading ----
namespace {

uint16_t get16(const Bytes& d, size_t p, bool big) {
  // A read past the end gives 0, so lookups in a truncated file need no check of their own.
  if (p + 2 > d.size()) return 0;
  return big ? static_cast<uint16_t>(d[p] << 8 | d[p + 1]) : static_cast<uint16_t>(d[p + 1] << 8 | d[p]);
}
uint32_t get32(const Bytes& d, size_t p, bool big) {
  uint32_t a = get16(d, p, big), b = get16(d, p + 2, big);
  return big ? (a << 16 | b) : (b << 16 | a);
}
int typeSize(uint16_t t) {
  switch (t) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

}  // namespace

// Returns the first entry with the tag, or null. The pointer refers into entries and holds only
// while that vector is unchanged.
const TiffFile::Entry* TiffFile::find(uint16_t tag) const {
  for (const Entry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// A missing tag or an index beyond the count gives 0, which a caller cannot tell from a stored 0;
// find distinguishes them.
uint32_t TiffFile::value(uint16_t tag, uint32_t index) const {
  const Entry* e = find(tag);
  if (!e || index >= e->count) return 0;
  const size_t size = static_cast<size_t>(typeSize(e->type));
  // Values of up to 4 bytes in total lie in the entry: two SHORTs are read there, three from the
  // offset it holds.
  const size_t pos = size * e->count <= 4 ? e->fieldPos + size * index : e->field + size * index;
  return e->type == 3 ? get16(data, pos, big) : get32(data, pos, big);
}

std::string TiffFile::text(uint16_t tag) const {
  const Entry* e = find(tag);
  if (!e) return {};
  const size_t pos = e->count <= 4 ? e->fieldPos : e->field;
  std::string s;
  // Stops at the first NUL, at the count or at the end of the file, whichever comes first.
  for (size_t i = 0; i < e->count && pos + i < data.size() && data[pos + i]; ++i) s.push_back(static_cast<char>(data[pos + i]));
  return s;
}

// Returns false for a bad header, or for a directory or strip reaching beyond the file. *out is
// reset first and may be partly filled on failure.
bool readTiff(const Bytes& file, TiffFile* out) {
  *out = TiffFile{};
  out->data = file;
  if (file.size() < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) return false;
  out->big = file[0] == 'M';
  if (get16(file, 2, out->big) != 42) return false;
  const uint32_t ifd = get32(file, 4, out->big);
  if (ifd + 2 > file.size()) return false;
  const uint16_t n = get16(file, ifd, out->big);
  // The 64-bit factor keeps the sum from wrapping.
  if (ifd + 2 + 12ull * n > file.size()) return false;
  for (uint16_t i = 0; i < n; ++i) {
    const size_t p = ifd + 2 + 12u * i;
    // The last two members keep the value field both as a number, for use as an offset, and as its
    // place in the file, for values stored inside it.
    out->entries.push_back({get16(file, p, out->big), get16(file, p + 2, out->big), get32(file, p + 4, out->big),
                            get32(file, p + 8, out->big), static_cast<uint32_t>(p + 8)});
  }
  // Strips are joined in table order. A file without StripOffsets is still accepted and leaves
  // strips empty.
  const TiffFile::Entry* offsets = out->find(273);
  if (offsets) {
    for (uint32_t i = 0; i < offsets->count; ++i) {
      const uint32_t off = out->value(273, i), len = out->value(279, i);
      if (static_cast<size_t>(off) + len > file.size()) return false;
      out->strips.insert(out->strips.end(), file.begin() + off, file.begin() + off + len);
    }
  }
  return true;
}

// Overwrites the 19 characters of the date and leaves its NUL. A file that readTiff rejects, or
// one without a full DateTime, stays unchanged.
void maskDateTime(Bytes& file) {
  TiffFile t;
  if (!readTiff(file, &t)) return;
  const TiffFile::Entry* e = t.find(306);
  if (!e || e->count < 20 || static_cast<size_t>(e->field) + 19 > file.size()) return;
  std::fill(file.begin() + e->field, file.begin() + e->field + 19, 'X');
}

}  // namespace twtest
