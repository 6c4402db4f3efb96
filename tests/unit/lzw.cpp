// LZW strips: code widths, clear and end codes, damaged streams, and the
// byte source and sink around the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "codec_fixtures.h"
#include "test_support.h"

namespace {

using twtest::BitWriter;
using twtest::Bytes;
using twtest::DecoderRig;

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;

// Codes at 9 bits (all the hand-made streams below stay there).
Bytes codes9(const std::vector<uint32_t>& codes) {
  BitWriter w;
  for (uint32_t c : codes) w.put(c, 9);
  return w.bytes();
}

// A plain encoder of the same code: the width follows the table the
// decoder builds (one entry per code after the first, one code early).
// clearAt: emit a clear code when the table reaches that many entries (0:
// never, the table then stays full).
Bytes encode(const Bytes& data, uint32_t clearAt) {
  BitWriter w;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
  uint32_t next = 258, width = 9, limit = 512, decNext = 258;
  bool first = true;
  auto emit = [&](uint32_t code) {
    w.put(code, static_cast<int>(width));
    if (code == kClear) {
      width = 9, limit = 512, decNext = 258, first = true;
      return;
    }
    if (first) {
      first = false;
      return;
    }
    if (decNext < 4096) {
      ++decNext;
      if (limit - decNext == 1 && width < 12) width++, limit *= 2;
    }
  };
  emit(kClear);
  if (data.empty()) {
    emit(kEnd);
    return w.bytes();
  }
  uint32_t cur = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    auto it = dict.find({cur, data[i]});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    if (next < 4096) dict[{cur, data[i]}] = next++;
    if (clearAt && next >= clearAt) {
      emit(kClear);
      dict.clear();
      next = 258;
    }
    cur = data[i];
  }
  emit(cur);
  emit(kEnd);
  return w.bytes();
}

class Lzw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig.begin(twLzwCodec), 0); }
  // Decodes `in` into a sink of `capacity` bytes.
  int16_t decode(const Bytes& in, size_t capacity = 1 << 16) {
    rig.source(in);
    rig.sink(capacity);
    return rig.decode(0);
  }
  DecoderRig rig;
};

TEST_F(Lzw, ShortStreams) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"string added after each code", {0x80, 0x10, 0x48, 0x50, 0x28, 0x08}, {0x41, 0x42, 0x41, 0x42}},
      {"code equal to the next entry", {0x80, 0x10, 0x60, 0x50, 0x10}, {0x41, 0x41, 0x41}},
      {"no clear code first", codes9({65, 66, 258, kEnd}), {0x41, 0x42, 0x41, 0x42}},
      {"clear then end", codes9({kClear, kEnd}), {}},
      {"clear after clear adds nothing", codes9({kClear, kClear, kClear, 65, kEnd}), {0x41}},
      {"clear in the middle", codes9({kClear, 65, 66, kClear, 67, 258, kEnd}), {0x41, 0x42, 0x43, 0x43, 0x43}},
      {"no end code: ends with the bytes", codes9({kClear, 65, 66, 258}), {0x41, 0x42, 0x41, 0x42}},
      {"empty strip", {}, {}},
      {"code beyond the next entry ends the strip", codes9({kClear, 65, 66, 300, 65, kEnd}), {0x41, 0x42}},
      {"first code not a literal", codes9({kClear, 258, 65, kEnd}), {}},
      {"first code the highest", codes9({kClear, 511, 65, kEnd}), {}},
  };
  for (const auto& c : cases) {
    twtest::MessageRecorder messages;
    EXPECT_EQ(decode(c.in), 0) << c.what;
    EXPECT_EQ(rig.output(), c.out) << c.what;
    EXPECT_TRUE(rig.guardIntact()) << c.what;
    EXPECT_TRUE(messages.messages().empty()) << c.what;
  }
}

// Width 9 for codes 0..253 after a clear, 10 up to 765, 11 up to 1789, 12
// after that; once entry 4095 exists further codes add nothing.
TEST_F(Lzw, CodeWidthsAndFullTable) {
  auto widthOf = [](int k) { return k <= 253 ? 9 : k <= 765 ? 10 : k <= 1789 ? 11 : 12; };
  auto literal = [](int k) { return static_cast<uint8_t>((k * 7 + 3) & 0xFF); };
  BitWriter w;
  Bytes expect;
  w.put(kClear, 9);
  const int n = 4500;
  for (int k = 0; k < n; ++k) {
    w.put(literal(k), widthOf(k));
    expect.push_back(literal(k));
  }
  // Entry 4095 was made by codes 3837 and 3838; later codes changed nothing.
  w.put(4095, 12);
  expect.push_back(literal(3837));
  expect.push_back(literal(3838));
  // A clear after 12-bit codes returns to 9 bits and entry 258.
  w.put(kClear, 12);
  for (uint32_t c : {65u, 66u, 258u, kEnd}) w.put(c, 9);
  for (uint8_t b : {0x41, 0x42, 0x41, 0x42}) expect.push_back(b);

  EXPECT_EQ(decode(w.bytes()), 0);
  EXPECT_EQ(rig.output(), expect);
}

