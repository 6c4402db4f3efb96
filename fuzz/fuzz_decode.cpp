// Open, class detection and the decoding of every strip into RGB rows, the
// road a file takes through tagtoraw.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_tiff.h"
#include "tagwork.h"
#include "tw_private.h"

namespace {

void decode_all(TIFFIMG* img) {
  TW_ROWCONV converter = select_row_converter(img);
  if (!converter) return;
  if (TwPrepareStrips(img) < 0) return;
  uint8_t* image = TwAllocStripImage(img);
  uint8_t* rgb = TwAllocRgbRow(img);
  if (!rgb) {
    TwFreeStripImage(img, image);
    return;
  }
  const uint32_t length = img->imageLength;
  const size_t width = img->imageWidth;
  uint32_t done = 0;
  // A picture of many megapixels can be declared in a few bytes and then
  // legitimately take long to convert; past this many pixels the run stops
  // like a reader that has seen enough.
  constexpr uint64_t kPixelBudget = uint64_t{1} << 22;
  const uint32_t rowBudget = width ? static_cast<uint32_t>(std::min<uint64_t>(length, kPixelBudget / width + 1)) : length;
  volatile uint8_t sink = 0;
  bool failed = false;
  for (uint32_t s = 0; s < img->stripsPerImage && !failed && done < rowBudget; ++s) {
    if (TwDecodeStrip(img, static_cast<uint16_t>(s), image) < 0) break;
    for (uint32_t k = 0; k < img->rowsPerStrip; ++k) {
      const uint8_t* row = TwGetRow(img, static_cast<uint16_t>(k), image);
      if (!row) {
        failed = true;
        break;
      }
      converter(img, row, rgb);
      // Touch both ends of the output row: the converter must have filled
      // width * 3 bytes inside it.
      if (width) sink = static_cast<uint8_t>(sink + rgb[0] + rgb[width * 3 - 1]);
      if (++done == rowBudget) break;
    }
  }
  (void)sink;
  TwFreeStripImage(img, image);
  TwFreeRgbRow(rgb);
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
