// JPEG strips: the decoded rows against libjpeg's own decoding of the same
// stream, abbreviated streams with their tables, YCbCr, grey, RGB and CMYK
// (Adobe's inverted form), chunked input and spilled output, and streams
// that are cut short, damaged, or do not fit the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <jpeglib.h>

#include "codec_fixtures.h"
#include "strip/tw_jpeg.h"
#include "test_support.h"
#include "tiff_builder.h"

namespace {

using twtest::Bytes;
using twtest::DecoderRig;

Bytes picture(uint32_t w, uint32_t h, int comps, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes px(static_cast<size_t>(w) * h * comps);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        px[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<uint8_t>((x * (c + 1) + y * 3 + gen() % 9) & 255);
  return px;
}

struct Stream {
  Bytes tables;  // a tables-only stream, when the image stream is abbreviated
  Bytes image;
};

// Compresses the picture: input colour space `in` with `comps` components,
// stored as `stored`; YCbCr with 2 x 2 subsampling of the chroma.
Stream encode(const Bytes& px, uint32_t w, uint32_t h, int comps, J_COLOR_SPACE in, J_COLOR_SPACE stored,
              bool abbreviated, bool adobeMarker = true) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = in;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  c.write_Adobe_marker = adobeMarker && stored == JCS_CMYK;
  c.write_JFIF_header = FALSE;
  jpeg_set_quality(&c, 90, TRUE);
  Stream s;
  auto toBytes = [](unsigned char* buf, unsigned long size) {
    Bytes b(buf, buf + size);
    std::free(buf);
    return b;
  };
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (abbreviated) {
    jpeg_mem_dest(&c, &buf, &size);
    jpeg_write_tables(&c);
    s.tables = toBytes(buf, size);
    buf = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &buf, &size);
  jpeg_start_compress(&c, abbreviated ? FALSE : TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(&px[static_cast<size_t>(c.next_scanline) * w * comps]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  s.image = toBytes(buf, size);
  jpeg_destroy_compress(&c);
  return s;
}

// libjpeg's own decoding with its defaults, to the colour space given (the
// stored components for JCS_UNKNOWN).
Bytes reference(const Stream& s, J_COLOR_SPACE stored, J_COLOR_SPACE out) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  if (!s.tables.empty()) {
    jpeg_mem_src(&d, s.tables.data(), static_cast<unsigned long>(s.tables.size()));
    jpeg_read_header(&d, FALSE);
  }
  jpeg_mem_src(&d, s.image.data(), static_cast<unsigned long>(s.image.size()));
  jpeg_read_header(&d, TRUE);
  d.jpeg_color_space = stored;
  d.out_color_space = out;
  jpeg_start_decompress(&d);
  Bytes px(static_cast<size_t>(d.output_width) * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &px[static_cast<size_t>(d.output_scanline) * d.output_width * d.output_components];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

class Jpeg : public ::testing::Test {
 protected:
  void TearDown() override { tw_jpeg_end(&st); }
  void begin(const Stream& s, int16_t colour, uint16_t comps) {
    tw_jpeg_end(&st);
    ASSERT_EQ(tw_jpeg_begin(&st, s.tables.empty() ? nullptr : s.tables.data(), static_cast<uint32_t>(s.tables.size()),
                            colour, comps),
              0);
  }
  // Decodes into a memory sink of `rows` rows of `width` pixels.
  Bytes decode(const Bytes& in, uint32_t width, uint32_t rows, uint32_t byteCount = UINT32_MAX) {
    rig.source(in);
    rig.sink(static_cast<size_t>(width) * st.components * rows);
    EXPECT_EQ(tw_jpeg_decode(&st, rig.src(), rig.dst(), byteCount == UINT32_MAX ? static_cast<uint32_t>(in.size()) : byteCount,
                             width, rows),
              0);
    EXPECT_TRUE(rig.guardIntact());
    return rig.output();
  }
  DecoderRig rig;
  TW_JPEG st{};
};

TEST_F(Jpeg, KindsOfStreamsAsLibjpegDecodesThem) {
  const uint32_t w = 77, h = 40;
  struct Case {
    const char* what;
    int comps;
    J_COLOR_SPACE in, stored;
    int16_t colour;
    bool abbreviated;
    J_COLOR_SPACE refStored, refOut;
  } cases[] = {
      {"YCbCr to RGB", 3, JCS_RGB, JCS_YCbCr, TW_JPEG_YCBCR, false, JCS_YCbCr, JCS_RGB},
      {"YCbCr to RGB, abbreviated", 3, JCS_RGB, JCS_YCbCr, TW_JPEG_YCBCR, true, JCS_YCbCr, JCS_RGB},
      {"RGB as stored", 3, JCS_RGB, JCS_RGB, TW_JPEG_AS_STORED, true, JCS_UNKNOWN, JCS_UNKNOWN},
      {"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, TW_JPEG_AS_STORED, true, JCS_UNKNOWN, JCS_UNKNOWN},
      {"CMYK without an Adobe marker", 4, JCS_CMYK, JCS_CMYK, TW_JPEG_CMYK, true, JCS_UNKNOWN, JCS_UNKNOWN},
  };
  for (const auto& c : cases) {
    Bytes px = picture(w, h, c.comps, 3);
    Stream s = encode(px, w, h, c.comps, c.in, c.stored, c.abbreviated, false);
    Bytes want = reference(s, c.refStored, c.refOut);
    begin(s, c.colour, static_cast<uint16_t>(c.comps));
    EXPECT_TRUE(decode(s.image, w, h) == want) << c.what;
    // In 7-byte chunks into a spill sink of 100-byte blocks, twice: the
    // decoder serves strip after strip.
    for (int i = 0; i < 2; ++i) {
      rig.chunkedSource(s.image, 7);
      rig.spillSink(100);
      EXPECT_EQ(tw_jpeg_decode(&st, rig.src(), rig.dst(), static_cast<uint32_t>(s.image.size()), w, h), 0);
      EXPECT_TRUE(rig.output() == want) << c.what;
    }
  }
}

TEST_F(Jpeg, AdobeCmykIsInvertedBack) {
  const uint32_t w = 40, h = 16;
  Bytes px = picture(w, h, 4, 5);
  Bytes stored = px;
  for (auto& v : stored) v = static_cast<uint8_t>(255 - v);
  Stream s = encode(stored, w, h, 4, JCS_CMYK, JCS_CMYK, false, true);
  Bytes want = reference(s, JCS_CMYK, JCS_CMYK);
  for (auto& v : want) v = static_cast<uint8_t>(255 - v);
  begin(s, TW_JPEG_CMYK, 4);
  EXPECT_TRUE(decode(s.image, w, h) == want);
  // As stored when the image is not read as CMYK.
  begin(s, TW_JPEG_AS_STORED, 4);
  EXPECT_TRUE(decode(s.image, w, h) == reference(s, JCS_UNKNOWN, JCS_UNKNOWN));
}

TEST_F(Jpeg, StreamsThatDoNotFitTheImage) {
  const uint32_t w = 30, h = 24;
  Bytes px = picture(w, h, 3, 7);
  Stream s = encode(px, w, h, 3, JCS_RGB, JCS_YCbCr, false);
  Bytes full = reference(s, JCS_YCbCr, JCS_RGB);
  begin(s, TW_JPEG_YCBCR, 3);
  // Rows per strip below the stream's height: that many rows.
  EXPECT_TRUE(decode(s.image, w, 10) == Bytes(full.begin(), full.begin() + 10 * w * 3));
  // A wider image: each row filled up with zero samples.
  Bytes wide = decode(s.image, w + 5, h);
  ASSERT_EQ(wide.size(), static_cast<size_t>(w + 5) * 3 * h);
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_TRUE(std::equal(full.begin() + y * w * 3, full.begin() + (y + 1) * w * 3, wide.begin() + y * (w + 5) * 3));
    EXPECT_EQ(Bytes(wide.begin() + (y * (w + 5) + w) * 3, wide.begin() + (y + 1) * (w + 5) * 3), Bytes(15, 0));
  }
  // A narrower image, or other components: no row.
  EXPECT_TRUE(decode(s.image, w - 1, h).empty());
  begin(s, TW_JPEG_AS_STORED, 1);
  EXPECT_TRUE(decode(s.image, w, h).empty());
  // A strip image smaller than the stream: filled and no more.
  begin(s, TW_JPEG_YCBCR, 3);
  rig.source(s.image);
  rig.sink(100);
  EXPECT_EQ(tw_jpeg_decode(&st, rig.src(), rig.dst(), static_cast<uint32_t>(s.image.size()), w, h), 0);
  EXPECT_TRUE(rig.guardIntact());
  EXPECT_TRUE(rig.output() == Bytes(full.begin(), full.begin() + 100));
}

TEST_F(Jpeg, StreamsCutShortOrDamaged) {
  const uint32_t w = 64, h = 64;
  Bytes px = picture(w, h, 3, 9);
  Stream s = encode(px, w, h, 3, JCS_RGB, JCS_YCbCr, true);
  Bytes full = reference(s, JCS_YCbCr, JCS_RGB);
  begin(s, TW_JPEG_YCBCR, 3);
  auto wholeRowsOfFull = [&](const Bytes& out) {
    return out.size() % (w * 3) == 0 && out.size() <= full.size() && std::equal(out.begin(), out.end(), full.begin());
  };
  // Cut by the byte count, and by the end of the file: only rows that
  // libjpeg decoded from data it had, never one made up.
  size_t lastRows = 0;
  for (size_t cut = 0; cut <= s.image.size(); cut += 97) {
    Bytes out = decode(s.image, w, h, static_cast<uint32_t>(cut));
    EXPECT_LE(rig.consumed(), cut);
    EXPECT_TRUE(wholeRowsOfFull(out)) << cut;
    EXPECT_GE(out.size() / (w * 3), lastRows) << cut;
    lastRows = out.size() / (w * 3);
    rig.chunkedSource(Bytes(s.image.begin(), s.image.begin() + static_cast<long>(cut)), 50);
    rig.sink(full.size());
    EXPECT_EQ(tw_jpeg_decode(&st, rig.src(), rig.dst(), static_cast<uint32_t>(s.image.size()), w, h), 0);
    EXPECT_TRUE(rig.output().size() == out.size()) << cut;
  }
  EXPECT_LT(decode(s.image, w, h, static_cast<uint32_t>(s.image.size() / 2)).size(), full.size());
  // The stream without its EOI marker is whole all the same.
  EXPECT_TRUE(decode(Bytes(s.image.begin(), s.image.end() - 2), w, h) == full);
  // Damage: rows up to it at most, and the next good strip decodes whole.
  std::mt19937 gen(11);
  for (int i = 0; i < 200; ++i) {
    Bytes bad = s.image;
    for (int k = 0; k < 1 + i % 3; ++k) bad[gen() % bad.size()] = static_cast<uint8_t>(gen());
    Bytes out = decode(bad, w, h);
    EXPECT_LE(out.size(), full.size());
    EXPECT_EQ(out.size() % (w * 3), 0u);
    if (i % 50 == 0) {
      EXPECT_TRUE(decode(s.image, w, h) == full) << i;
    }
  }
  // Not JPEG at all, and no bytes.
  EXPECT_TRUE(decode(Bytes(500, 0x55), w, h).empty());
  EXPECT_TRUE(decode(Bytes{}, w, h).empty());
  EXPECT_TRUE(decode(s.image, w, h) == full);
  // Without the tables an abbreviated stream cannot be read.
  tw_jpeg_end(&st);
  ASSERT_EQ(tw_jpeg_begin(&st, nullptr, 0, TW_JPEG_YCBCR, 3), 0);
  EXPECT_TRUE(decode(s.image, w, h).empty());
}

// A strip too large for a strip image is decoded a row at a time as
// libjpeg makes them, with no spill file (its folder need not even be
// there): the rows, and where the reader stops, are those of the stream
// decoded whole, for YCbCr and grey streams whole, cut short and damaged.
TEST_F(Jpeg, AStripTooLargeForMemoryComesARowAtATime) {
  const uint32_t w = 301, h = 250;  // 225750 bytes in RGB
  twtest::TempDir dir;
  const std::string missing = dir / "missing";
  twtest::EnvVar noFolder("TIFF_TEMP", missing.c_str());
  std::mt19937 gen(12);
  int n = 0;
  for (int comps : {3, 1}) {
    const Bytes px = picture(w, h, comps, 13);
    const Stream s = comps == 3 ? encode(px, w, h, 3, JCS_RGB, JCS_YCbCr, false)
                                : encode(px, w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false);
    std::vector<Bytes> streams = {s.image, Bytes(s.image.begin(), s.image.begin() + static_cast<long>(s.image.size() / 2)),
                                  Bytes(s.image.begin(), s.image.begin() + 300)};
    for (int i = 0; i < 4; ++i) {
      Bytes bad = s.image;
      for (int k = 0; k < 3; ++k) bad[600 + gen() % (bad.size() - 600)] = static_cast<uint8_t>(gen());
      streams.push_back(bad);
    }
    for (const Bytes& stream : streams) {
      SCOPED_TRACE(testing::Message() << comps << " components, stream of " << stream.size() << " bytes");
      twtest::TiffBuilder b = twtest::simpleImage(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 8,
                                                  static_cast<uint16_t>(comps), comps == 3 ? 6 : 1, stream);
      b.remove(TW_TAG_COMPRESSION).shortVal(TW_TAG_COMPRESSION, TW_COMPRESSION_JPEG);
      const std::string path = dir / ("jpeg" + std::to_string(n++) + ".tif");
      twtest::writeFile(path, b.sorted().build());
      begin(Stream{{}, stream}, comps == 3 ? TW_JPEG_YCBCR : TW_JPEG_AS_STORED, static_cast<uint16_t>(comps));
      const Bytes whole = decode(stream, w, h);
      twtest::expectRowsOfTheWholeStrip(path, whole, w * static_cast<uint32_t>(comps), h);
    }
  }
}

}  // namespace
