// The row reader: the one place that walks an image's layout. It decodes
// the strips in order, takes their rows, converts them, and ends at
// ImageLength rows or at the first failure, which it names.
//
// Strips of the whole width are decoded one at a time (TwDecodeStrip,
// TwGetRow); tiles and separate sample planes a band at a time, a row of
// tiles or one strip of each plane (tw_band.cpp).
#include <cstring>

#include "colour/tw_colour.h"
#include "core/tw_core.h"
#include "strip/tw_strip.h"

namespace {

// Stops the reader: nothing more is handed out.
const uint8_t* stop(TW_ROWREADER* rows, int16_t status) {
  rows->status = status;
  return nullptr;
}

// A set-up that failed: what it had is released.
int16_t fail_begin(TW_ROWREADER* rows, int16_t status) {
  TwEndRows(rows);
  rows->status = status;
  return -1;
}

}  // namespace

int16_t TwBeginRows(TW_ROWREADER* rows, TIFFIMG* img, int16_t form) {
  std::memset(rows, 0, sizeof *rows);
  rows->img = img;
  rows->form = form;
  if (!img || !img->stripInfo) return fail_begin(rows, TW_ROWS_NO_LAYOUT);
  // The converter is chosen before the strips are laid out: the colour
  // tables it reads are built then.
  if (form == TW_ROWS_RGB) {
    rows->convert = select_row_converter(img);
    if (!rows->convert) return fail_begin(rows, TW_ROWS_NO_CONVERTER);
  }
  if (TwPrepareStrips(img) < 0) return fail_begin(rows, TW_ROWS_NO_LAYOUT);
  // The output row first: an image too wide for it sets up no spill file.
  if (form == TW_ROWS_RGB) {
    rows->out = TwAllocRgbRow(img);
    if (!rows->out) return fail_begin(rows, TW_ROWS_NO_MEMORY);
    if (tw_rows_are_rgb(img)) rows->convert = nullptr;
  }
  if (tw_reads_bands(img)) {
    if (tw_band_begin(img) < 0) return fail_begin(rows, TW_ROWS_NO_MEMORY);
  } else {
    rows->image = TwAllocStripImage(img);  // null: rows go through the spill file
  }
  return 0;
}

const uint8_t* TwNextRow(TW_ROWREADER* rows) {
  if (rows->status != TW_ROWS_READING || !rows->img) return nullptr;
  TIFFIMG* img = rows->img;
  if (rows->row >= img->imageLength) return stop(rows, TW_ROWS_DONE);
  const bool bands = tw_reads_bands(img);
  const uint32_t units = bands ? img->stripInfo->state->bands.down : img->stripsPerImage;
  for (;;) {
    if (!rows->stripReady) {
      if (rows->strip >= units) return stop(rows, TW_ROWS_CUT_SHORT);
      if (bands ? tw_band_decode(img, rows->strip) < 0
                : TwDecodeStrip(img, static_cast<uint16_t>(rows->strip), rows->image) < 0) {
        if (bands) rows->strip = img->stripInfo->state->bands.failedBlock;
        return stop(rows, TW_ROWS_BAD_STRIP);
      }
      rows->stripReady = 1;
    }
    if (rows->rowInStrip < img->rowsPerStrip) break;
    ++rows->strip;
    rows->stripReady = 0;
    rows->rowInStrip = 0;
  }
  const uint8_t* stored = bands ? tw_band_row(img, rows->rowInStrip)
                                : TwGetRow(img, static_cast<uint16_t>(rows->rowInStrip), rows->image);
  if (!stored) return stop(rows, TW_ROWS_BAD_ROW);
  ++rows->rowInStrip;
  ++rows->row;
  if (rows->form != TW_ROWS_RGB || !rows->convert) return stored;
  rows->convert(img, stored, rows->out);
  return rows->out;
}

void TwEndRows(TW_ROWREADER* rows) {
  if (rows->img) {
    TwFreeStripImage(rows->img, rows->image);
    tw_band_end(rows->img->stripInfo);
  }
  TwFreeRgbRow(rows->out);
  rows->image = nullptr;
  rows->out = nullptr;
  rows->img = nullptr;
  if (rows->status == TW_ROWS_READING) rows->status = TW_ROWS_DONE;
}