TEST_F(Lzw, RoundTrips) {
  std::mt19937 gen(7);
  Bytes noisy(150000), runs(150000), steps(70000);
  for (auto& b : noisy) b = static_cast<uint8_t>(gen() & 0x0F);
  for (size_t i = 0; i < runs.size();) {
    size_t len = 1 + gen() % 300;
    uint8_t v = static_cast<uint8_t>(gen());
    for (size_t j = 0; j < len && i < runs.size(); ++j) runs[i++] = v;
  }
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<uint8_t>(i * 13 + i / 256);
  struct Case {
    const char* what;
    const Bytes& data;
    uint32_t clearAt;
  } cases[] = {
      {"small alphabet, clears", noisy, 4094},
      {"small alphabet, table left full", noisy, 0},
      {"long runs", runs, 4094},
      {"all byte values", steps, 4094},
  };
  for (const auto& c : cases) {
    Bytes enc = encode(c.data, c.clearAt);
    EXPECT_EQ(decode(enc, c.data.size() + 5), 0) << c.what;
    EXPECT_EQ(rig.output(), c.data) << c.what;
    EXPECT_TRUE(rig.guardIntact()) << c.what;
    // Through 5-byte chunks into a spill sink of 4096-byte blocks.
    rig.chunkedSource(enc, 5);
    rig.spillSink(4096);
    EXPECT_EQ(rig.decode(0), 0) << c.what;
    EXPECT_EQ(rig.output(), c.data) << c.what << " (chunked, spilled)";
  }
}

