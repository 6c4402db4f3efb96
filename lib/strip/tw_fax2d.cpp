// Two-dimensional fax decoding. A row is decoded into the positions of its
// changing elements (the pixels whose colour differs from the pixel before
// them, the row starting after an imaginary white pixel); those positions
// are the reference line of the next row and give the packed row. Modes of
// the two-dimensional code:
//   pass        0001      the run of the current colour goes on below b2
//   horizontal  001       two runs in the one-dimensional code
//   vertical    1, 011, 010, 000011, 000010, 0000011, 0000010
//                         the next change is at b1 + 0, +1, -1, +2, -2, +3, -3
// where b1 is the first change of the reference line right of a0 (the last
// change decoded) to the colour opposite a0's, and b2 the change after b1.
#include "tw_fax2d.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "tw_console.h"
#include "tw_fax_codes.h"

namespace {

using namespace twfax;

enum Mode : uint8_t { MODE_NONE, MODE_PASS, MODE_HORIZONTAL, MODE_VERTICAL, MODE_EXTENSION };

// Decoding by lookup: indexed by the next 7 bits (the longest mode code),
// an entry holds the mode, the vertical offset + 3 and the code length;
// MODE_NONE when the bits begin with seven zeros (an EOL, or damage).
struct ModeEntry {
  uint8_t mode;
  uint8_t offset;  // vertical offset + 3
  uint8_t length;
};
using ModeTable = std::array<ModeEntry, 128>;
constexpr ModeTable make_mode_table() {
  ModeTable t{};
  auto enter = [&t](uint32_t code, int length, Mode mode, int offset) {
    uint32_t span = 1u << (7 - length);
    for (uint32_t i = 0; i < span; ++i)
      t[(code << (7 - length)) + i] = {mode, static_cast<uint8_t>(offset + 3), static_cast<uint8_t>(length)};
  };
  enter(0b1, 1, MODE_VERTICAL, 0);
  enter(0b011, 3, MODE_VERTICAL, 1);
  enter(0b010, 3, MODE_VERTICAL, -1);
  enter(0b001, 3, MODE_HORIZONTAL, 0);
  enter(0b0001, 4, MODE_PASS, 0);
  enter(0b000011, 6, MODE_VERTICAL, 2);
  enter(0b000010, 6, MODE_VERTICAL, -2);
  enter(0b0000011, 7, MODE_VERTICAL, 3);
  enter(0b0000010, 7, MODE_VERTICAL, -3);
  enter(0b0000001, 7, MODE_EXTENSION, 0);
  return t;
}
constexpr ModeTable kModes = make_mode_table();

enum RowResult { ROW_DONE, ROW_FAILED, ROW_NO_INPUT, ROW_UNCOMPRESSED };

constexpr int32_t kRunDamaged = -1;
constexpr int32_t kRunNoInput = -2;
// A make-up sum this large already overflows any row; it is held there so
// that a long run of make-up codes cannot wrap it round.
constexpr uint32_t kRunCap = 1u << 30;

// One run of the colour in the one-dimensional code: make-up codes (an EOL
// counts as one of 2624) and a terminating code. The run length, or
// kRunDamaged for bits that begin no code, kRunNoInput when the strip
// ends inside the run.
int32_t read_run(FaxBits& in, int colour) {
  uint32_t total = 0;
  for (;;) {
    if (in.count < kLookupBits) in.fill();
    const uint16_t ent = (*kFast[colour])[in.bits >> (64 - kLookupBits)];
    const int len = ent & 15;
    if (len == 0 || len > in.count) return in.count >= kLookupBits ? kRunDamaged : kRunNoInput;
    in.consume(len);
    const uint32_t run = ent >> 4;
    if (run < 64) return static_cast<int32_t>(total + run);
    total = total + run > kRunCap ? kRunCap : total + run;
  }
}

// The changing elements of the line being decoded: strictly increasing
// positions below the width. A change at the position of the one before
// it undoes that one (a run of no pixels).
struct Changes {
  uint32_t* at;
  uint32_t n = 0;
  uint32_t width;
  void push(uint32_t x) {
    if (x >= width) return;
    if (n && at[n - 1] == x)
      --n;
    else
      at[n++] = x;
  }
  // The end marks that make every search of the next row stop at the width.
  void close() { at[n] = at[n + 1] = at[n + 2] = width; }
};

RowResult run_failure(int32_t r) { return r == kRunNoInput ? ROW_NO_INPUT : ROW_FAILED; }

RowResult row_1d(FaxBits& in, Changes& out) {
  const uint32_t width = out.width;
  uint32_t x = 0;
  int colour = 0;
  while (x < width) {
    const int32_t r = read_run(in, colour);
    if (r < 0) return run_failure(r);
    if (static_cast<uint32_t>(r) > width - x) return ROW_FAILED;
    x += static_cast<uint32_t>(r);
    out.push(x);
    colour ^= 1;
  }
  return ROW_DONE;
}

RowResult row_2d(FaxBits& in, const uint32_t* ref, Changes& out) {
  const int32_t width = static_cast<int32_t>(out.width);
  int32_t a0 = -1;  // the imaginary white pixel before the row
  int colour = 0;   // colour of the run at a0
  uint32_t i = 0;   // first change of the reference line right of a0
  while (a0 < width) {
    if (in.count < 7) in.fill();
    const ModeEntry m = kModes[in.peek(7)];
    if (m.mode == MODE_NONE || m.length > in.count) return in.count < 7 ? ROW_NO_INPUT : ROW_FAILED;
    in.consume(m.length);
    const int32_t start = a0 < 0 ? 0 : a0;
    if (m.mode == MODE_HORIZONTAL) {
      const int32_t r1 = read_run(in, colour);
      if (r1 < 0) return run_failure(r1);
      const int32_t r2 = read_run(in, colour ^ 1);
      if (r2 < 0) return run_failure(r2);
      if (r1 > width - start || r2 > width - start - r1) return ROW_FAILED;
      out.push(static_cast<uint32_t>(start + r1));
      out.push(static_cast<uint32_t>(start + r1 + r2));
      a0 = start + r1 + r2;
      continue;
    }
    if (m.mode == MODE_EXTENSION) {
      if (in.count < 3) in.fill();
      return in.count >= 3 && in.peek(3) == 0b111 ? ROW_UNCOMPRESSED : ROW_FAILED;
    }
    while (static_cast<int32_t>(ref[i]) <= a0) ++i;
    const uint32_t j = i + ((i ^ static_cast<uint32_t>(colour)) & 1);  // a change to the other colour
    if (m.mode == MODE_PASS) {
      a0 = static_cast<int32_t>(ref[j + 1]);
      continue;
    }
    const int32_t a1 = static_cast<int32_t>(ref[j]) + m.offset - 3;
    if (a1 < start || a1 > width) return ROW_FAILED;
    out.push(static_cast<uint32_t>(a1));
    a0 = a1;
    colour ^= 1;
  }
  return ROW_DONE;
}

// The packed row of the changes: 1 bits from each change to black up to
// the next change (or the end of the row).
void render(const Changes& c, uint8_t* row, uint32_t rowBytes) {
  std::memset(row, 0, rowBytes);
  for (uint32_t k = 0; k < c.n; k += 2) {
    const uint32_t x0 = c.at[k];
    const uint32_t x1 = k + 1 < c.n ? c.at[k + 1] : c.width;
    fill_run(row, x0, x1 - x0, 0xFF);
  }
}

// Ends the strip at damaged data. Uncompressed mode is a coding of its own
// that is not read: it is refused by name.
int16_t failed(RowResult r) {
  if (r == ROW_UNCOMPRESSED) tw_report(TW_E_COMPRESSION, "CCITT uncompressed mode");
  return -1;
}

// Buffers for rows of `width` pixels: changes lie below the width, one per
// pixel at most, and three end marks follow them.
bool fit(TW_FAX2D* st, uint32_t width) {
  if (st->ref && st->capacity >= width) return true;
  tw_fax2d_end(st);
  st->ref = static_cast<uint32_t*>(std::calloc(width + 3, sizeof(uint32_t)));
  st->cur = static_cast<uint32_t*>(std::calloc(width + 3, sizeof(uint32_t)));
  st->row = static_cast<uint8_t*>(std::calloc(width / 8 + 1, 1));
  if (!st->ref || !st->cur || !st->row) {
    tw_fax2d_end(st);
    return false;
  }
  st->capacity = width;
  return true;
}

// The codec of Group 4 (Group 3 two-dimensional strips go through the
// Group 3 codec, whose state holds a decoder of these).
int16_t g4_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  auto* st = static_cast<TW_FAX2D*>(std::calloc(1, sizeof(TW_FAX2D)));
  if (!st) return -1;
  tw_fax2d_init(st, 1, tw_fax_lsb_first(job->img) ? 1 : 0);
  job->state = st;
  return 0;
}

