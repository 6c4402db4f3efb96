// Modified Huffman and Group 3 strips: runs to bits, both bit orders, the
// EOL search, row overflow, strip ends and damaged data.
#include <gtest/gtest.h>

#include <random>

#include "codec_fixtures.h"
#include "test_support.h"

namespace {

using twtest::BitWriter;
using twtest::Bytes;
using twtest::DecoderRig;

// A 16-pixel row: white 4, black 8, white 4.
const char* kRow16 = "1011 000101 1011";
// Another: white 2, black 3, white 11.
const char* kRow16b = "0111 10 01000";
const char* kEol = "000000000001";

Bytes reversed(Bytes b) {
  for (auto& x : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (x & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    x = r;
  }
  return b;
}

class Fax : public ::testing::Test {
 protected:
  // A new bilevel image (WhiteIsZero, or BlackIsZero for photometric 1)
  // of `width`-pixel rows, RowsPerStrip `rows`, read in the given fill
  // order, at its first strip; the sink holds `rows` rows.
  void setUp(uint16_t width, uint32_t rows, uint16_t fillOrder = 1, uint16_t photometric = 0) {
    uint32_t rowBytes = (width + 7u) / 8u;
    rig.image(width, rows, rowBytes);
    rig.img()->fillOrder = fillOrder;
    rig.img()->tiffClass = TW_CLASS_B;
    rig.img()->photometric = photometric;
    ASSERT_EQ(build_bilevel_clut(rig.img()), 0);
    rig.resetState();
    ASSERT_EQ(rig.begin(twMhCodec), 0);
    rig.sink(static_cast<size_t>(rowBytes) * rows);
  }
  // A strip through the MH or the Group 3 decoder (both keep the state the
  // first strip set up).
  int16_t mh(const Bytes& in, uint32_t byteCount) {
    rig.source(in);
    return decodeStrip(false, byteCount);
  }
  int16_t g3(const Bytes& in, uint32_t byteCount) {
    rig.source(in);
    return decodeStrip(true, byteCount);
  }
  // The strip from whatever source the rig has.
  int16_t decodeStrip(bool g3mode, uint32_t byteCount) {
    return rig.decodeWith(g3mode ? twG3Codec : twMhCodec, byteCount);
  }
  static Bytes bits(const std::string& s) {
    BitWriter w;
    w.bits(s);
    return w.bytes();
  }
  DecoderRig rig;
};

TEST_F(Fax, MhRowInBothPolaritiesAndBitOrders) {
  struct Case {
    const char* what;
    uint16_t photometric;
    uint16_t fillOrder;
    Bytes out;
  } cases[] = {
      // The bits as coded whatever the photometric (a white run 0 bits):
      // BlackIsZero shows them as it shows an uncompressed image's, as
      // libtiff and the other readers do.
      {"WhiteIsZero", 0, 1, {0x0F, 0xF0}},
      {"BlackIsZero", 1, 1, {0x0F, 0xF0}},
      {"WhiteIsZero, FillOrder 2", 0, 2, {0x0F, 0xF0}},
  };
  for (const auto& c : cases) {
    setUp(16, 1, c.fillOrder, c.photometric);
    Bytes in = bits(kRow16);
    if (c.fillOrder == 2) in = reversed(in);
    EXPECT_EQ(mh(in, static_cast<uint32_t>(in.size())), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what;
    EXPECT_EQ(rig.img()->fillOrder, 1) << c.what;
  }
}

TEST_F(Fax, RunsToBits) {
  auto image = [](size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    Bytes b(n, 0x00);
    for (auto [i, v] : set) b[i] = v;
    return b;
  };
  struct Case {
    const char* what;
    uint16_t width;
    uint32_t rows;
    const char* codes;  // rows separated by '|' (byte-aligned in MH)
    Bytes out;
  } cases[] = {
      {"white 1728", 1728, 1, "010011011 00110101", Bytes(216, 0x00)},
      {"black first", 16, 1, "00110101 0000010111", {0xFF, 0xFF}},
      {"runs inside a byte", 16, 1, kRow16b, {0x38, 0x00}},
      {"extended make-up", 2624, 1, "000000011111 00110101 0000001111 0000110111", image(328, {{320, 0xFF}, {321, 0xFF}, {322, 0xFF}, {323, 0xFF}, {324, 0xFF}, {325, 0xFF}, {326, 0xFF}, {327, 0xFF}})},
      {"make-ups add up", 2640, 1, "000000011111 11011 1000 00000100", image(330, {{328, 0x1F}, {329, 0xFF}})},
      {"two rows", 16, 2, "1011 000101 1011|0111 10 01000", {0x0F, 0xF0, 0x38, 0x00}},
      {"rows per strip ends the strip", 16, 1, "1011 000101 1011|0111 10 01000", {0x0F, 0xF0}},
  };
  for (const auto& c : cases) {
    BitWriter mhBits, g3Bits;
    std::string codes = c.codes;
    size_t from = 0;
    for (;;) {
      size_t bar = codes.find('|', from);
      std::string rowCodes = codes.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      mhBits.bits(rowCodes);
      mhBits.align();
      g3Bits.bits(kEol);
      g3Bits.bits(rowCodes);
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    setUp(c.width, c.rows);
    Bytes in = mhBits.bytes();
    EXPECT_EQ(mh(in, static_cast<uint32_t>(in.size())), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what << " (MH)";
    setUp(c.width, c.rows);
    in = g3Bits.bytes();
    EXPECT_EQ(g3(in, static_cast<uint32_t>(in.size())), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what << " (G3)";
  }
  // A white run of BlackIsZero is 0 bits too.
  setUp(1728, 1, 1, 1);
  Bytes in = bits("010011011 00110101");
  EXPECT_EQ(mh(in, static_cast<uint32_t>(in.size())), 0);
  EXPECT_EQ(rig.output(), Bytes(216, 0x00));
}

TEST_F(Fax, Group3EolSearch) {
  const std::string row = kRow16, rowb = kRow16b, eol = kEol;
  const Bytes twoRows = {0x0F, 0xF0, 0x38, 0x00};
  struct Case {
    const char* what;
    std::string codes;
    uint32_t rows;
    int16_t result;
    Bytes out;
  } cases[] = {
      {"fill bits before the EOL", "0000" + eol + row + "0000000" + eol + rowb, 2, 0, twoRows},
      {"a stray 1 hides the next EOL", eol + row + "1" + eol + rowb + std::string(31, '0') + "1" + row, 2, 0,
       {0x0F, 0xF0, 0x0F, 0xF0}},
      {"a 1, 31 zeros and a 1 make an EOL", eol + row + "1" + std::string(31, '0') + "1" + rowb, 2, 0, twoRows},
      {"a 1, 30 zeros and a 1 make none", eol + row + "1" + std::string(30, '0') + "1" + rowb, 2, 0, {0x0F, 0xF0}},
      {"ten zeros and a 1 make none", eol + row + "00000000001" + rowb, 2, 0, {0x0F, 0xF0}},
      // libtiff reads a first row that has no EOL before it; only the
      // first row may go without.
      {"a first row without an EOL", row + row, 1, 0, {0x0F, 0xF0}},
      {"only the first row goes without an EOL", row + row, 2, 0, {0x0F, 0xF0}},
      {"search runs out in fill bits", eol + row + "0000000", 2, 0, {0x0F, 0xF0}},
      {"EOLs after the last row", eol + row + eol + eol + eol + eol + eol + eol, 64, 0, {0x0F, 0xF0}},
      {"row runs out", eol + row + eol + "1011 00001", 2, -1, {0x0F, 0xF0}},
      {"no code in 13 bits", eol + row + eol + "0000000000000 1", 2, -1, {0x0F, 0xF0}},
  };
  for (const auto& c : cases) {
    twtest::MessageRecorder messages;
    setUp(16, c.rows);
    Bytes in = bits(c.codes);
    EXPECT_EQ(g3(in, static_cast<uint32_t>(in.size())), c.result) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what;
    EXPECT_TRUE(messages.messages().empty()) << c.what;
  }
}

TEST_F(Fax, RowOverflowIsReported) {
  // A white row, then white 1000 (960 + 40) and black 730 (704 + 26) in a
  // row of 1728.
  const std::string white = "010011011 00110101";
  const std::string over = "011010100 00101001 0000001001011 000011001010";
  const std::string message = "(1730, 1) : ID 1 Hlen 12 Hcode  ca Decode Runlength 730 \n";
  for (bool g3mode : {false, true}) {
    twtest::MessageRecorder messages;
    setUp(1728, 2);
    BitWriter w;
    if (g3mode) w.bits(kEol);
    w.bits(white);
    if (g3mode) w.bits(kEol); else w.align();
    w.bits(over);
    Bytes in = w.bytes();
    auto n = static_cast<uint32_t>(in.size());
    EXPECT_EQ(g3mode ? g3(in, n) : mh(in, n), -1);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0], message);
    Bytes out = rig.output();
    ASSERT_GE(out.size(), 216u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 216), Bytes(216, 0x00));
  }
  // One pixel too many.
  {
    twtest::MessageRecorder messages;
    setUp(16, 1);
    Bytes in = bits("1011 000101 1100");
    EXPECT_EQ(mh(in, static_cast<uint32_t>(in.size())), -1);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0], "(17, 0) : ID 0 Hlen  4 Hcode   c Decode Runlength 5 \n");
  }
  // An EOL inside a row adds 2624 to the run.
  twtest::MessageRecorder messages;
  setUp(16, 1);
  Bytes in = bits(std::string(kEol) + "1011" + kEol + "000101");
  EXPECT_EQ(g3(in, static_cast<uint32_t>(in.size())), -1);
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0], "(2636, 0) : ID 1 Hlen  6 Hcode   5 Decode Runlength 2632 \n");
}

