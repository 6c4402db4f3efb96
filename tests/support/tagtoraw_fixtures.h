// Fixtures of the tagtoraw tests: TIFF images of every class the converter
// reads, together with the RGB rows they must come out as, a PackBits
// encoder, and the bytes the progress meter draws for an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff_builder.h"

namespace twtest {

// PackBits encoding of one run of bytes (runs of 3 or more become
// replicate runs, the rest literal runs of at most 128 bytes).
Bytes packbits(const Bytes& in);
// An LZW code stream of literal codes only (9-bit codes, a clear code
// before every 200 literals, the end code last).
Bytes lzwLiterals(const Bytes& in);

// How the fixture's strips are stored.
struct StripLayout {
  uint32_t rowsPerStrip = 0;  // 0: one strip holding the whole image
  bool packbits = false;
  bool bigEndian = false;
  bool lzw = false;  // LZW instead (packbits false)
};

// A test image: the TIFF file and the Q0 bytes it converts to.
struct ImageFixture {
  std::string className;  // the class name the converter prints
  uint16_t width = 0;
  uint16_t length = 0;
  Bytes tiff;
  Bytes rgb;  // width x length x 3 bytes
};

// Pixel data of a fixture before it is laid out in strips.
struct ImageData {
  uint16_t width = 0;
  uint16_t length = 0;
  std::vector<uint32_t> bits;  // BitsPerSample, one per sample
  uint16_t photometric = 1;
  // FillOrder 2 reverses the bits of every stored byte, compressed or not,
  // unless the image keeps an order of its own (Towns 16 colours).
  uint16_t fillOrder = 1;
  bool ownBitOrder = false;
  uint16_t predictor = 1;        // the Predictor tag when 2 (rows then hold the differences)
  size_t rowBytes = 0;
  Bytes rows;                    // rows as decoded, rowBytes each, before any bit reversal
  std::vector<uint32_t> colorMap;  // 3 x 2^bits 16-bit values, or empty
  std::vector<uint32_t> extraSamples;  // ExtraSamples values, or empty
  uint32_t maxSampleValue = 0;         // MaxSampleValue when non-zero
  bool towns256Layout = false;  // 75 dpi and the strip at offset 512
  Bytes rgb;
};

// Lays the data out as a TIFF file with the given strips.
Bytes buildFixtureTiff(const ImageData& d, const StripLayout& layout);

// The classes (pattern images of the given size).
ImageData bilevelImage(uint16_t w, uint16_t h, uint16_t photometric, uint16_t fillOrder);
ImageData greyImage(uint16_t w, uint16_t h, uint16_t bits, uint16_t photometric);
ImageData paletteImage(uint16_t w, uint16_t h, uint16_t bits);
// 8-bit RGB; extra = 0: three samples; 1: a fourth sample without an
// ExtraSamples tag; 2: a fourth sample declared unspecified (ExtraSamples 0);
// 3: unassociated alpha (ExtraSamples 2), fully opaque or fully clear.
ImageData rgbImage(uint16_t w, uint16_t h, int extra = 0);
// 4-bit RGB: three samples (12 bits a pixel), or four with unassociated
// alpha (ExtraSamples 2).
ImageData rgb4Image(uint16_t w, uint16_t h, bool alpha = false);
// 16-bit samples in the given byte order, differenced on 16-bit units when
// predicted (the LZW layout must then be used).
enum class Kind16 { grey, greyAlpha, rgb, rgba, cmyk };
ImageData sixteenBitImage(uint16_t w, uint16_t h, Kind16 kind, bool bigEndian, bool predicted = false);
ImageData towns16Image(uint16_t w, uint16_t h);
// Towns 256 colours; asGrey gives the RGB of the same file read as 8-bit grey.
ImageData towns256Image(uint16_t w, uint16_t h, bool asGrey = false);
ImageData towns32kImage(uint16_t w, uint16_t h, bool bigEndian);
ImageData cmykImage(uint16_t w, uint16_t h);

// What the progress meter writes on stderr for a conversion of `rows` rows
// that runs to its end.
std::string meterText(int32_t rows);

}  // namespace twtest
