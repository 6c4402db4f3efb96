// Test images laid out as tiles, as separate sample planes, or as many
// strips: the pixel data of a tagtoraw fixture (ImageData) cut into blocks
// the way TIFF 6.0 stores them, each block compressed on its own.
#pragma once

#include <cstdint>

#include "tagtoraw_fixtures.h"

namespace twtest {

struct BlockLayout {
  uint32_t tileWidth = 0;     // 0: strips of the whole width
  uint32_t tileLength = 0;
  uint32_t rowsPerStrip = 0;  // strips: rows of each (0: the whole image)
  bool planar = false;        // PlanarConfiguration 2: each sample in a plane of its own
  // 1, 32773 (PackBits, row by row) or 5 (LZW of literal codes)
  uint16_t compression = 1;
  // Predictor 2: each row of each block differenced on its own samples
  // (8 or 16 bits), the rows of the data being undifferenced.
  bool predictor = false;
  bool oldTiles = false;      // tiles listed under StripOffsets and StripByteCounts
  bool bigEndian = false;
  // Blocks as the file holds them, before compression, for a caller that
  // compresses them another way: replaced by what it returns.
  Bytes (*encode)(const Bytes& block) = nullptr;
  // A damaged file: the position of block `movedBlock` (in the order of the
  // table) replaced by `movedTo`.
  int movedBlock = -1;
  uint32_t movedTo = 0;
};

// 8-bit grey with unassociated alpha: clear, half and opaque pixels.
ImageData greyAlphaImage(uint16_t w, uint16_t h);

// The TIFF file of the data in that layout. Tiles at the right and bottom
// edges are stored whole, the part outside the image filled with zeros.
Bytes buildLayoutTiff(const ImageData& d, const BlockLayout& layout);

}  // namespace twtest
