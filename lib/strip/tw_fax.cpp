// CCITT one-dimensional decoders: modified Huffman (Compression 2, every
// row on a byte boundary) and Group 3 (Compression 3, every row after an
// EOL; its two-dimensional coding goes to tw_fax2d.cpp). Rows come out one
// bit per pixel, most significant bit first, a white run as 0 bits and a
// black run as 1 bits: PhotometricInterpretation gives them their colour,
// as it does to an uncompressed image.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "tw_codec.h"
#include "tw_console.h"
#include "tw_fax2d.h"
#include "tw_fax_codes.h"

namespace {

using namespace twfax;

// The decoder's state of one image, set at its first strip: the bit order
// (FillOrder 2 data are read least significant bit first), and for a
// two-dimensional Group 3 image its decoder.
struct FaxState {
  bool lsbFirst;
  bool twoDimensional;
  TW_FAX2D twoD;
};

enum RowResult { ROW_DONE, ROW_FAILED, ROW_NO_INPUT };

struct RowState {
  uint32_t x = 0;        // pixels decoded
  bool onlyEols = true;  // no code but EOLs seen in the row
};

// A make-up sum this large already overflows any row; it is held there so
// that a long run of make-up codes cannot wrap it round.
constexpr uint32_t kPendingCap = 1u << 30;

template <bool Debug, bool G3>
RowResult decode_row(FaxBits& in, uint8_t* row, uint32_t width, uint32_t rowNo, RowState& st) {
  uint32_t x = 0;
  uint32_t pending = 0;
  int colour = 0;
  while (x < width) {
    if (in.count < kLookupBits) in.fill();
    uint16_t ent = (*kFast[colour])[in.bits >> (64 - kLookupBits)];
    int len = ent & 15;
    uint32_t run = ent >> 4;
    if (len == 0 || len > in.count) {
      st.x = x;
      // Bits that begin no code: damaged data. Too few bits for a code: the
      // strip ended inside the row.
      return in.count >= kLookupBits ? ROW_FAILED : ROW_NO_INPUT;
    }
    uint32_t value = static_cast<uint32_t>(in.bits >> (64 - len));
    in.consume(len);
    if (Debug) {
      if (G3)
        tw_printf("(%ld,%ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(run));
      else
        tw_printf("(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(run));
    }
    if (run < 64) {
      uint32_t r = run + pending;
      if (r > width - x) {
        tw_report("(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x + r),
                  static_cast<long>(rowNo), colour, len, value, static_cast<int>(r));
        st.x = x;
        st.onlyEols = false;
        return ROW_FAILED;
      }
      if (colour) fill_run(row, x, r, 0xFF);
      x += r;
      pending = 0;
      colour ^= 1;
      st.onlyEols = false;
    } else {
      pending = pending + run > kPendingCap ? kPendingCap : pending + run;
      if (run != kEolRun) st.onlyEols = false;
    }
  }
  st.x = x;
  return ROW_DONE;
}

template <bool Debug, bool G3>
int16_t fax_decode(TW_STRIPJOB* job) {
  const auto* fax = static_cast<const FaxState*>(job->state);
  if (!fax) return -1;
  const uint32_t width = job->width;
  const uint32_t rowsPerStrip = job->rows;
  const uint32_t rowBytes = (width + 7) / 8;
  if (width == 0) return 0;  // rows of no pixels: nothing to write
  if (rowBytes > 8192) return -1;

  uint8_t row[8192];  // ceil(65535 / 8)
  FaxBits in(job->src, job->byteCount, fax->lsbFirst);
  uint32_t rowNo = 0;
  for (;;) {
    if (!G3) in.align();  // every MH row starts on a byte boundary
    if (in.untouched() == 0) return 0;
    if (G3) {
      // A strip whose first row has no EOL before it (fewer than eleven
      // zero bits, which no EOL is) starts with that row.
      in.fill();
      const bool noEol = rowNo == 0 && in.count > 0 && in.peek(11) != 0;
      if (!noEol && !find_eol(in)) return 0;  // no further row
    }
    std::memset(row, 0, rowBytes);
    RowState st;
    RowResult res = decode_row<Debug, G3>(in, row, width, rowNo, st);
    if (res != ROW_DONE) {
      // EOLs and then the end of the strip: the return-to-control sequence
      // after the last row.
      if (G3 && res == ROW_NO_INPUT && st.onlyEols && st.x == 0) return 0;
      tw_sink_write(job->sink, row, st.x >> 3);  // the whole bytes of the failed row
      return -1;
    }
    tw_sink_write(job->sink, row, rowBytes);
    if (++rowNo == rowsPerStrip) return 0;
  }
}

int32_t code_run(int colour, int length, uint32_t value) {
  if (colour < 0 || colour > 1 || length < 1 || length > kLookupBits || value >> length) return -1;
  const uint16_t ent = (*kFast[colour])[value << (kLookupBits - length)];
  return (ent & 15) == length ? static_cast<int32_t>(ent >> 4) : -1;
}

// The code table of one colour for the debug trace: per code length, the
// largest and the smallest code value (-1 and 255 when there is none) and
// the run length of every value (0 for no code).
void dump_table(int colour) {
  constexpr int kLengths = 16;
  for (int len = 0; len < kLengths; ++len) {
    int max = -1, min = 255;
    for (uint32_t v = 0; v < 256; ++v) {
      if (code_run(colour, len, v) < 0) continue;
      if (static_cast<int>(v) > max) max = static_cast<int>(v);
      if (static_cast<int>(v) < min) min = static_cast<int>(v);
    }
    tw_printf("BitLength %d : Max %d(%x) Min %d(%x)\n", len, max, static_cast<unsigned>(max), min,
              static_cast<unsigned>(min));
    tw_printf("  ");
    for (int i = 0; i < 16; ++i) tw_printf("%3X ", i);
    for (uint32_t i = 0; i < 256; ++i) {
      if (i % 16 == 0) tw_printf("\n %2X", i / 16);
      const int32_t run = code_run(colour, len, i);
      tw_printf("%3X ", run < 0 ? 0 : run);
    }
    tw_puts("\n");
  }
}

// The image's first fax strip: the bit order, and the decoder of a
// two-dimensional Group 3 image.
int16_t fax_begin(TW_STRIPJOB* job) {
  if (job->state) return 0;
  auto* fax = static_cast<FaxState*>(std::calloc(1, sizeof(FaxState)));
  if (!fax) return -1;
  job->state = fax;
  if (twDebug) {
    tw_puts("<<  White Huffman Table >>");
    dump_table(0);
    tw_puts("<<  Black Huffman Table >>");
    dump_table(1);
  }
  TIFFIMG* img = job->img;
  fax->lsbFirst = tw_fax_lsb_first(img);
  fax->twoDimensional = img && img->compression == TW_COMPRESSION_CCITT_G3 && (TwGetT4Options(img) & 0x1) != 0;
  tw_fax2d_init(&fax->twoD, 0, fax->lsbFirst ? 1 : 0);
  return 0;
}

void fax_release(void* state) {
  tw_fax2d_end(&static_cast<FaxState*>(state)->twoD);
  std::free(state);
}

// Group 3 strips of one- and two-dimensional coding; uncompressed mode is
// not read.
bool g3_supports(TIFFIMG* img) { return (TwGetT4Options(img) & 0x2) == 0; }

}  // namespace

int32_t tw_fax_code_run(int colour, int length, uint32_t value) { return code_run(colour, length, value); }

int16_t decode_mh(TW_STRIPJOB* job) {
  return twDebug ? fax_decode<true, false>(job) : fax_decode<false, false>(job);
}

int16_t decode_g3(TW_STRIPJOB* job) {
  auto* fax = static_cast<FaxState*>(job->state);
  if (fax && fax->twoDimensional)
    return tw_fax2d_decode_strip(&fax->twoD, job->src, job->sink, job->byteCount, job->width, job->rows);
  return twDebug ? fax_decode<true, true>(job) : fax_decode<false, true>(job);
}

const TW_CODEC twMhCodec = {nullptr, fax_begin, decode_mh, nullptr, fax_release};
const TW_CODEC twG3Codec = {g3_supports, fax_begin, decode_g3, nullptr, fax_release};