int16_t g4_decode(TW_STRIPJOB* job) {
  auto* st = static_cast<TW_FAX2D*>(job->state);
  if (!st) return -1;
  return tw_fax2d_decode_strip(st, job->src, job->sink, job->byteCount, job->width, job->rows);
}

void g4_release(void* state) {
  tw_fax2d_end(static_cast<TW_FAX2D*>(state));
  std::free(state);
}

}  // namespace

const TW_CODEC twG4Codec = {nullptr, g4_begin, g4_decode, nullptr, g4_release};

void tw_fax2d_init(TW_FAX2D* st, int16_t group4, int16_t lsbFirst) {
  *st = TW_FAX2D{};
  st->group4 = group4;
  st->lsbFirst = lsbFirst;
}

void tw_fax2d_end(TW_FAX2D* st) {
  std::free(st->ref);
  std::free(st->cur);
  std::free(st->row);
  st->ref = st->cur = nullptr;
  st->row = nullptr;
  st->capacity = 0;
}

int16_t tw_fax2d_decode_strip(TW_FAX2D* st, TW_SOURCE* src, TW_SINK* sink, uint32_t byteCount, uint32_t width,
                              uint32_t rows) {
  if (width == 0) return 0;  // rows of no pixels: nothing to write
  if (!fit(st, width)) return -1;
  const uint32_t rowBytes = (width + 7) / 8;
  FaxBits in(src, byteCount, st->lsbFirst != 0);
  // Every strip is coded on its own: the line above its first row is white.
  Changes ref{st->ref, 0, width};
  ref.close();
  Changes cur{st->cur, 0, width};
  for (uint32_t rowNo = 0; rowNo < rows; ++rowNo) {
    in.fill();
    bool oneD = false;
    if (st->group4) {
      // The strip's bits are used up, only zero padding is left, or the
      // end-of-block code (two EOLs) follows the last row.
      if (in.count == 0 || (in.remaining == 0 && in.bits == 0)) return 0;
      if (in.count >= 12 && in.peek(12) == 1) return 0;
    } else if (rowNo == 0 && in.count > 0 && in.peek(11) != 0) {
      // The first row of a strip without an EOL before it (fewer than
      // eleven zero bits): one-dimensional, without a tag bit.
      oneD = true;
    } else {
      // The EOL and the tag bit (1: one-dimensional row). More zero bits
      // than any row begins with are another EOL: the end-of-page sequence
      // or EOLs without rows between them.
      for (;;) {
        if (!find_eol(in)) return 0;
        if (in.count < 13) in.fill();
        if (in.count == 0) return 0;
        oneD = in.peek(1) != 0;
        in.consume(1);
        if (in.count < 11) in.fill();
        if (in.count == 0) return 0;
        if (in.peek(11) != 0) break;
      }
    }
    cur.n = 0;
    const RowResult r = oneD ? row_1d(in, cur) : row_2d(in, ref.at, cur);
    if (r != ROW_DONE) return failed(r);
    render(cur, st->row, rowBytes);
    if (!tw_sink_write(sink, st->row, rowBytes)) return 0;  // the strip image is full
    cur.close();
    std::swap(ref, cur);
  }
  return 0;
}
