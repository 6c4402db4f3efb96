// Writes the fuzzers' hand-made seed files into the folder named on the
// command line: one small image of every class and layout the library
// reads, and the broken variants the readers must refuse or pass over.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tagtoraw_fixtures.h"
#include "layout_fixtures.h"
#include "tiff_builder.h"

using twtest::Bytes;
using twtest::TiffBuilder;

namespace {

// Set once in main before the first save(). The folder has to exist already, because save() opens
// files in it and creates no directories.
std::string outDir;
// Goes up only after a file was written and closed without error, so the total main prints counts
// finished seeds.
int written = 0;

// Ends the whole process with status 1 at the first failure, so a run that returns normally has
// written every seed. An existing file of the same name is overwritten, so two seeds sharing a
// name would leave one file but count as two.
void save(const std::string& name, const Bytes& b) {
  const std::string path = outDir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // The tests run in this order because each needs the one before it. fclose() is checked too,
  // since buffered bytes may fail to reach the disk only then. An empty b passes: fwrite() returns
  // 0, which equals its size.
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ++written;
}

// A linear congruential generator: the same n and seed give the same bytes on each run, so the
// seed files are reproducible. A longer pattern with the same seed begins with the shorter one.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    // Unsigned arithmetic wraps modulo 2^32 as intended. Bits 16 to 23 are taken because the low
    // bits of such a generator repeat after short periods. With seed 0, x starts at 1, becomes
    // 0x41C67EA6 and gives the byte 0xC6.
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// PackBits of a row group: runs of literals of at most 128 bytes.
Bytes packbits_literal(const Bytes& raw) {
  Bytes out;
  // Runs are cut by length alone and may cross row ends. The header byte is the length less one:
  // the 182 raw bytes of the 16-bit FillOrder seed become runs of 128 and 54 with headers 127 and
  // 53.
  for (size_t i = 0; i < raw.size(); i += 128) {
    size_t n = std::min<size_t>(128, raw.size() - i);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + n));
  }
  // One replicate run at the end as well.
  out.push_back(0xFD);
  // As a signed byte 0xFD is -3, which repeats this byte four times, so the stream decodes to four
  // bytes more than raw holds.
  out.push_back(0x55);
  return out;
}

// Gives the 3 * 2^bits values of a ColorMap, red table first, then green, then blue. The
// multiplier is odd, so the products stay distinct modulo 65536 for the depths used here: entry 1
// is 40503 and entry 2 is 81006 - 65536 = 15470.
std::vector<uint32_t> colour_map(int bits) {
  const uint32_t n = 1u << bits;
  std::vector<uint32_t> m(3 * n);
  for (uint32_t i = 0; i < 3 * n; ++i) m[i] = (i * 40503u) & 0xFFFF;
  return m;
}

