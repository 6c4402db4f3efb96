/*
 * Cuts in-memory pictures into strips, tiles or sample planes and builds TIFF files from them.
 * buildLayoutTiff takes the rows of each plane, copies them into zero-filled blocks, differences
 * and compresses each block, then reverses its bits if asked. The offset and count tables grow
 * along with the data, and the tags are written last because they need both tables. greyAlphaImage
 * supplies a picture together with the RGB expected after its alpha is applied.
 */
#include "layout_fixtures.h"

#include <algorithm>

namespace twtest {

namespace {

// Horizontal differencing of `bytes` bytes of a row: each sample less the
// one `stride` samples before it (8- or 16-bit units), from the end back.
void difference(Bytes& row, size_t start, size_t bytes, uint32_t stride, uint32_t sampleBytes, bool big) {
  uint8_t* p = row.data() + start;
  if (sampleBytes == 1) {
    // Running from the end keeps the left neighbour undifferenced until it has been used: 10, 13,
    // 15 with stride 1 becomes 10, 3, 2. The first `stride` samples stay as they are, and results
    // wrap modulo 256.
    for (size_t i = bytes; i-- > stride;) p[i] = static_cast<uint8_t>(p[i] - p[i - stride]);
    return;
  }
  auto get = [&](size_t i) {
    return static_cast<uint16_t>(big ? p[2 * i] << 8 | p[2 * i + 1] : p[2 * i + 1] << 8 | p[2 * i]);
  };
  // Here i counts 16-bit samples, so the stride is in samples too, and the difference wraps modulo
  // 65536.
  for (size_t i = bytes / 2; i-- > stride;) {
    const uint16_t v = static_cast<uint16_t>(get(i) - get(i - stride));
    p[2 * i] = static_cast<uint8_t>(big ? v >> 8 : v);
    p[2 * i + 1] = static_cast<uint8_t>(big ? v : v >> 8);
  }
}

// The rows of one plane of the image (all samples when the layout keeps
// them together): rowBytes each.
Bytes plane_rows(const ImageData& d, uint32_t plane, uint32_t planes, size_t* rowBytes) {
  if (planes == 1) {
    *rowBytes = d.rowBytes;
    return d.rows;
  }
  const uint32_t sampleBytes = d.bits[0] / 8;
  *rowBytes = static_cast<size_t>(d.width) * sampleBytes;
  Bytes out;
  out.reserve(*rowBytes * d.length);
  for (size_t y = 0; y < d.length; ++y)
    for (size_t x = 0; x < d.width; ++x) {
      // Only whole-byte samples can be split like this. With two RGB pixels per row, 8 bits each,
      // plane 1 at x = 1, y = 1 is read from byte 6 + (3 + 1) = 10.
      const size_t at = y * d.rowBytes + (x * planes + plane) * sampleBytes;
      out.insert(out.end(), d.rows.begin() + static_cast<long>(at),
                 d.rows.begin() + static_cast<long>(at + sampleBytes));
    }
  return out;
}

}  // namespace

ImageData greyAlphaImage(uint16_t w, uint16_t h) {
  ImageData d;
  d.width = w;
  d.length = h;
  d.bits = {8, 8};
  d.photometric = 1;
  d.extraSamples = {2};
  d.rowBytes = static_cast<size_t>(w) * 2;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(x * 5 + y * 11), a = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255;
      d.rows.insert(d.rows.end(), {v, a});
      // The grey is scaled by alpha over black and rounded: v = 5 with a = 128 gives (640 + 127) /
      // 255 = 3.
      const uint8_t o = static_cast<uint8_t>((v * a + 127) / 255);
      d.rgb.insert(d.rgb.end(), {o, o, o});
    }
  return d;
}