TEST_F(Fax, StripEnds) {
  // ImageLength 100, RowsPerStrip 64: two strips of 64 and 36 rows.
  BitWriter mhBits, g3Bits;
  Bytes rows;
  for (int i = 0; i < 100; ++i) {
    const char* r = i % 3 ? kRow16 : kRow16b;
    mhBits.bits(r);
    mhBits.align();
    g3Bits.bits(kEol);
    g3Bits.bits(r);
    Bytes b = i % 3 ? Bytes{0x0F, 0xF0} : Bytes{0x38, 0x00};
    rows.insert(rows.end(), b.begin(), b.end());
  }
  for (bool g3mode : {false, true}) {
    Bytes all = g3mode ? g3Bits.bytes() : mhBits.bytes();
    auto run = [&](const Bytes& in, uint32_t n) { return g3mode ? g3(in, n) : mh(in, n); };
    setUp(16, 64);
    EXPECT_EQ(run(all, static_cast<uint32_t>(all.size())), 0);
    EXPECT_EQ(rig.output(), Bytes(rows.begin(), rows.begin() + 128));
    // The second strip: the rest of the rows.
    if (g3mode) {
      // Rows of 26 and 23 bits share bytes: start the second strip afresh.
      BitWriter rest;
      for (int i = 64; i < 100; ++i) {
        rest.bits(kEol);
        rest.bits(i % 3 ? kRow16 : kRow16b);
      }
      Bytes in = rest.bytes();
      setUp(16, 64);
      EXPECT_EQ(run(in, static_cast<uint32_t>(in.size())), 0);
    } else {
      Bytes in(all.begin() + 128, all.end());
      setUp(16, 64);
      EXPECT_EQ(run(in, static_cast<uint32_t>(in.size())), 0);
    }
    EXPECT_EQ(rig.output(), Bytes(rows.begin() + 128, rows.end())) << g3mode;
  }
}