void valid_images() {
  // An odd width makes rows of shallow samples end inside a byte, which exercises the padding: 13
  // pixels take 2 bytes at one bit, 4 at two bits and 7 at four.
  const uint16_t w = 13, h = 7;
  struct Kind {
    const char* name;
    uint16_t bits, samples, photometric;
  };
  const Kind kinds[] = {
      {"bilevel_white", 1, 1, 0}, {"bilevel_black", 1, 1, 1}, {"grey2", 2, 1, 1},  {"grey4", 4, 1, 1},
      {"grey8", 8, 1, 1},         {"grey8_white", 8, 1, 0},   {"rgb", 8, 3, 2},    {"palette1", 1, 1, 3},
      {"palette2", 2, 1, 3},      {"palette4", 4, 1, 3},      {"palette8", 8, 1, 3}, {"cmyk", 8, 4, 5},
      {"rgba", 8, 4, 2},          {"ycbcr", 8, 3, 6},         {"lab", 8, 3, 8},    {"grey16", 16, 1, 1},
      {"grey16_alpha", 16, 2, 1}, {"rgb16", 16, 3, 2},        {"rgba16", 16, 4, 2}, {"cmyk16", 16, 4, 5},
      {"rgb4", 4, 3, 2},
  };
  for (const Kind& k : kinds) {
    // Rounded up to whole bytes, as each TIFF row starts on a byte boundary. For rgb4 this is 13 *
    // 4 * 3 = 156 bits, so 20 bytes.
    const size_t rowBytes = (static_cast<size_t>(w) * k.bits * k.samples + 7) / 8;
    for (int big = 0; big < 2; ++big) {
      // The seed leaves out the byte order, so the _ii and _mm files of a kind are given identical
      // strip bytes. For 16-bit samples the same bytes therefore mean different values.
      Bytes strip = pattern(rowBytes * h, static_cast<uint8_t>(k.bits + k.samples));
      TiffBuilder b = twtest::simpleImage(w, h, k.bits, k.samples, k.photometric, strip, big != 0);
      if (k.photometric == 3) b.shorts(320, colour_map(k.bits));
      // The photometric test keeps this off the CMYK kinds, whose fourth sample is an ink and not
      // an extra one.
      if (k.samples == 4 && k.photometric == 2) b.shortVal(338, 2);
      if (k.samples > 1) b.shorts(258, std::vector<uint32_t>(k.samples, k.bits));
      // Has to follow the last tag added, because TIFF wants directory entries in ascending tag
      // order and new ones are appended.
      b.sorted();
      save(std::string(k.name) + (big ? "_mm.tif" : "_ii.tif"), b.build());
    }
  }
  // Several strips, the directory at the head, a prefix before the header.
  {
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    std::vector<int> blobs;
    std::vector<uint32_t> counts;
    TiffBuilder b(true);
    // Seven rows at two per strip make four strips: three of 78 bytes and a last one of 39.
    for (int s = 0; s < 4; ++s) {
      Bytes d = pattern(rowBytes * 2, static_cast<uint8_t>(s));
      if (s == 3) d.resize(rowBytes);  // the last strip has one row
      // blobs and counts must grow in step, so that entry s of the strip positions and of the byte
      // counts describes the same strip.
      blobs.push_back(b.blob(d));
      counts.push_back(static_cast<uint32_t>(d.size()));
    }
    b.shortVal(256, w).shortVal(257, h).shorts(258, {8, 8, 8}).shortVal(259, 1).shortVal(262, 2);
    b.stripOffsets(blobs).shortVal(277, 3).shortVal(278, 2).longs(279, counts).shortVal(284, 1);
    b.ifdAtHead(true).sorted();
    save("rgb_strips_head_mm.tif", b.build());
    // The same builder is built a second time with 37 bytes in front, an odd number, so the header
    // does not start at an even position.
    b.prefix(Bytes(37, 0x1A));
    save("rgb_strips_prefix_mm.tif", b.build());
  }
  // Stored bytes in reverse bit order (FillOrder 2) in every depth, plain
  // and PackBits, and 16-bit samples differenced on 16-bit units.
  for (uint16_t bits : {1, 2, 4, 8, 16}) {
    const size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
    for (int packed = 0; packed < 2; ++packed) {
      Bytes raw = pattern(rowBytes * h, static_cast<uint8_t>(20 + bits));
      TiffBuilder b = twtest::simpleImage(w, h, bits, 1, 1, packed ? packbits_literal(raw) : raw);
      b.shortVal(266, 2);
      // The builder keeps an earlier entry when a tag is added again, so the Compression entry
      // from simpleImage is removed first; otherwise the directory would hold two.
      if (packed) b.remove(259).shortVal(259, 32773);
      b.sorted();
      save("fill2_" + std::to_string(bits) + (packed ? "_packbits_ii.tif" : "_ii.tif"), b.build());
    }
  }
  for (int big = 0; big < 2; ++big) {
    // The pattern serves directly as differenced samples, with no differencing step here:
    // arbitrary 16-bit values are valid differences, because the sums are taken modulo 65536.
    Bytes lzw = twtest::lzwLiterals(pattern(static_cast<size_t>(w) * 6 * h, 30));
    TiffBuilder b = twtest::simpleImage(w, h, 16, 3, 2, lzw, big != 0);
    b.shorts(258, {16, 16, 16}).remove(259).shortVal(259, 5).shortVal(317, 2).sorted();
    save(big ? "rgb16_predictor_mm.tif" : "rgb16_predictor_ii.tif", b.build());
  }
  // PackBits, grey and bilevel.
  for (uint16_t bits : {1, 8}) {
    const size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
    // 14 bytes at one bit and 91 at eight, both below 128, so each file has a single literal run
    // before the replicate run.
    Bytes raw = pattern(rowBytes * h, 3);
    TiffBuilder b = twtest::simpleImage(w, h, bits, 1, 1, packbits_literal(raw));
    b.remove(259).shortVal(259, 32773).sorted();
    save(bits == 1 ? "packbits_bilevel_ii.tif" : "packbits_grey_ii.tif", b.build());
  }
  // Text tags, resolution and a next directory.
  {
    TiffBuilder b = twtest::simpleImage(w, h, 8, 1, 1, pattern(w * h, 9), true);
    b.ascii(305, "seed writer").ascii(315, "someone").ascii(306, "2026:12:20 04:00:00");
    b.ascii(270, "a description long enough to be stored out of line");
    b.shortVal(296, 3).sorted();
    b.nextIfd(8);
    save("grey_text_tags_mm.tif", b.build());
  }
}

