/*
 * Composes TIFF files for tests and reads the directory and strips back out of finished ones. The
 * adding methods append entries in call order and encode numbers at once in the file's byte order,
 * while references to blobs stay indices until build knows where everything lies. build measures
 * all parts, fixes their positions, fills in the offsets and then writes, remembering the
 * positions for blobOffset and ifdOffset. The reading functions work on plain bytes and need no
 * builder.
 */
#include "tiff_builder.h"

#include <algorithm>

namespace twtest {

void TiffBuilder::put16(Bytes& out, uint16_t v) const {
  if (big_) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

// The halves swap as well as the bytes within them: 0x11223344 is stored as 11 22 33 44 in
// big-endian order and 44 33 22 11 in little-endian order.
void TiffBuilder::put32(Bytes& out, uint32_t v) const {
  if (big_) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
  } else {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
  }
}

// The count is in values, not bytes, and each value keeps only its low 16 bits.
TiffBuilder& TiffBuilder::shorts(uint16_t tag, const std::vector<uint32_t>& v, uint16_t type) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = static_cast<uint32_t>(v.size());
  for (uint32_t x : v) put16(e.data, static_cast<uint16_t>(x));
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t>& v, uint16_t type) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = static_cast<uint32_t>(v.size());
  for (uint32_t x : v) put32(e.data, x);
  entries_.push_back(e);
  return *this;
}

// Each pair counts as one value of 8 bytes, so even a single rational is too long for the entry's
// 4-byte field and is stored outside the directory.
TiffBuilder& TiffBuilder::rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& v,
                                    uint16_t type) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = static_cast<uint32_t>(v.size());
  for (auto [n, d] : v) {
    put32(e.data, n);
    put32(e.data, d);
  }
  entries_.push_back(e);
  return *this;
}

// The count includes the NUL when one is added: "abc" has count 4 and just fits into the entry
// itself.
TiffBuilder& TiffBuilder::ascii(uint16_t tag, const std::string& s, bool addNul) {
  TiffEntry e;
  e.tag = tag;
  e.type = 2;
  e.data.assign(s.begin(), s.end());
  if (addNul) e.data.push_back(0);
  e.count = static_cast<uint32_t>(e.data.size());
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::bytes(uint16_t tag, const Bytes& b, uint16_t type) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.data = b;
  e.count = static_cast<uint32_t>(b.size());
  entries_.push_back(e);
  return *this;
}

// Stores the blob's index, since its position is unknown until build. The addend lets the entry
// point inside the blob instead of at its start.
TiffBuilder& TiffBuilder::offsetOf(uint16_t tag, uint16_t type, uint32_t count, int b, uint32_t addend) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.blobRef = b;
  e.blobAddend = addend;
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::stripOffsets(const std::vector<int>& blobsIdx, uint16_t type) {
  if (blobsIdx.size() == 1) return offsetOf(273, type, 1, blobsIdx[0]);
  // The array of offsets is itself a blob whose content is filled in at build time.
  TiffEntry e;
  e.tag = 273;
  e.type = type;
  e.count = static_cast<uint32_t>(blobsIdx.size());
  // build tests only for values of -2 or less. With four entries already present the marker is -6.
  e.blobRef = -2 - static_cast<int>(entries_.size());  // marker: strip offset array
  for (int b : blobsIdx) e.data.push_back(static_cast<uint8_t>(b));  // blob indices (< 256)
  entries_.push_back(e);
  return *this;
}

// The field is written exactly as given, so type, count and value need not agree, which allows
// malformed entries.
TiffBuilder& TiffBuilder::raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.rawField = true;
  e.field = field;
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::sorted() {
  // Entries are otherwise written in call order, while TIFF asks for ascending tags. The stable
  // sort keeps repeated tags in the order they were added.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return *this;
}

// Drops every entry with the tag. A blob it referred to stays in the file.
TiffBuilder& TiffBuilder::remove(uint16_t tag) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [tag](const TiffEntry& e) { return e.tag == tag; }),
                 entries_.end());
  return *this;
}

// build needs this only for strip offset arrays, as the other entries already hold their encoded
// bytes.
static uint32_t typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

