// Deflate strips: whole and chunked input, memory and spill sinks, and
// streams that are cut short, damaged or longer than the strip image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "codec_fixtures.h"
#include "strip/tw_deflate.h"
#include "test_support.h"
#include "tiff_builder.h"

namespace {

using twtest::Bytes;
using twtest::DecoderRig;

Bytes picture(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 97 < 40 ? i / 7 : gen() % 16);
  return b;
}

Bytes deflated(const Bytes& in, int level = 6) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
  out.resize(n);
  return out;
}

class Deflate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tw_inflate_begin(&st), 0); }
  void TearDown() override { tw_inflate_end(&st); }
  int16_t inflate(const Bytes& in, size_t sinkSize, uint32_t byteCount) {
    rig.source(in);
    rig.sink(sinkSize);
    return tw_inflate_strip(&st, rig.src(), rig.dst(), byteCount);
  }
  DecoderRig rig;
  TW_INFLATE st{};
};

TEST_F(Deflate, WholeChunkedAndSpilled) {
  const Bytes px = picture(100000, 1);
  for (int level : {0, 1, 9}) {
    const Bytes z = deflated(px, level);
    EXPECT_EQ(inflate(z, px.size(), static_cast<uint32_t>(z.size())), 0) << level;
    EXPECT_TRUE(rig.output() == px) << level;
    EXPECT_TRUE(rig.guardIntact());
    // 7-byte chunks into a spill sink of 1000-byte blocks; the same state
    // serves strip after strip.
    rig.chunkedSource(z, 7);
    rig.spillSink(1000);
    EXPECT_EQ(tw_inflate_strip(&st, rig.src(), rig.dst(), static_cast<uint32_t>(z.size())), 0);
    EXPECT_TRUE(rig.output() == px) << level;
  }
}

// A strip too large for a strip image is inflated a row at a time, with no
// spill file (its folder need not even be there): whole, cut short, with
// bytes changed, and not a zlib stream at all.
TEST_F(Deflate, AStripTooLargeForMemoryComesARowAtATime) {
  const uint16_t w = 700, h = 100;  // 210000 bytes
  const Bytes px = picture(3u * w * h, 7);
  const Bytes z = deflated(px);
  Bytes damaged = z;
  damaged[z.size() / 2] ^= 0x5A;
  damaged[z.size() / 2 + 1] ^= 0xFF;
  const Bytes streams[] = {z, Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 3)), Bytes(z.begin(), z.begin() + 3),
                           damaged, Bytes(50, 0x33)};
  twtest::TempDir dir;
  const std::string missing = dir / "missing";
  twtest::EnvVar noFolder("TIFF_TEMP", missing.c_str());
  int n = 0;
  for (const Bytes& stream : streams) {
    SCOPED_TRACE(testing::Message() << "stream " << n << " of " << stream.size() << " bytes");
    twtest::TiffBuilder b = twtest::simpleImage(w, h, 8, 3, 2, stream);
    b.remove(TW_TAG_COMPRESSION).shortVal(TW_TAG_COMPRESSION, TW_COMPRESSION_DEFLATE);
    const std::string path = dir / ("zip" + std::to_string(n++) + ".tif");
    twtest::writeFile(path, b.sorted().build());
    inflate(stream, px.size(), static_cast<uint32_t>(stream.size()));
    twtest::expectRowsOfTheWholeStrip(path, rig.output(), 3u * w, h);
  }
}

TEST_F(Deflate, StreamsCutShortDamagedOrTooLong) {
  const Bytes px = picture(30000, 2);
  const Bytes z = deflated(px);
  auto isPrefix = [&](const Bytes& out) { return out.size() <= px.size() && std::equal(out.begin(), out.end(), px.begin()); };

  // The byte count ends the stream early: no byte after it is taken, and
  // what came out is the start of the picture.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, z.size() / 3, z.size() - 20}) {
    EXPECT_EQ(inflate(z, px.size(), static_cast<uint32_t>(cut)), 0) << cut;
    EXPECT_LE(rig.consumed(), cut);
    EXPECT_TRUE(isPrefix(rig.output())) << cut;
    EXPECT_LT(rig.output().size(), px.size()) << cut;
  }
  // The file ends inside the strip (the chunked source finds nothing more).
  rig.chunkedSource(Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 2)), 100);
  rig.sink(px.size());
  EXPECT_EQ(tw_inflate_strip(&st, rig.src(), rig.dst(), static_cast<uint32_t>(z.size())), 0);
  EXPECT_TRUE(isPrefix(rig.output()));

  // A damaged header gives nothing; damage inside ends the strip with the
  // good part before it, never more than the sink holds.
  Bytes bad = z;
  bad[0] ^= 0x0F;
  EXPECT_EQ(inflate(bad, px.size(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_TRUE(rig.output().empty());
  std::mt19937 gen(4);
  for (int i = 0; i < 300; ++i) {
    bad = z;
    for (int k = 0; k < 1 + i % 4; ++k) bad[2 + gen() % (bad.size() - 2)] = static_cast<uint8_t>(gen());
    size_t sinkSize = i % 2 ? px.size() : gen() % px.size();
    EXPECT_EQ(inflate(bad, sinkSize, static_cast<uint32_t>(bad.size())), 0);
    ASSERT_TRUE(rig.guardIntact()) << i;
    EXPECT_LE(rig.consumed(), bad.size());
  }
  // A wrong check value at the end: every byte has come out by then.
  bad = z;
  bad.back() ^= 1;
  EXPECT_EQ(inflate(bad, px.size(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_TRUE(rig.output() == px);

  // More data than the strip image holds: it is filled and no more.
  EXPECT_EQ(inflate(z, 1000, static_cast<uint32_t>(z.size())), 0);
  EXPECT_TRUE(rig.output() == Bytes(px.begin(), px.begin() + 1000));
  EXPECT_TRUE(rig.guardIntact());
}

}  // namespace
