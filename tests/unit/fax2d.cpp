// Two-dimensional fax strips (Group 4 and two-dimensional Group 3): every
// mode on hand-made rows, the row edges, the longest codes, the strip ends,
// damaged codes, and random pictures through an encoder written here.
#include <gtest/gtest.h>

#include <random>

#include "codec_fixtures.h"
#include "strip/tw_fax2d.h"
#include "strip/tw_fax_codes.h"
#include "test_support.h"

namespace {

using twtest::BitWriter;
using twtest::Bytes;
using twtest::DecoderRig;

constexpr const char* kEol = "000000000001";

Bytes bits(const std::string& s) {
  BitWriter w;
  w.bits(s);
  return w.bytes();
}

Bytes reversed(Bytes b) {
  for (auto& x : b) x = twBitReversal.byte[x];
  return b;
}

// The code of a run of `colour` (make-up codes and the terminating code).
std::string runCode(int colour, uint32_t run) {
  auto code = [](twfax::FaxCode c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += ((c.value >> i) & 1) ? '1' : '0';
    return s;
  };
  const twfax::FaxCode* term = colour ? twfax::kBlackTerm : twfax::kWhiteTerm;
  const twfax::FaxCode* makeup = colour ? twfax::kBlackMakeup : twfax::kWhiteMakeup;
  std::string s;
  while (run >= 2624) {
    s += code(makeup[2560 / 64 - 1]);
    run -= 2560;
  }
  if (run >= 64) s += code(makeup[run / 64 - 1]);
  return s + code(term[run % 64]);
}

class Fax2d : public ::testing::Test {
 protected:
  ~Fax2d() override { tw_fax2d_end(&st); }
  // A strip of `rows` rows of `width` pixels into a sink of `sinkRows` rows.
  int16_t decode(const Bytes& in, uint16_t width, uint32_t rows, bool group4, bool lsbFirst = false,
                 uint32_t sinkRows = 0) {
    tw_fax2d_end(&st);
    tw_fax2d_init(&st, group4 ? 1 : 0, lsbFirst ? 1 : 0);
    rig.sink(static_cast<size_t>((width + 7) / 8) * (sinkRows ? sinkRows : rows));
    rig.source(in);
    return tw_fax2d_decode_strip(&st, rig.src(), rig.dst(), static_cast<uint32_t>(in.size()), width, rows);
  }
  DecoderRig rig;
  TW_FAX2D st{};
};

// Rows of 16 pixels, each coded against the row above (the first against
// white). The reference row of the vertical cases has its changes at 4 and
// 12 (white 4, black 8, white 4).
TEST_F(Fax2d, EveryModeOnHandMadeRows) {
  const std::string refRow = "001 1011 000101 1";  // horizontal white 4, black 8; V0 at the end
  struct Case {
    const char* what;
    std::string codes;  // the row after refRow
    Bytes row;
  } cases[] = {
      {"V0 V0 V0", "1 1 1", {0x0F, 0xF0}},
      {"VR1 VL1", "011 010 1", {0x07, 0xE0}},
      {"VR2 VR3", "000011 0000011 1", {0x03, 0xFE}},
      {"VL3 VL2", "0000010 000010 1", {0x7F, 0xC0}},
      {"VL2 VR2", "000010 000011 1", {0x3F, 0xFC}},
      {"pass over the black run", "0001 1", {0x00, 0x00}},
      {"pass, then horizontal", "0001 001 000111 11 1", {0x00, 0x06}},
      {"horizontal after V0", "1 001 10 0111 1 1", {0x0E, 0x70}},
  };
  for (const auto& c : cases) {
    Bytes in = bits(refRow + c.codes);
    ASSERT_EQ(decode(in, 16, 2, true), 0) << c.what;
    Bytes want = {0x0F, 0xF0};
    want.insert(want.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(rig.output(), want) << c.what;
  }
}

TEST_F(Fax2d, RowEdgesAndLongCodes) {
  struct Case {
    const char* what;
    uint16_t width;
    std::string codes;
    Bytes out;
  } cases[] = {
      // Black from the first pixel: a white run of 0, then every next row
      // vertical to the change at 0.
      {"change at the first column", 16, "001 00110101 0000010111 | 1 1 | 1 010 1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"change at the last column", 16, "001 110101 010 | 1 1 | 1 1", {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {"a white row", 16, "1 | 1", {0x00, 0x00, 0x00, 0x00}},
      {"a black row under a white one", 16, "1 | 001 00110101 0000010111", {0x00, 0x00, 0xFF, 0xFF}},
      {"runs of both colours end at the width", 16, "001 00110101 0000010111 | 001 00110101 0000010111",
       {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    std::string codes;
    for (char ch : c.codes)
      if (ch != '|') codes += ch;
    uint32_t rows = static_cast<uint32_t>(std::count(c.codes.begin(), c.codes.end(), '|') + 1);
    Bytes in = bits(codes);
    ASSERT_EQ(decode(in, c.width, rows, true), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what;
  }
  // The longest make-up codes: white 5200 as 2560 + 2560 + 64 + 16 and a
  // black 1728 (a 13-bit code) in one horizontal mode each.
  {
    std::string codes = "001" + runCode(0, 5200) + runCode(1, 0);
    EXPECT_EQ(runCode(0, 5200), "000000011111" "000000011111" "11011" "101010");
    codes += "001" + runCode(0, 0) + runCode(1, 1728) + "1";  // then V0 at b1 = 1728
    Bytes in = bits(codes);
    ASSERT_EQ(decode(in, 5200, 2, true), 0);
    Bytes want(1300, 0x00);
    for (size_t i = 650; i < 650 + 216; ++i) want[i] = 0xFF;
    EXPECT_EQ(rig.output(), want);
  }
}

TEST_F(Fax2d, Group4StripEnds) {
  const std::string row = "001 1011 000101 1";
  struct Case {
    const char* what;
    std::string codes;
    uint32_t rows;
    size_t rowsOut;
  } cases[] = {
      {"rows per strip ends the strip", row + "111" + row, 2, 2},
      {"end-of-block code", row + "111" + kEol + kEol + "111", 5, 2},
      {"bytes used up at a row start", row + "111", 5, 2},
      {"zero padding after the last row", row + "111" + "0000000000", 5, 2},
  };
  for (const auto& c : cases) {
    Bytes in = bits(c.codes);
    EXPECT_EQ(decode(in, 16, c.rows, true), 0) << c.what;
    EXPECT_EQ(rig.output().size(), 2 * c.rowsOut) << c.what;
  }
}

TEST_F(Fax2d, DamagedCodesEndTheStrip) {
  const std::string row = "001 1011 000101 1";  // changes at 4 and 12
  const Bytes first = {0x0F, 0xF0};
  struct Case {
    const char* what;
    std::string codes;
    Bytes rowsBefore;
    bool message;
  } cases[] = {
      {"seven zero bits in a row", row + "1 0000000 1", first, false},
      {"vertical past the row end", row + "1 1 011", first, false},
      // VL3, V0, V0 give a row with its change at 1; VL3 under it would
      // be at -2.
      {"vertical before the row start", row + "0000010 1 1" + "0000010", {0x0F, 0xF0, 0x7F, 0xF0}, false},
      // V0 to black at 4, then black 7 and white 0 (a0 at 11, still
      // black), then VL2 under the change at 12: 10, behind a0.
      {"vertical behind a0", row + "1 001 00011 00110101 000010", first, false},
      {"horizontal past the row end", row + "001 1011 00000100", first, false},
      {"a run code that is none", row + "001 0000000000000 1111", first, false},
      {"the strip ends inside a row", row + "1 1", first, false},
      {"the strip ends inside a run", row + "001 00", first, false},
      {"uncompressed mode", row + "0000001111 1", first, true},
      {"another extension", row + "0000001001 1", first, false},
  };
  for (const auto& c : cases) {
    twtest::MessageRecorder messages;
    Bytes in = bits(c.codes);
    EXPECT_EQ(decode(in, 16, 3, true), -1) << c.what;
    EXPECT_EQ(rig.output(), c.rowsBefore) << c.what;
    if (c.message) {
      ASSERT_EQ(messages.messages().size(), 1u) << c.what;
      EXPECT_EQ(messages.messages()[0], twtest::sjis(" CCITT uncompressed modeで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"));
    } else {
      EXPECT_TRUE(messages.messages().empty()) << c.what;
    }
    EXPECT_TRUE(rig.guardIntact()) << c.what;
  }
}

TEST_F(Fax2d, Group3TwoDimensionalRows) {
  const std::string eol = kEol;
  const std::string oneD = "1011 000101 1011";   // white 4, black 8, white 4
  const std::string twoD = "011 010 1";          // against it: 5..10 black
  const Bytes two = {0x0F, 0xF0, 0x07, 0xE0};
  struct Case {
    const char* what;
    std::string codes;
    uint32_t rows;
    Bytes out;
  } cases[] = {
      {"tag bits 1 and 0", eol + "1" + oneD + eol + "0" + twoD, 2, two},
      {"fill bits before each EOL", "0000" + eol + "1" + oneD + "00000" + eol + "0" + twoD, 2, two},
      {"a first row without an EOL", oneD + eol + "0" + twoD, 2, two},
      {"a 2-D first row is read against white", eol + "0" + "001 1011 000101 1", 1, {0x0F, 0xF0}},
      {"a 1-D row after 2-D rows", eol + "1" + oneD + eol + "0" + twoD + eol + "1" + oneD, 3,
       {0x0F, 0xF0, 0x07, 0xE0, 0x0F, 0xF0}},
      {"the end-of-page sequence", eol + "1" + oneD + eol + "0" + twoD + eol + "1" + eol + "1" + eol + "1" + eol + "1", 10,
       two},
      {"EOLs between rows", eol + "1" + oneD + eol + "1" + eol + "0" + twoD, 2, two},
      {"the strip ends after an EOL", eol + "1" + oneD + eol, 2, {0x0F, 0xF0}},
  };
  for (const auto& c : cases) {
    Bytes in = bits(c.codes);
    EXPECT_EQ(decode(in, 16, c.rows, false), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what;
  }
  // A damaged row ends the strip after the rows before it.
  Bytes in = bits(eol + "1" + oneD + eol + "0" + "0000000 1");
  EXPECT_EQ(decode(in, 16, 2, false), -1);
  EXPECT_EQ(rig.output(), (Bytes{0x0F, 0xF0}));
}

// ---- random pictures through an encoder of both codings ----

// The changing elements of a packed row.
std::vector<uint32_t> changesOf(const uint8_t* row, uint32_t width) {
  std::vector<uint32_t> c;
  int colour = 0;
  for (uint32_t x = 0; x < width; ++x) {
    int b = (row[x / 8] >> (7 - x % 8)) & 1;
    if (b != colour) {
      c.push_back(x);
      colour = b;
    }
  }
  return c;
}

// Codes a row against the reference row's changes with the mode rules:
// pass when b2 lies left of a1, vertical when a1 is within 3 of b1,
// horizontal otherwise.
std::string code2d(const std::vector<uint32_t>& ref, const std::vector<uint32_t>& cur, uint32_t width) {
  auto at = [width](const std::vector<uint32_t>& v, size_t i) { return i < v.size() ? v[i] : width; };
  std::string s;
  int64_t a0 = -1;
  int colour = 0;
  size_t k = 0;  // next change of the coding line
  while (a0 < static_cast<int64_t>(width)) {
    uint32_t a1 = at(cur, k), a2 = at(cur, k + 1);
    size_t j = 0;
    while (j < ref.size() && (static_cast<int64_t>(ref[j]) <= a0 || static_cast<int>(j % 2) != colour)) ++j;
    uint32_t b1 = at(ref, j), b2 = at(ref, j + 1);
    if (b2 < a1) {
      s += "0001";
      a0 = b2;
    } else if (a1 + 3 >= b1 && b1 + 3 >= a1) {
      static const char* v[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
      s += v[static_cast<int>(a1) - static_cast<int>(b1) + 3];
      a0 = a1;
      colour ^= 1;
      ++k;
    } else {
      uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
      s += "001" + runCode(colour, a1 - start) + runCode(colour ^ 1, a2 - a1);
      a0 = a2;
      k += 2;
    }
  }
  return s;
}

std::string code1d(const std::vector<uint32_t>& cur, uint32_t width) {
  std::string s;
  uint32_t x = 0;
  int colour = 0;
  for (size_t k = 0; x < width; ++k) {
    uint32_t next = k < cur.size() ? cur[k] : width;
    s += runCode(colour, next - x);
    x = next;
    colour ^= 1;
  }
  return s;
}

Bytes randomPicture(std::mt19937& gen, uint32_t width, uint32_t rows) {
  uint32_t rowBytes = (width + 7) / 8;
  Bytes px(rowBytes * rows, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = &px[y * rowBytes];
    if (y > 0 && gen() % 3) {
      // Much like the row above, with a few pixels moved.
      std::copy(row - rowBytes, row, row);
      for (int n = gen() % 6; n > 0; --n) {
        uint32_t x = gen() % width;
        row[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    } else {
      int colour = gen() % 2;
      for (uint32_t x = 0; x < width;) {
        uint32_t run = gen() % 4 ? 1 + gen() % 12 : gen() % 3000;
        for (uint32_t i = 0; i < run && x < width; ++i, ++x)
          if (colour) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        colour ^= 1;
      }
    }
    if (width % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  }
  return px;
}

TEST_F(Fax2d, RandomPicturesBothCodingsAndBitOrders) {
  std::mt19937 gen(17);
  for (int i = 0; i < 60; ++i) {
    uint32_t width = 1 + gen() % (i % 4 ? 300 : 6000);
    uint32_t rows = 1 + gen() % 40;
    uint32_t rowBytes = (width + 7) / 8;
    Bytes px = randomPicture(gen, width, rows);
    bool group4 = i % 2 == 0;
    bool lsbFirst = i % 3 == 0;
    BitWriter w;
    std::vector<uint32_t> ref;
    for (uint32_t y = 0; y < rows; ++y) {
      std::vector<uint32_t> cur = changesOf(&px[y * rowBytes], width);
      if (group4) {
        w.bits(code2d(ref, cur, width));
      } else {
        bool oneD = y % 4 == 0;
        if (i % 5 == 0) w.bits("0000000");  // fill bits
        w.bits(kEol);
        w.bits(oneD ? "1" : "0");
        w.bits(oneD ? code1d(cur, width) : code2d(ref, cur, width));
      }
      ref = cur;
    }
    if (group4) w.bits(std::string(kEol) + kEol);
    Bytes in = w.bytes();
    if (lsbFirst) in = reversed(in);
    SCOPED_TRACE(testing::Message() << "picture " << i << ", width " << width << ", rows " << rows);
    ASSERT_EQ(decode(in, static_cast<uint16_t>(width), rows, group4, lsbFirst), 0);
    EXPECT_TRUE(rig.output() == px);
    // The same strip in 5-byte chunks into a spill sink of 7-byte blocks.
    rig.chunkedSource(in, 5);
    rig.spillSink(7);
    ASSERT_EQ(tw_fax2d_decode_strip(&st, rig.src(), rig.dst(), static_cast<uint32_t>(in.size()), width, rows), 0);
    EXPECT_TRUE(rig.output() == px);
  }
}

TEST_F(Fax2d, NeverReadsPastTheStripNorWritesPastTheSink) {
  std::mt19937 gen(3);
  twtest::MessageRecorder messages;
  for (int i = 0; i < 3000; ++i) {
    Bytes in(1 + gen() % 300);
    for (auto& b : in) b = static_cast<uint8_t>(gen() % 3 ? gen() : (gen() % 2 ? 0x80 : 0xFF));
    uint16_t width = static_cast<uint16_t>(1 + gen() % 2500);
    uint32_t rows = 1 + gen() % 10;
    uint32_t byteCount = static_cast<uint32_t>(gen() % (in.size() + 1));
    // One decoder for every strip: its buffers grow with the widest row.
    st.group4 = static_cast<int16_t>(i % 2);
    st.lsbFirst = static_cast<int16_t>(i % 3 == 0);
    rig.sink(gen() % ((width + 7u) / 8u * rows + 1));
    rig.source(in);
    int16_t r = tw_fax2d_decode_strip(&st, rig.src(), rig.dst(), byteCount, width, rows);
    EXPECT_TRUE(r == 0 || r == -1);
    ASSERT_TRUE(rig.guardIntact()) << i;
    ASSERT_LE(rig.consumed(), byteCount) << i;
  }
}

}  // namespace
