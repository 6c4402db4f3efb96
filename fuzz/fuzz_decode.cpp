// Open, class detection and the decoding of every strip into RGB rows, the
// road a file takes through tagtoraw.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_tiff.h"
#include "tagwork.h"
#include "tw_image.h"

namespace {

// A picture of many megapixels can be declared in a few bytes and then
// legitimately take long to convert; past this many pixels the run stops
// like a reader that has seen enough.
constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

void decode_all(TIFFIMG* img) {
  // Tiles and separate planes are decoded a band at a time, the whole band
  // before its first row, and every tile may be the same few bytes: a band
  // of more pixels than the budget is not read at all.
  const bool bands = img->tileWidth != 0 || (img->planarConfig == 2 && img->samplesPerPixel > 1);
  if (bands && static_cast<uint64_t>(img->rowsPerStrip) * img->imageWidth > kPixelBudget) return;
  TW_ROWREADER rows;
  if (TwBeginRows(&rows, img, TW_ROWS_RGB) == 0) {
    const size_t width = img->imageWidth;
    const uint64_t rowBudget = width ? kPixelBudget / width + 1 : img->imageLength;
    volatile uint8_t sink = 0;
    while (rows.row < rowBudget) {
      const uint8_t* rgb = TwNextRow(&rows);
      if (!rgb) break;
      // Touch both ends of the output row: the converter must have filled
      // width * 3 bytes inside it.
      if (width) sink = static_cast<uint8_t>(sink + rgb[0] + rgb[width * 3 - 1]);
    }
    (void)sink;
  }
  TwEndRows(&rows);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::init_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readings of four-bit Towns images, strict (the converter) and lax
  // (the report) class detection.
  fuzzenv::with_tiff(data, size, [](const char* path) {
    for (int pass = 0; pass < 2; ++pass) {
      TIFFIMG* img = TwOpen(path, TW_MODE_READ);
      if (!img) break;
      img->lowNibbleFirst = static_cast<int16_t>(pass == 0);
      if (TwGetClass(img, pass == 0 ? 1 : 0) >= 0) decode_all(img);
      TwClose(img);
    }
  });
  return 0;
}