Bytes TiffBuilder::build() const {
  // Offsets written in the file count from the TIFF header, while the remembered positions count
  // from the start of the output. They differ by the length of the prefix.
  const uint32_t base = static_cast<uint32_t>(prefix_.size());
  // Resolve strip offset arrays into data now that sizes are known: they
  // have 2 or 4 bytes per value, so their size does not depend on positions.
  std::vector<TiffEntry> es = entries_;
  // Zeros of the final length stand in for the offsets while sizes are added up. Only the copy
  // changes; entries_ keeps the blob indices, so build can run again.
  for (auto& e : es)
    if (e.blobRef <= -2) e.data.assign(e.count * typeSize(e.type), 0);

  const uint32_t n = static_cast<uint32_t>(es.size());
  // A 2-byte entry count, 12 bytes an entry and the 4-byte offset of the next directory: 13
  // entries take 162 bytes.
  const uint32_t ifdSize = 2 + 12 * n + 4;
  uint32_t blobsSize = 0;
  for (auto& b : blobs_) blobsSize += static_cast<uint32_t>(b.size());

  // Out-of-line values follow the directory.
  uint32_t valuesSize = 0;
  // These conditions must match the branches that write the entries below, or the positions that
  // follow would be wrong. Two 2-byte strip offsets fill the field exactly; three take 6 bytes and
  // go outside.
  for (auto& e : es)
    if ((!e.rawField && e.blobRef == -1) || e.blobRef <= -2)
      if (e.data.size() > 4) valuesSize += static_cast<uint32_t>(e.data.size());

  uint32_t ifdPos, valuesPos, blobsPos;  // relative to the header
  // With the directory first, 13 entries and 16 bytes of values, the directory is at 8, the values
  // at 170 and the blobs at 186.
  if (ifdAtHead_) {
    ifdPos = 8;
    valuesPos = ifdPos + ifdSize;
    blobsPos = valuesPos + valuesSize;
  } else {
    blobsPos = 8;
    ifdPos = blobsPos + blobsSize;
    valuesPos = ifdPos + ifdSize;
  }
  // Refilled on each build, so the remembered positions are those of the latest one.
  blobPos_.clear();
  uint32_t p = blobsPos;
  for (auto& b : blobs_) {
    blobPos_.push_back(base + p);
    p += static_cast<uint32_t>(b.size());
  }
  ifdPos_ = base + ifdPos;

  // Runs only now because it needs the blob positions.
  for (size_t i = 0; i < es.size(); ++i) {
    auto& e = es[i];
    if (e.blobRef <= -2) {
      Bytes arr;
      // es is a copy of entries_ in the same order; the marker's index may be
      // stale after sorted() or remove(), so take the blob list from the
      // entry itself.
      const auto& src = entries_[i].data;
      for (uint8_t bi : src) {
        uint32_t off = blobPos_[bi] - base;
        if (typeSize(e.type) == 2) put16(arr, static_cast<uint16_t>(off));
        else put32(arr, off);
      }
      e.data = arr;
    }
  }

  Bytes out = prefix_;
  out.push_back(big_ ? 'M' : 'I');
  out.push_back(big_ ? 'M' : 'I');
  put16(out, magic_);
  put32(out, ifdPos);

  // Directory and values are gathered side by side in one pass, with vp as the file position of
  // the next outside value.
  Bytes ifd, values;
  put16(ifd, static_cast<uint16_t>(n));
  uint32_t vp = valuesPos;
  for (auto& e : es) {
    put16(ifd, e.tag);
    put16(ifd, e.type);
    put32(ifd, e.count);
    if (e.rawField) {
      put32(ifd, e.field);
    } else if (e.blobRef >= 0) {
      put32(ifd, blobPos_[static_cast<size_t>(e.blobRef)] - base + e.blobAddend);
    } else if (e.data.size() <= 4) {
      // Short values sit at the start of the field with zeros after them: a single 16-bit 3 is 03
      // 00 00 00 in little-endian order and 00 03 00 00 in big-endian order.
      Bytes f = e.data;
      f.resize(4, 0);
      ifd.insert(ifd.end(), f.begin(), f.end());
    } else {
      put32(ifd, vp);
      values.insert(values.end(), e.data.begin(), e.data.end());
      vp += static_cast<uint32_t>(e.data.size());
    }
  }
  put32(ifd, nextIfd_);

  if (ifdAtHead_) {
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), values.begin(), values.end());
    for (auto& b : blobs_) out.insert(out.end(), b.begin(), b.end());
  } else {
    for (auto& b : blobs_) out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), values.begin(), values.end());
  }
  // Cuts bytes off the end; a cut longer than the file leaves nothing.
  if (truncate_) out.resize(out.size() > truncate_ ? out.size() - truncate_ : 0);
  return out;
}

// Builds only when no positions are known yet, so add everything before asking: later additions do
// not update them. An index without a position throws.
uint32_t TiffBuilder::blobOffset(int b) const {
  if (blobPos_.empty()) build();
  return blobPos_.at(static_cast<size_t>(b));
}