TEST_F(Fax, NeverReadsPastTheStrip) {
  Bytes mhRow = bits(kRow16);                 // 2 bytes
  Bytes g3Row = bits(std::string(kEol) + kRow16);  // 4 bytes
  for (bool g3mode : {false, true}) {
    Bytes in = g3mode ? g3Row : mhRow;
    auto run = [&](const Bytes& b, uint32_t n) { return g3mode ? g3(b, n) : mh(b, n); };
    // The byte count ends inside the row: the bytes after it are not taken.
    uint32_t shortCount = static_cast<uint32_t>(in.size() - 1);
    setUp(16, 1);
    EXPECT_EQ(run(in, shortCount), -1);
    EXPECT_LE(rig.consumed(), shortCount);
    // The chunked source runs past the strip into the next one: the byte
    // count ends the strip at a row start.
    Bytes twice = in;
    twice.insert(twice.end(), in.begin(), in.end());
    setUp(16, 2);
    rig.chunkedSource(twice, 3);
    EXPECT_EQ(decodeStrip(g3mode, static_cast<uint32_t>(in.size())), 0);
    EXPECT_EQ(rig.output(), (Bytes{0x0F, 0xF0}));
    // The file ends inside the row although the byte count goes on.
    setUp(16, 1);
    rig.chunkedSource(Bytes(in.begin(), in.end() - 1), 3);
    EXPECT_EQ(decodeStrip(g3mode, 1000), -1);
  }
}