// The decoder as plainly as it can be written: every string rebuilt from
// the table, byte by byte, into a vector; the same rules for damaged data
// (a first code that is no literal, a code beyond the next entry, input
// that ends) and for a full table. The reference for the decoder's copies
// from where a string was last written and its eight-byte heads.
Bytes plain_decode(const Bytes& in) {
  struct Entry {
    uint32_t prefix;
    uint8_t last, first;
  };
  std::vector<Entry> table(4096);
  for (uint32_t i = 0; i < 256; ++i) table[i] = {i, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  size_t bit = 0;
  uint32_t width = 9, next = 258;
  auto code = [&]() -> int {
    if (bit + width > in.size() * 8) return -1;
    uint32_t c = 0;
    for (uint32_t k = 0; k < width; ++k, ++bit) c = c << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    return static_cast<int>(c);
  };
  Bytes out;
  auto emit = [&](uint32_t c) {
    Bytes s;
    for (; c > 257; c = table[c].prefix) s.push_back(table[c].last);
    s.push_back(static_cast<uint8_t>(c));
    out.insert(out.end(), s.rbegin(), s.rend());
  };
  for (;;) {
    width = 9, next = 258;
    int old = code();
    while (old == static_cast<int>(kClear)) old = code();
    if (old < 0 || old >= static_cast<int>(kEnd)) return out;
    emit(static_cast<uint32_t>(old));
    for (;;) {
      int c = code();
      if (c < 0 || c == static_cast<int>(kEnd) || c > static_cast<int>(next)) return out;
      if (c == static_cast<int>(kClear)) break;
      const uint8_t first = table[c == static_cast<int>(next) ? old : c].first;
      if (next < 4096) {
        table[next] = {static_cast<uint32_t>(old), first, table[old].first};
        if (++next + 1 == 1u << width && width < 12) ++width;
      }
      emit(static_cast<uint32_t>(c));
      old = c;
    }
  }
}

// Streams of every kind against the plain decoder: long runs and repeats
// (long strings, the string just added used at once), noise (short
// strings), clears and a full table, streams with bytes changed or cut
// short; into strip images of every size, cut short or not, and through
// spill sinks whose flushes leave the earlier output behind.
TEST_F(Lzw, AgainstThePlainDecoder) {
  std::mt19937 gen(16);
  auto data = [&](int kind, size_t n) {
    Bytes d(n);
    size_t i = 0;
    while (i < n) {
      size_t len = 1 + gen() % (kind == 0 ? 4 : kind == 1 ? 60 : 2000);
      Bytes piece(std::min(len, n - i));
      if (kind == 2 && i >= 3 && gen() % 2) {  // a stretch repeated from 3..300 bytes back
        size_t back = 3 + gen() % std::min<size_t>(i - 2, 298);
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = k < back ? d[i - back + k] : piece[k - back];
      } else {
        const uint8_t v = static_cast<uint8_t>(gen() % (kind == 0 ? 256 : 8));
        for (auto& b : piece) b = kind == 0 ? static_cast<uint8_t>(gen()) : v;
      }
      std::copy(piece.begin(), piece.end(), d.begin() + static_cast<long>(i));
      i += piece.size();
    }
    return d;
  };
  for (int round = 0; round < 60; ++round) {
    const int kind = round % 3;
    const Bytes original = data(kind, 1 + gen() % 60000);
    Bytes in = encode(original, round % 4 == 3 ? 0 : 4094);
    if (round % 5 == 4) {  // damaged: bytes changed, the end lost
      for (int k = 0; k < 3; ++k) in[gen() % in.size()] = static_cast<uint8_t>(gen());
      in.resize(in.size() - gen() % std::min<size_t>(in.size(), 40));
    }
    const Bytes want = plain_decode(in);
    if (round % 5 != 4) {
      ASSERT_EQ(want, original) << round;  // the reference itself
    }
    for (size_t capacity : {want.size() + 64, want.size(), want.size() / 2 + 1, static_cast<size_t>(5)}) {
      ASSERT_EQ(decode(in, capacity), 0) << round;
      ASSERT_EQ(rig.output(), Bytes(want.begin(), want.begin() + static_cast<long>(std::min(capacity, want.size()))))
          << "round " << round << " capacity " << capacity;
      ASSERT_TRUE(rig.guardIntact()) << round;
    }
    for (size_t block : {static_cast<size_t>(64), static_cast<size_t>(1000), static_cast<size_t>(20480)}) {
      rig.chunkedSource(in, 1 + gen() % 700);
      rig.spillSink(block);
      ASSERT_EQ(rig.decode(0), 0) << round;
      ASSERT_EQ(rig.output(), want) << "round " << round << " spill block " << block;
    }
  }
}

TEST_F(Lzw, OutputBeyondTheStripImageIsDropped) {
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  EXPECT_EQ(decode(encode(data, 4094), 1000), 0);
  EXPECT_EQ(rig.output(), Bytes(data.begin(), data.begin() + 1000));
  EXPECT_TRUE(rig.guardIntact());
}

TEST_F(Lzw, StreamWithoutEndStopsAtEndOfFile) {
  // With the chunked source the strip runs on to the end of the file.
  Bytes data(3000, 0x33);
  Bytes enc = encode(data, 4094);
  enc.resize(enc.size() - 2);  // the end code and the last code are lost
  rig.chunkedSource(enc, 7);
  rig.sink(4000);
  EXPECT_EQ(rig.decode(0), 0);
  EXPECT_LT(rig.output().size(), data.size());
  EXPECT_EQ(rig.consumed(), enc.size());
}

TEST_F(Lzw, DamagedStreamsStayInBounds) {
  // Random bytes, and good streams with bytes changed, into small sinks.
  std::mt19937 gen(3);
  twtest::MessageRecorder messages;  // some start like the old bit order
  Bytes good = encode(Bytes(4000, 0x41), 4094);
  for (int i = 0; i < 3000; ++i) {
    Bytes in;
    if (i % 2) {
      in.resize(1 + gen() % 3000);
      for (auto& b : in) b = static_cast<uint8_t>(gen());
    } else {
      in = good;
      for (int k = 0; k < 4; ++k) in[gen() % in.size()] = static_cast<uint8_t>(gen());
    }
    int16_t r = decode(in, gen() % 5000);
    EXPECT_TRUE(r == 0 || r == -1);
    ASSERT_TRUE(rig.guardIntact()) << i;
  }
}

TEST_F(Lzw, OldBitOrderIsRefused) {
  twtest::MessageRecorder messages;
  // The clear code written least significant bit first: 00 01.
  EXPECT_EQ(decode({0x00, 0x01, 0x82, 0x04}), -1);
  EXPECT_TRUE(rig.output().empty());
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0],
            twtest::sjis(" old-style LZWで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"));
  // A first byte 00 with an even byte after it is the ordinary code.
  messages.clear();
  EXPECT_EQ(decode(codes9({0, 65, kEnd})), 0);
  EXPECT_EQ(rig.output(), (Bytes{0x00, 0x41}));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(Lzw, TableIsAllocatedOnce) {
  void* t = rig.state();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rig.begin(twLzwCodec), 0);
  EXPECT_EQ(rig.state(), t);
}

TEST_F(Lzw, DebugTrace) {
  twDebug = 1;
  testing::internal::CaptureStdout();
  int16_t r = decode({0x80, 0x10, 0x60, 0x50, 0x10});
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  twDebug = 0;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out,
            "Enter LZW decompress routine\n"
            "Enter re-initializing table\n\tfrom entry 258 to 258\n"
            "get_code = 256 ( 0x100 )\n"
            "Clear Code is found\n"
            "get_code = 65 ( 0x41 )\n"
            "get_code = 258 ( 0x102 )\n"
            "Add: prefix_code=65, color_ix=65, for LzwString entry = 258\n"
            "get_code = 257 ( 0x101 )\n"
            "Exit LZW decompress routine\n");
}

}  // namespace
