// A small TIFF file builder for tests: entries in any order and of any
// type, values inline or out of line, image data blobs, either byte order,
// a prefix before the header, the directory after the data or right after
// the header, and raw overrides for building broken files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace twtest {

using Bytes = std::vector<uint8_t>;

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  Bytes data;                 // the values in file byte order (built by the helpers below)
  bool rawField = false;      // true: `field` is written as the value field as is
  uint32_t field = 0;         // raw value field (file byte order applied as a 32-bit number)
  int blobRef = -1;           // >= 0: the value field is the offset of that data blob (+ addend)
  uint32_t blobAddend = 0;
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}

  bool bigEndian() const { return big_; }
  // Bytes written before the header (the header's offsets stay relative to it).
  TiffBuilder& prefix(const Bytes& p) { prefix_ = p; return *this; }
  // Directory right after the header (true) or after the data blobs (false, default).
  TiffBuilder& ifdAtHead(bool v) { ifdAtHead_ = v; return *this; }
  TiffBuilder& nextIfd(uint32_t v) { nextIfd_ = v; return *this; }
  // Drop the last n bytes of the built file.
  TiffBuilder& truncate(size_t n) { truncate_ = n; return *this; }
  TiffBuilder& magic(uint16_t m) { magic_ = m; return *this; }

  // Adds a data blob (image data or anything else) and returns its index.
  // Blobs are laid out in the order added, right after the header (or after
  // the directory and its values when the directory is at the head).
  int blob(const Bytes& data) { blobs_.push_back(data); return static_cast<int>(blobs_.size() - 1); }

  TiffBuilder& shorts(uint16_t tag, const std::vector<uint32_t>& v, uint16_t type = 3);
  TiffBuilder& longs(uint16_t tag, const std::vector<uint32_t>& v, uint16_t type = 4);
  TiffBuilder& rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& v, uint16_t type = 5);
  TiffBuilder& ascii(uint16_t tag, const std::string& s, bool addNul = true);
  TiffBuilder& bytes(uint16_t tag, const Bytes& b, uint16_t type = 1);
  TiffBuilder& shortVal(uint16_t tag, uint32_t v) { return shorts(tag, {v}); }
  TiffBuilder& longVal(uint16_t tag, uint32_t v) { return longs(tag, {v}); }
  // An entry whose value field is the offset of blob `b` (for StripOffsets
  // with one strip, or any tag pointing at a blob).
  TiffBuilder& offsetOf(uint16_t tag, uint16_t type, uint32_t count, int b, uint32_t addend = 0);
  // StripOffsets (LONG) for several blobs, as an array (or inline for one).
  TiffBuilder& stripOffsets(const std::vector<int>& blobs, uint16_t type = 4);
  // An entry written exactly as given (tag, type, count, value field).
  TiffBuilder& raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
  // Entries are written in the order added unless sorted() is called.
  TiffBuilder& sorted();
  // Removes every entry with this tag.
  TiffBuilder& remove(uint16_t tag);

  Bytes build() const;
  // Position (from the start of the file, prefix included) of blob b in the
  // last build, and of the directory.
  uint32_t blobOffset(int b) const;
  uint32_t ifdOffset() const;

  void put16(Bytes& out, uint16_t v) const;
  void put32(Bytes& out, uint32_t v) const;

 private:
  void layout() const;
  bool big_;
  Bytes prefix_;
  bool ifdAtHead_ = false;
  uint32_t nextIfd_ = 0;
  size_t truncate_ = 0;
  uint16_t magic_ = 42;
  std::vector<Bytes> blobs_;
  std::vector<TiffEntry> entries_;
  mutable std::vector<uint32_t> blobPos_;
  mutable uint32_t ifdPos_ = 0;
};

// A whole image of one strip: width x length, samples given as the strip
// bytes, with the usual tags (NewSubfileType, ImageWidth, ImageLength,
// BitsPerSample, Compression 1, Photometric, StripOffsets, SamplesPerPixel,
// RowsPerStrip, StripByteCounts, XResolution, YResolution, ResolutionUnit).
TiffBuilder simpleImage(uint16_t width, uint16_t length, uint16_t bits, uint16_t samples,
                        uint16_t photometric, const Bytes& strip, bool bigEndian = false);

// The bytes with the bits of each in reverse order (FillOrder 2).
Bytes reverseBits(Bytes b);

// The first directory of a TIFF file, read without the library: the SHORT
// and LONG values of each entry (an entry of another type is listed
// without values).
struct TiffIfd {
  bool ok = false;
  std::map<uint16_t, std::vector<uint32_t>> tags;
  bool has(uint16_t t) const { return tags.count(t) != 0; }
  uint32_t first(uint16_t t, uint32_t dflt) const {
    auto it = tags.find(t);
    return it == tags.end() || it->second.empty() ? dflt : it->second[0];
  }
};
TiffIfd readTiffIfd(const Bytes& file);

// The strips of the first image of an uncompressed TIFF file (as libtiff's
// tools write them), joined, with the bits of every byte in order where
// the file keeps FillOrder 2; empty when the file cannot be read so.
Bytes tiffStripData(const Bytes& file);

}  // namespace twtest