// Tiles (edge tiles on both sides, in every kind of sample, compressed,
// differenced, listed the old way under the strip tags), separate planes
// (strips and tiles), and tables longer than one block (SHORT positions
// of strips and tiles without byte counts, so that the seeds stay small).
void layout_images() {
  using twtest::BlockLayout;
  auto tiles = [](uint32_t w, uint32_t l, uint16_t compression, bool predictor = false) {
    BlockLayout b;
    b.tileWidth = w;
    b.tileLength = l;
    b.compression = compression;
    b.predictor = predictor;
    return b;
  };
  // Not multiples of the tile sizes: with 16 x 16 tiles the right column holds 5 image columns and
  // the bottom row 3 image rows. The 32 x 32 tile of the CMYK seed is larger than the whole
  // picture.
  const uint16_t w = 21, h = 19;
  struct Seed {
    const char* name;
    twtest::ImageData data;
    BlockLayout layout;
  };
  BlockLayout old = tiles(16, 16, 32773);
  old.oldTiles = true;
  BlockLayout planes;
  planes.planar = true;
  // 19 rows at 4 per strip give 5 strips for each plane, the last with 3 rows, so an RGB image has
  // 15.
  planes.rowsPerStrip = 4;
  planes.compression = 5;
  planes.predictor = true;
  BlockLayout tiledPlanes = tiles(16, 8, 32773);
  tiledPlanes.planar = true;
  BlockLayout bigTiles = tiles(16, 16, 5, true);
  bigTiles.bigEndian = true;
  // The table copies each layout, so the variants above must be completely set up before this
  // point.
  const Seed seeds[] = {
      {"tiles_rgb_ii.tif", twtest::rgbImage(w, h), tiles(16, 16, 1)},
      {"tiles_rgb_lzw_pred_mm.tif", twtest::rgbImage(w, h), bigTiles},
      {"tiles_rgba_packbits_ii.tif", twtest::rgbImage(w, h, 3), tiles(16, 8, 32773)},
      {"tiles_bilevel_lzw_ii.tif", twtest::bilevelImage(w, h, 0, 1), tiles(16, 16, 5)},
      {"tiles_palette4_ii.tif", twtest::paletteImage(w, h, 4), tiles(16, 16, 1)},
      {"tiles_grey16_pred_ii.tif", twtest::sixteenBitImage(w, h, twtest::Kind16::grey, false), tiles(16, 16, 5, true)},
      {"tiles_cmyk_ii.tif", twtest::cmykImage(w, h), tiles(32, 32, 32773)},
      {"tiles_old_ii.tif", twtest::rgbImage(w, h), old},
      {"planes_rgb_lzw_pred_ii.tif", twtest::rgbImage(w, h), planes},
      {"planes_grey_alpha_ii.tif", twtest::greyAlphaImage(w, h), planes},
      {"planes_rgb16_ii.tif", twtest::sixteenBitImage(w, h, twtest::Kind16::rgb, false), planes},
      {"planes_tiled_cmyk_ii.tif", twtest::cmykImage(w, h), tiledPlanes},
  };
  for (const Seed& s : seeds) save(s.name, twtest::buildLayoutTiff(s.data, s.layout));

  // 8200 strips of one row; 3 planes of 2800; 8192 tiles of 16 x 8.
  auto longTable = [](uint16_t width, uint16_t length, uint16_t samples, bool planar, uint32_t tile, uint32_t blocks,
                      uint32_t blockBytes) {
    TiffBuilder b;
    // Must be the first blob: the positions computed below assume that it starts at 8, directly
    // behind the header.
    b.blob(pattern(blockBytes * 3, 11));
    std::vector<uint32_t> at(blocks);
    // The blocks take turns sharing three stored ones, so thousands of entries need few bytes.
    // With 128-byte blocks the positions run 8, 136, 264, 8 and so on, all small enough for SHORT.
    for (uint32_t i = 0; i < blocks; ++i) at[i] = 8 + (i % 3) * blockBytes;
    b.shortVal(256, width).shortVal(257, length).shorts(258, std::vector<uint32_t>(samples, 8)).shortVal(259, 1);
    b.shortVal(262, samples == 3 ? 2 : 1).shortVal(277, samples);
    if (planar) b.shortVal(284, 2);
    if (tile) {
      // The tile argument is only the width; the length is fixed at 8, so callers must work out
      // blocks and blockBytes from that.
      b.shortVal(322, tile).shortVal(323, 8).shorts(324, at);
    } else {
      b.shorts(273, at).shortVal(278, 1);
    }
    return b.sorted().build();
  };
  save("strips_8200_ii.tif", longTable(2, 8200, 1, false, 0, 8200, 2));
  // With one row per strip, each of the 3 planes needs 2800 strips, and all 8400 stand in one
  // table.
  save("planes_8400_ii.tif", longTable(2, 2800, 3, true, 0, 8400, 2));
  // 65535 rows in tiles of 8 round up to 8192 tiles in a single column, each 16 * 8 = 128 bytes.
  save("tiles_8192_ii.tif", longTable(16, 65535, 1, false, 16, 8192, 128));
}

