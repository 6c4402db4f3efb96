// The core layer's shared pieces: the library-wide switches and counters
// (the state of one image lives on its handle, not here) and the block
// reader of numbers that the directory and strip readers share.
#pragma once

#include <cstdint>

#include "tw_image.h"
#include "tw_platform.h"

// ---- library-wide state (tw_state.cpp) ----
// twIoError, which programs test, is declared in tagwork.h.
extern int16_t twTraceFlag;     // strip listing switch (TwSetTrace)
extern int16_t twConvertBits;   // conversion option bits (TwConvertOptions)
extern int16_t twTagImgCount;   // TAGIMG handed out and not released
extern int16_t twStripChunked;  // the image prepared last reads its strips in chunks
extern int16_t twDebug;         // decoder and strip debug traces; 0 and never set
extern int16_t twSpillFailed;   // a spill set-up has failed; never cleared

// Resets the state above at open (everything but twSpillFailed and the
// printer).
void tw_reset_library_state();

// Whether the processor has AVX2, for the row loops written for it (found
// out once; false on other processors, where the plain loops run).
bool tw_wide_vectors();

// ---- layouts (tw_class.cpp) ----
// Sample planes stored one after the other (PlanarConfiguration 2 with
// several samples), or 1 when the samples of a pixel are stored together.
inline uint32_t tw_planes_of(const TIFFIMG* img) {
  return img->planarConfig == 2 && img->samplesPerPixel > 1 ? img->samplesPerPixel : 1;
}
// Whether the tile and plane readers can take the image's layout: the
// samples of separate planes are whole bytes (8 or 16 bits) and not JPEG;
// a tile starts on a byte in every row; tiles are differenced on samples
// of 8 or 16 bits. Strict class detection refuses the rest, and the band
// layout refuses it in every mode.
bool tw_layout_is_readable(const TIFFIMG* img);

// Positions the descriptor of a file being created at `pos`: true when it
// is there, or when the output is a device that ignores positions (the null
// device of a dry run); false when the seek failed (a pipe).
bool tw_seek_output(TIFFIMG* img, int64_t pos);

// Reads `count` numbers of `width` bytes (2 or 4) in the file's byte order
// from the file's current position, a block at a time, and hands each to
// store(i, value). False when the file ends first.
template <class Store>
bool tw_read_numbers(TIFFIMG* img, uint32_t count, uint32_t width, Store store) {
  uint8_t buf[4096];
  const uint32_t perBlock = sizeof buf / width;
  for (uint32_t done = 0; done < count;) {
    const uint32_t k = count - done < perBlock ? count - done : perBlock;
    const long want = static_cast<long>(k * width);
    if (pf_read(img->fd, buf, static_cast<size_t>(want)) != want) return false;
    for (uint32_t i = 0; i < k; ++i) {
      const uint8_t* p = buf + i * width;
      store(done + i, width == 2 ? TwGet16(p, img->byteOrder) : TwGet32(p, img->byteOrder));
    }
    done += k;
  }
  return true;
}