TEST_F(Fax, ChunkedSourceAndSpillSink) {
  // The same strip whole into memory, and through 3-byte chunks into a
  // spill sink of 7-byte blocks.
  const char* rowCodes[] = {kRow16, kRow16b, "00110101 0000010111", "0111 10 01000"};
  for (bool g3mode : {false, true}) {
    BitWriter w;
    for (int i = 0; i < 200; ++i) {
      if (g3mode) w.bits(kEol);
      w.bits(rowCodes[(i * 7) % 4]);
      if (!g3mode) w.align();
    }
    Bytes in = w.bytes();
    auto n = static_cast<uint32_t>(in.size());
    setUp(16, 200);
    EXPECT_EQ(g3mode ? g3(in, n) : mh(in, n), 0);
    Bytes whole = rig.output();
    EXPECT_EQ(whole.size(), 400u);
    rig.chunkedSource(in, 3);
    rig.spillSink(7);
    EXPECT_EQ(decodeStrip(g3mode, n), 0);
    EXPECT_EQ(rig.output(), whole) << g3mode;
  }
}

TEST_F(Fax, DamagedStripsStayInBounds) {
  std::mt19937 gen(5);
  twtest::MessageRecorder messages;  // overflows are reported: keep them off the console
  for (int i = 0; i < 3000; ++i) {
    Bytes in(1 + gen() % 400);
    for (auto& b : in) b = static_cast<uint8_t>(gen() % 4 ? gen() : 0);
    uint16_t width = static_cast<uint16_t>(1 + gen() % 3000);
    uint32_t rows = 1 + gen() % 8;
    uint32_t rowBytes = (width + 7u) / 8u;
    setUp(width, rows, static_cast<uint16_t>(1 + i % 2));
    rig.sink(gen() % (rowBytes * rows + 1));
    int16_t r = i % 3 ? g3(in, static_cast<uint32_t>(in.size())) : mh(in, static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(r == 0 || r == -1);
    ASSERT_TRUE(rig.guardIntact()) << i;
    EXPECT_LE(rig.consumed(), in.size());
  }
}

TEST_F(Fax, CodeTablesAndDump) {
  twDebug = 1;
  testing::internal::CaptureStdout();
  setUp(16, 1);
  std::fflush(stdout);
  std::string dump = testing::internal::GetCapturedStdout();
  twDebug = 0;
  EXPECT_EQ(dump.rfind("<<  White Huffman Table >>\nBitLength 0 : Max -1(ffffffff) Min 255(ff)\n"
                       "    0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F \n  0  0 ",
                       0),
            0u)
      << dump.substr(0, 300);
  size_t black = dump.find("<<  Black Huffman Table >>\n");
  ASSERT_NE(black, std::string::npos);
  EXPECT_NE(dump.find("BitLength 2 : Max 3(3) Min 2(2)\n", black), std::string::npos);

  // The dump shows the tables decoding uses.
  EXPECT_EQ(tw_fax_code_run(0, 4, 0x0B), 4);
  EXPECT_EQ(tw_fax_code_run(0, 8, 0x35), 0);
  EXPECT_EQ(tw_fax_code_run(0, 8, 0x36), 320);
  EXPECT_EQ(tw_fax_code_run(0, 8, 0x00), -1);
  EXPECT_EQ(tw_fax_code_run(0, 9, 0x9B), 1728);
  EXPECT_EQ(tw_fax_code_run(0, 12, 0x01), 2624);
  EXPECT_EQ(tw_fax_code_run(1, 12, 0x01), 2624);
  EXPECT_EQ(tw_fax_code_run(1, 11, 0x08), 1792);
  EXPECT_EQ(tw_fax_code_run(1, 13, 0x65), 1728);
  EXPECT_EQ(tw_fax_code_run(1, 2, 0x03), 2);
  EXPECT_EQ(tw_fax_code_run(1, 14, 0x00), -1);
  EXPECT_NE(dump.find("BitLength 9 : Max 219(db) Min 152(98)\n", 0), std::string::npos);
  EXPECT_NE(dump.find("BitLength 14 : Max -1(ffffffff) Min 255(ff)\n", black), std::string::npos);

  // The trace of each code.
  twDebug = 1;
  Bytes in = bits(kRow16);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mh(in, 2), 0);
  std::fflush(stdout);
  std::string trace = testing::internal::GetCapturedStdout();
  twDebug = 0;
  EXPECT_EQ(trace,
            "( 0, 0) : ID 0 Hlen  4 Hcode   b Decode Runlength 4 \n"
            "( 4, 0) : ID 1 Hlen  6 Hcode   5 Decode Runlength 8 \n"
            "(12, 0) : ID 0 Hlen  4 Hcode   b Decode Runlength 4 \n");
}

}  // namespace