void broken_images() {
  const Bytes strip = pattern(13 * 7, 5);
  // Returns a fresh builder on each call, so the damage done for one seed cannot carry over to the
  // next.
  auto base = [&](bool big = false) { return twtest::simpleImage(13, 7, 8, 1, 1, strip, big); };
  save("broken_empty.tif", Bytes{});
  save("broken_header_only_ii.tif", Bytes{0x49, 0x49, 0x2A, 0x00});
  save("broken_no_ifd_mm.tif", Bytes{0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00});
  // The directory position reads as 0xFFF0, or 65520, in a file of 8 bytes.
  save("broken_ifd_past_end_ii.tif", Bytes{0x49, 0x49, 0x2A, 0x00, 0xF0, 0xFF, 0x00, 0x00});
  save("broken_bad_magic.tif", base().magic(43).build());
  save("broken_truncated.tif", base().truncate(20).build());
  // raw() takes the tag, field type, count and value field as given, so an entry can claim data
  // the file does not hold.
  save("broken_strip_past_end.tif", base().remove(273).raw(273, 4, 1, 0x7FFFFFF0).sorted().build());
  // Added to a strip position in 32 bits this count wraps: 8 + 0xFFFFFFFF gives 7, which looks
  // like an end inside the file.
  save("broken_strip_count_huge.tif", base().remove(279).raw(279, 4, 1, 0xFFFFFFFF).sorted().build());
  save("broken_strip_count_zero.tif", base().remove(279).raw(279, 4, 1, 0).sorted().build());
  // Declares 40000 LONG positions, a table of 160000 bytes starting at 8, far more than this small
  // file contains.
  save("broken_many_strips.tif", base().remove(273).raw(273, 4, 40000, 8).sorted().build());
  save("broken_rows_zero.tif", base().remove(278).shortVal(278, 0).sorted().build());
  save("broken_width_zero.tif", base().remove(256).shortVal(256, 0).sorted().build());
  save("broken_width_max.tif", base().remove(256).shortVal(256, 65535).sorted().build());
  // Rounding up to whole strips by adding rows per strip less one wraps in 32 bits as soon as a
  // strip has more than one row.
  save("broken_length_max.tif", base().remove(257).longVal(257, 0xFFFFFFFF).sorted().build());
  save("broken_bits_odd.tif", base().remove(258).shortVal(258, 7).sorted().build());
  save("broken_type_zero.tif", base().raw(300, 0, 1, 0).sorted().build());
  save("broken_type_13.tif", base().raw(301, 13, 5, 0x100).sorted().build());
  save("broken_count_huge.tif", base().raw(305, 2, 0xFFFFFFF0, 8).sorted().build());
  // sorted() is left out on purpose, so tag 254 stays behind the higher tags.
  save("broken_unsorted.tif", base().shortVal(254, 0).build());
  save("broken_duplicate.tif", base().shortVal(256, 14).sorted().build());
  // A directory at the head sits at position 8, so a next-directory position of 8 leads back to
  // itself.
  save("broken_ifd_loop.tif", base(true).nextIfd(8).ifdAtHead(true).build());
  // The count of 768 is right for 8-bit indices, three tables of 256, so checking the count alone
  // does not reveal the damage. The map would need 1536 bytes from position 8, where the pixels
  // start.
  save("broken_colormap_short.tif",
       twtest::simpleImage(13, 7, 8, 1, 3, strip).raw(320, 3, 768, 8).sorted().build());
  save("broken_palette_no_map.tif", twtest::simpleImage(13, 7, 4, 1, 3, pattern(7 * 7, 1)).build());
  save("broken_compression_lzw_garbage.tif", base().remove(259).shortVal(259, 5).sorted().build());
  save("broken_compression_g3_garbage.tif",
       twtest::simpleImage(13, 7, 1, 1, 0, pattern(14, 2)).remove(259).shortVal(259, 3).sorted().build());
  save("broken_compression_mh_garbage.tif",
       twtest::simpleImage(13, 7, 1, 1, 0, pattern(14, 2)).remove(259).shortVal(259, 2).sorted().build());
  save("broken_compression_unknown.tif", base().remove(259).shortVal(259, 7).sorted().build());
  save("broken_predictor_bad.tif", base().remove(259).shortVal(259, 5).shortVal(317, 9).sorted().build());
  // Lists four extra samples although the three samples are all taken by RGB, and 5 is not a
  // defined kind.
  save("broken_extra_samples.tif",
       twtest::simpleImage(13, 7, 8, 3, 2, pattern(13 * 7 * 3, 4)).shorts(338, {1, 2, 0, 5}).sorted().build());
  save("broken_palette16.tif", twtest::simpleImage(13, 7, 16, 1, 3, pattern(13 * 7 * 2, 6)).build());
  save("broken_grey32.tif", twtest::simpleImage(13, 7, 32, 1, 1, pattern(13 * 7 * 4, 7)).build());
  save("broken_float16.tif",
       twtest::simpleImage(13, 7, 16, 1, 1, pattern(13 * 7 * 2, 8)).shortVal(339, 3).sorted().build());
  // Three separate planes need at least one strip each, but only one strip with all 273 bytes is
  // given.
  save("broken_planar2.tif", twtest::simpleImage(13, 7, 8, 3, 2, pattern(13 * 7 * 3, 4)).shortVal(284, 2).sorted().build());
  // Tiles placed wrongly or sized beyond reason.
  auto tiled = [&](uint32_t tw, uint32_t tl, std::vector<uint32_t> at, std::vector<uint32_t> counts,
                   uint16_t compression = 1) {
    // 40 x 20 pixels need 3 x 2 = 6 tiles of 16 x 16. The strip tags go, so that only the tile
    // tags describe the data; positions of 8 point at the 800 pixel bytes.
    TiffBuilder b = twtest::simpleImage(40, 20, 8, 1, 1, pattern(800, 12)).remove(273).remove(278).remove(279);
    b.remove(259).shortVal(259, compression).longVal(322, tw).longVal(323, tl).longs(324, at);
    if (!counts.empty()) b.longs(325, counts);
    return b.sorted().build();
  };
  save("broken_tiles_too_few.tif", tiled(16, 16, {8, 8, 8}, {256, 256, 256}));
  // Only the sixth tile is out of reach, so the upper row of three is intact and the failure comes
  // in the second row.
  save("broken_tile_past_end.tif", tiled(16, 16, {8, 8, 8, 8, 8, 0x7FFFFFF0}, std::vector<uint32_t>(6, 256)));
  save("broken_tile_width_zero.tif", tiled(0, 16, {8}, {256}));
  // 2^28 * 2^28 is 2^56 pixels, a product that becomes 0 in 32 bits.
  save("broken_tile_huge.tif", tiled(0x10000000, 0x10000000, {8}, {800}));
  // Each tile covers one image row but needs 30000 bytes, while its byte count gives 800.
  save("broken_tile_row_long.tif", tiled(30000, 1, std::vector<uint32_t>(20, 8), std::vector<uint32_t>(20, 800)));
  // Without byte counts an uncompressed tile's size follows from its dimensions, but the length of
  // LZW data does not.
  save("broken_tiles_no_counts_lzw.tif", tiled(16, 16, std::vector<uint32_t>(6, 8), {}, 5));
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 marks wrong usage, while a failed write ends in save() with status 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  outDir = argv[1];
  valid_images();
  layout_images();
  broken_images();
  std::printf("make_seeds: %d files in %s\n", written, outDir.c_str());
  return 0;
}