Bytes buildLayoutTiff(const ImageData& d, const BlockLayout& l) {
  const uint32_t spp = static_cast<uint32_t>(d.bits.size());
  const uint32_t planes = l.planar ? spp : 1;
  const uint32_t bits = d.bits[0];
  // In separate planes a block holds one sample per pixel, otherwise all of them.
  const uint32_t pixelBits = bits * (planes > 1 ? 1 : spp);
  const bool tiled = l.tileWidth != 0;
  const uint32_t bw = tiled ? l.tileWidth : d.width;
  const uint32_t bl = tiled ? l.tileLength : (l.rowsPerStrip ? l.rowsPerStrip : d.length);
  const size_t blockRowBytes = (static_cast<size_t>(bw) * pixelBits + 7) / 8;
  // Rounded up so that a partial tile at the edge counts: width 100 in tiles of 32 gives 131 / 32
  // = 4.
  const uint32_t across = (d.width + bw - 1) / bw;
  const uint32_t down = (d.length + bl - 1) / bl;

  Bytes data;
  std::vector<uint32_t> offsets, counts;
  // Blocks are listed plane by plane, then top to bottom, then left to right. With 4 tiles across
  // and 2 down, tile 2 of band 1 in plane 1 is entry 8 + 4 + 2 = 14.
  for (uint32_t p = 0; p < planes; ++p) {
    size_t rowBytes = 0;
    const Bytes rows = plane_rows(d, p, planes, &rowBytes);
    for (uint32_t band = 0; band < down; ++band) {
      for (uint32_t c = 0; c < across; ++c) {
        // Strips end with the image; tiles are stored whole.
        const uint32_t blockRows = tiled ? bl : std::min(bl, d.length - band * bl);
        const size_t from = c * blockRowBytes;
        Bytes block(blockRowBytes * blockRows, 0);
        for (uint32_t r = 0; r < blockRows; ++r) {
          const uint32_t y = band * bl + r;
          if (y >= d.length) break;
          // The last tile across takes only what the row still has: with 100 grey bytes and tiles
          // of 32, it starts at 96 and copies 4, leaving 28 zeros.
          const size_t n = std::min(blockRowBytes, rowBytes - from);
          std::copy_n(rows.begin() + static_cast<long>(y * rowBytes + from), n,
                      block.begin() + static_cast<long>(r * blockRowBytes));
          if (l.predictor)
            difference(block, r * blockRowBytes, blockRowBytes, planes > 1 ? 1 : spp, bits / 8, l.bigEndian);
        }
        Bytes stored;
        if (l.encode) {
          // A caller's encoder takes precedence over the built-in ones, but the Compression tag
          // still comes from l.compression.
          stored = l.encode(block);
        } else if (l.compression == 5) {
          stored = lzwLiterals(block);
        } else if (l.compression == 32773) {
          // Each row is packed by itself, so no run crosses from one row into the next.
          for (uint32_t r = 0; r < blockRows; ++r) {
            const Bytes row = packbits(Bytes(block.begin() + static_cast<long>(r * blockRowBytes),
                                             block.begin() + static_cast<long>((r + 1) * blockRowBytes)));
            stored.insert(stored.end(), row.begin(), row.end());
          }
        } else {
          stored = block;
        }
        // Reversal comes after compression, so it applies to the stored codes and not to the
        // pixels. ownBitOrder leaves the bytes as they are.
        if (d.fillOrder == 2 && !d.ownBitOrder) stored = reverseBits(stored);
        offsets.push_back(static_cast<uint32_t>(8 + data.size()));  // the data is the first blob
        counts.push_back(static_cast<uint32_t>(stored.size()));
        data.insert(data.end(), stored.begin(), stored.end());
        // The pad byte keeps the next offset even and is not part of the count recorded above.
        if (data.size() % 2) data.push_back(0);
      }
    }
  }

  // Only the table entry changes; the block's data and count stay. A negative or too large index
  // changes nothing.
  if (l.movedBlock >= 0 && static_cast<size_t>(l.movedBlock) < offsets.size()) offsets[l.movedBlock] = l.movedTo;

  TiffBuilder b(l.bigEndian);
  b.blob(data);
  b.longVal(254, 0);
  b.shortVal(256, d.width);
  b.shortVal(257, d.length);
  b.shorts(258, d.bits);
  b.shortVal(259, l.compression);
  b.shortVal(262, d.photometric);
  if (d.fillOrder != 1) b.shortVal(266, d.fillOrder);
  if (!tiled || l.oldTiles) b.longs(273, offsets);
  b.shortVal(277, static_cast<uint16_t>(spp));
  if (!tiled) b.longVal(278, bl);
  if (!tiled || l.oldTiles) b.longs(279, counts);
  if (d.maxSampleValue) b.shortVal(281, d.maxSampleValue);
  b.rationals(282, {{72, 1}});
  b.rationals(283, {{72, 1}});
  if (l.planar) b.shortVal(284, 2);
  b.shortVal(296, 2);
  if (l.predictor) b.shortVal(317, 2);
  if (!d.colorMap.empty()) b.shorts(320, d.colorMap);
  if (tiled) {
    b.longVal(322, l.tileWidth);
    b.longVal(323, l.tileLength);
    if (!l.oldTiles) b.longs(324, offsets).longs(325, counts);
  }
  if (!d.extraSamples.empty()) b.shorts(338, d.extraSamples);
  return b.build();
}

}  // namespace twtest