uint32_t TiffBuilder::ifdOffset() const {
  // A file without blobs has an empty position list even after build, so the directory position is
  // tested too; once built it is at least 8.
  if (blobPos_.empty() && ifdPos_ == 0) build();
  return ifdPos_;
}

// Describes one uncompressed strip holding the whole image. The tags are added in ascending order,
// so sorted is needed only after further additions. The strip's size is not compared with the
// dimensions.
TiffBuilder simpleImage(uint16_t width, uint16_t length, uint16_t bits, uint16_t samples,
                        uint16_t photometric, const Bytes& strip, bool bigEndian) {
  TiffBuilder b(bigEndian);
  int s = b.blob(strip);
  b.longVal(254, 0);
  b.shortVal(256, width);
  b.shortVal(257, length);
  // One value for each sample: three samples of 8 bits give 8, 8, 8.
  b.shorts(258, std::vector<uint32_t>(samples, bits));
  b.shortVal(259, 1);
  b.shortVal(262, photometric);
  b.offsetOf(273, 4, 1, s);
  b.shortVal(277, samples);
  b.longVal(278, length);
  b.longVal(279, static_cast<uint32_t>(strip.size()));
  b.rationals(282, {{72, 1}});
  b.rationals(283, {{72, 1}});
  b.shortVal(296, 2);
  return b;
}

// Bit i moves to bit 7 - i, so 0xB0 becomes 0x0D. Applying it twice restores the input.
Bytes reverseBits(Bytes b) {
  for (uint8_t& v : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    v = r;
  }
  return b;
}

namespace {

// Reads past the end give 0 instead of failing, so callers can follow offsets from a damaged file.
// The bytes 01 02 read as 0x0102 in big-endian order and 0x0201 in little-endian order.
uint32_t number_at(const Bytes& d, size_t at, int size, bool big) {
  if (at + static_cast<size_t>(size) > d.size()) return 0;
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) {
    const uint32_t b = d[at + static_cast<size_t>(i)];
    v |= big ? b << (8 * (size - 1 - i)) : b << (8 * i);
  }
  return v;
}

}  // namespace

TiffIfd readTiffIfd(const Bytes& d) {
  TiffIfd ifd;
  if (d.size() < 8 || (d[0] != 'I' && d[0] != 'M')) return ifd;
  const bool big = d[0] == 'M';
  const uint32_t at = number_at(d, 4, 4, big);
  const uint32_t n = number_at(d, at, 2, big);
  if (at == 0 || at + 2 + 12ull * n > d.size()) return ifd;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = at + 2 + 12 * static_cast<size_t>(i);
    const uint16_t tag = static_cast<uint16_t>(number_at(d, e, 2, big));
    const uint16_t type = static_cast<uint16_t>(number_at(d, e + 2, 2, big));
    const uint32_t count = number_at(d, e + 4, 4, big);
    // Types other than SHORT and LONG are recorded as present but with an empty list. The limit of
    // 16777216 values keeps a damaged count from filling memory.
    if ((type != 3 && type != 4) || count > (1u << 24)) {
      ifd.tags[tag];
      continue;
    }
    const int size = type == 3 ? 2 : 4;
    // Values of up to 4 bytes in total lie in the entry itself: two SHORTs are read from there,
    // while for three the field holds their offset.
    const size_t where = static_cast<size_t>(count) * size <= 4 ? e + 8 : number_at(d, e + 8, 4, big);
    auto& v = ifd.tags[tag];
    for (uint32_t k = 0; k < count; ++k) v.push_back(number_at(d, where + static_cast<size_t>(k) * size, size, big));
  }
  ifd.ok = true;
  return ifd;
}

Bytes tiffStripData(const Bytes& d) {
  const TiffIfd ifd = readTiffIfd(d);
  if (!ifd.ok || !ifd.has(273) || !ifd.has(279)) return {};
  const auto& offsets = ifd.tags.at(273);
  const auto& counts = ifd.tags.at(279);
  Bytes all;
  // Strips are joined in directory order, and one that reaches past the end of the file empties
  // the whole result.
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) {
    if (offsets[i] + static_cast<size_t>(counts[i]) > d.size()) return {};
    all.insert(all.end(), d.begin() + offsets[i], d.begin() + offsets[i] + counts[i]);
  }
  // Tag 266 is FillOrder; with value 2 the stored bits are turned back to the usual order.
  // Compression is not undone.
  return ifd.first(266, 1) == 2 ? reverseBits(all) : all;
}

}  // namespace twtest
