// Image class detection: reads the first directory, completes the layout
// fields of the handle and decides the class code; and the names of the
// compressions and classes.
#include "tw_core.h"
#include "strip/tw_codec.h"

namespace {

constexpr const char* kClassNames[16] = {
    "UnKnown",
    "Class B",
    "Class G 2 BitsSample",
    "Class G 4 BitsSample",
    "Class G 8 BitsSample",
    "Class R",
    "Class P 1 BitsSample",
    "Class P 2 BitsSample",
    "Class P 4 BitsSample",
    "Class P 8 BitsSample",
    "Class Towns  16 Color",
    "Class Towns 256 Color",
    "Class Towns 32K Color",
    "Class S",
    "Class Y",
    "Class R CIELAB.",
};

constexpr const char* kCompressionNames[9] = {
    "UnKnown", "Un", "CCITT 1D", "Group 3 Fax", "Group 4 Fax", "LZW", "JPEG", "CCITT 1D/Word", "PackBits",
};

// Colour samples a photometric interpretation needs. Interpretations
// beyond 8 are taken as needing every sample (no extra samples).
uint16_t expected_samples(uint16_t photometric, uint16_t samples) {
  constexpr uint16_t table[9] = {1, 1, 3, 1, 1, 3, 3, 3, 3};
  return photometric < 9 ? table[photometric] : samples;
}

// In strict mode every refusal is reported; the lenient mode leaves the
// report to the caller.
int16_t refuse(int16_t mode) {
  if (mode != 0) tw_report(TW_E_UNSUPPORTED);
  return -1;
}

// Whether the samples are unsigned integers (SampleFormat 1, the default);
// signed and floating-point samples cannot be narrowed by their high byte.
bool unsigned_samples(TIFFIMG* img) {
  if (!TwFindTag(img, TW_TAG_SAMPLE_FORMAT)) return true;
  TAGIMG* t = TwLoadTag(img, TW_TAG_SAMPLE_FORMAT);
  if (!t) return false;
  bool all = t->values != nullptr;
  for (uint16_t i = 0; all && i < t->count; ++i) all = t->values[i] == 1;
  TwFreeTag(t);
  return all;
}

// Towns 256 colours: 8 bits, one sample, 75 x 75, BlackIsZero, marked as
// a subfile, one strip at offset 512. Anything else is 8-bit grey.
int16_t towns256_test(TIFFIMG* img) {
  if (img->lowNibbleFirst == 0) return TW_CLASS_G8;
  int16_t candidate = TW_CLASS_G8;
  if (tw_reads_file(img)) {
    // Without both resolutions the image simply is not a Towns one.
    if (TwGetResolution(img) == -1) return TW_CLASS_G8;
  }
  if (img->xResolution == 75.0 && img->yResolution == 75.0 && img->photometric == 1) {
    if (TAGENTRY* e = TwFindTag(img, TW_TAG_SUBFILE_TYPE); e && tw_value_half(e, 0) != 0) candidate = TW_CLASS_TOWNS256;
    if (TAGENTRY* e = TwFindTag(img, TW_TAG_NEW_SUBFILE_TYPE); e && tw_value_half(e, 0) == 0) candidate = TW_CLASS_TOWNS256;
    if (TwFindTag(img, TW_TAG_STRIP_OFFSETS) || img->stripOffset != 512) candidate = TW_CLASS_G8;
  }
  return candidate;
}

// The value of a tag of one SHORT or LONG value, 0 when it has no such value.
uint32_t single_number(TIFFIMG* img, uint16_t tag) {
  const TAGENTRY* e = TwFindTag(img, tag);
  if (!e || e->count != 1 || !e->inlineFlag) return 0;
  if (e->type == TW_TYPE_SHORT) return tw_value_half(e, 0);
  return e->type == TW_TYPE_LONG ? e->value : 0;
}

// Strips: RowsPerStrip when the file has none, the number of strips (every
// sample plane's) and whether the image is one strip read straight from
// the file.
int16_t strip_layout(TIFFIMG* img, int16_t mode) {
  STRIPINFO* si = img->stripInfo;
  const uint32_t planes = tw_planes_of(img);
  if (img->rowsPerStrip == 0) {
    img->rowsPerStrip = img->imageLength;
    if (planes == 1) {
      if (TAGENTRY* e = TwFindTag(img, TW_TAG_STRIP_OFFSETS); e && e->count != 0) {
        img->rowsPerStrip /= e->count;
        // More strips than rows: each strip still holds a row.
        if (img->rowsPerStrip == 0 && img->imageLength != 0) img->rowsPerStrip = 1;
      }
    }
  }

  img->stripsPerImage = 1;
  si->singleStrip = 1;
  if (img->imageLength == img->rowsPerStrip) {
    if (planes > 1) {
      img->stripsPerImage = planes;
      si->singleStrip = 0;
    }
  } else if (img->imageLength > img->rowsPerStrip) {
    if (!TwFindTag(img, TW_TAG_STRIP_OFFSETS)) {
      img->stripsPerImage = 1;
      img->rowsPerStrip = img->imageLength;
    } else if (img->rowsPerStrip != 0) {
      const uint64_t strips = (static_cast<uint64_t>(img->imageLength) + img->rowsPerStrip - 1) / img->rowsPerStrip;
      // at most 65535 strips a plane; planes of more than 65535 samples are not read
      if (strips * planes > UINT32_MAX) return refuse(mode);
      img->stripsPerImage = static_cast<uint32_t>(strips * planes);
    }
    if (img->stripsPerImage > 1) si->singleStrip = 0;
  }
  return 0;
}

// Tiles: the rows of one row of tiles stand for RowsPerStrip, and the tiles
// of the image (every sample plane's) for its strips. Tiles without a size
// cannot be laid out.
int16_t tile_layout(TIFFIMG* img, int16_t mode) {
  const uint32_t w = img->tileWidth, l = img->tileLength;
  if (w == 0 || l == 0) {
    if (mode != 0) return refuse(mode);
    img->tileWidth = img->tileLength = 0;
    return strip_layout(img, mode);
  }
  const uint64_t across = (static_cast<uint64_t>(img->imageWidth) + w - 1) / w;
  const uint64_t down = (static_cast<uint64_t>(img->imageLength) + l - 1) / l;
  const uint64_t tiles = across * down * tw_planes_of(img);
  if (tiles > UINT32_MAX) return refuse(mode);
  img->rowsPerStrip = l;
  img->stripsPerImage = static_cast<uint32_t>(tiles);
  img->stripInfo->singleStrip = 0;
  return 0;
}

int16_t detect(TIFFIMG* img, int16_t mode) {
  STRIPINFO* si = img->stripInfo;

  // Tiles, listed as TIFF 6.0 lists them or (in old files) under the strip
  // tags.
  const bool tiled = TwFindTag(img, TW_TAG_TILE_WIDTH) || TwFindTag(img, TW_TAG_TILE_LENGTH);
  img->tileWidth = tiled ? single_number(img, TW_TAG_TILE_WIDTH) : 0;
  img->tileLength = tiled ? single_number(img, TW_TAG_TILE_LENGTH) : 0;
  img->tilePredictor = 0;

  // A width or length beyond 16 bits stays listed by the directory reader:
  // such an image is refused in every mode rather than read at a size cut
  // short.
  if (tw_reads_file(img) && (TwFindTag(img, TW_TAG_IMAGE_WIDTH) || TwFindTag(img, TW_TAG_IMAGE_LENGTH)))
    return refuse(mode);

  if (mode != 0) {
    // The compressions the codec table decodes, in the variants their
    // codecs support.
    const TW_CODEC* codec = tw_find_codec(img->compression);
    if (!codec || (codec->supports && !codec->supports(img))) {
      tw_report(TW_E_COMPRESSION, TwCompressionName(img));
      return -1;
    }
    // A file read without strips or tiles (damaged) has nothing to
    // decode; a file being created has no directory yet.
    if (tw_reads_file(img) && !TwFindTag(img, TW_TAG_STRIP_OFFSETS) && !TwFindTag(img, TW_TAG_TILE_OFFSETS) &&
        img->stripOffset == 0) {
      tw_report(TW_E_UNSUPPORTED);
      return -1;
    }
    // An image without pixels (width or length 0) has nothing to decode
    // either: converting it would only give an empty raw file whose side
    // file no reader accepts.
    if (tw_reads_file(img) && (img->imageWidth == 0 || img->imageLength == 0)) {
      tw_report(TW_E_UNSUPPORTED);
      return -1;
    }
  }

  if (img->samplesPerPixel == 0) {
    if (!TwFindTag(img, TW_TAG_SAMPLES_PER_PIXEL)) img->samplesPerPixel = 1;
    if (TAGENTRY* e = TwFindTag(img, TW_TAG_BITS_PER_SAMPLE)) img->samplesPerPixel = static_cast<uint16_t>(e->count);
  }
  uint16_t samples = img->samplesPerPixel;

  if (img->bitsPerSample == 0) {
    uint16_t bits = 1;
    if (TAGIMG* t = TwLoadTag(img, TW_TAG_BITS_PER_SAMPLE)) {
      if (t->count > 0 && t->values) bits = static_cast<uint16_t>(t->values[0]);
      else if (t->count > 0 && t->bytes) bits = t->bytes[0];
      TwFreeTag(t);
    } else if (mode != 0 && TwFindTag(img, TW_TAG_BITS_PER_SAMPLE)) {
      // A sample size that is listed but cannot be read is not the
      // default's: the rows would be read as 1-bit pixels.
      return refuse(mode);
    }
    img->bitsPerSample = bits;
  }

  // A file without PhotometricInterpretation is malformed; its writer
  // meant white for 0 in a bilevel image and black for 0 in a deeper one.
  if (tw_reads_file(img) && !img->hasPhotometric) img->photometric = img->bitsPerSample == 1 ? 0 : 1;

  if ((tiled ? tile_layout(img, mode) : strip_layout(img, mode)) < 0) return -1;

  // Horizontal differencing is undone after LZW and after Deflate.
  const bool differenced = img->compression == TW_COMPRESSION_LZW || img->compression == TW_COMPRESSION_DEFLATE ||
                           img->compression == TW_COMPRESSION_DEFLATE_OLD;
  img->lzwPredictor = (differenced && TwGetPredictor(img) == 2) ? 1 : 0;
  // Any other differencing (the floating-point predictor, 3) cannot be
  // undone here: converting the rows as stored would give a wrong picture.
  if (mode != 0 && differenced) {
    TAGENTRY* p = TwFindTag(img, TW_TAG_PREDICTOR);
    if (p && tw_value_half(p, 0) != 1 && tw_value_half(p, 0) != 2) return refuse(mode);
  }

  if (mode != 0 && !tw_layout_is_readable(img)) return refuse(mode);

  if (mode != 0 && si->singleStrip == 1 && (img->compression > TW_COMPRESSION_NONE || img->photometric == 14)) si->singleStrip = 0;

  if (img->photometric == 1 && img->bitsPerSample == 16 && img->maxSampleValue == 0x7FFF)
    return TW_CLASS_TOWNS32K;

  if (TAGENTRY* e = TwFindTag(img, TW_TAG_EXTRA_SAMPLES)) {
    si->extraSamples = static_cast<uint16_t>(e->count);
  } else {
    si->extraSamples = static_cast<uint16_t>(samples - expected_samples(img->photometric, samples));
  }
  samples = static_cast<uint16_t>(samples - si->extraSamples);

  const bool colorMap = TwFindTag(img, TW_TAG_COLOR_MAP) != nullptr;
  img->hasColorMap = colorMap ? 1 : 0;

  // JPEG strips hold 8-bit samples only.
  if (mode != 0 && img->compression == TW_COMPRESSION_JPEG && img->bitsPerSample != 8) return refuse(mode);

  // Samples below 8 bits are read one per pixel (4-bit RGB aside): a pixel
  // of several of them (grey with alpha, say) cannot be shown.
  if (mode != 0 && img->bitsPerSample < 8 && img->samplesPerPixel > 1 &&
      !(img->bitsPerSample == 4 && img->photometric == 2))
    return refuse(mode);

  // An RGB pixel needs its three colours: rows of fewer samples would be
  // read three bytes a pixel, into a picture of stripes.
  if (mode != 0 && img->photometric == 2 && img->samplesPerPixel < 3) return refuse(mode);

  switch (img->bitsPerSample) {
    case 1:
      if (mode != 0 && img->lzwPredictor) return refuse(mode);
      if (img->photometric == 0 || img->photometric == 1) return TW_CLASS_B;
      if (img->photometric == 3) return TW_CLASS_P1;
      if (mode == 0) return TW_CLASS_R;
      return refuse(mode);
    case 2:
      if (mode != 0 && img->lzwPredictor) return refuse(mode);
      if (img->photometric == 2) break;  // RGB: judged below
      return img->photometric == 3 ? TW_CLASS_P2 : TW_CLASS_G2;
    case 4:
      if (colorMap && img->photometric == 3) {
        img->hasColorMap = 1;
        return TW_CLASS_P4;
      }
      if (samples == 1) {
        img->lowNibbleFirst = img->fillOrder == 2 ? 1 : 0;
        return (img->fillOrder == 2 && img->photometric == 1) ? TW_CLASS_TOWNS16 : TW_CLASS_G4;
      }
      break;
    case 8:
      if (colorMap && img->photometric == 3) {
        img->hasColorMap = 1;
        return TW_CLASS_P8;
      }
      if (img->photometric == 5 && img->samplesPerPixel >= 3) return TW_CLASS_S;
      // JPEG decodes YCbCr into RGB rows.
      if (img->photometric == 6 && img->samplesPerPixel == 3) return mode != 0 && img->compression == TW_COMPRESSION_JPEG ? TW_CLASS_R : TW_CLASS_Y;
      if (samples == 1) return towns256_test(img);
      break;
    case 16:
      // Read as the 8-bit image by the high byte of each sample, so of the
      // 8-bit image's class; palette indices cannot be narrowed so.
      if (img->photometric == 3) return refuse(mode);
      if (mode != 0 && !unsigned_samples(img)) return refuse(mode);
      if (img->photometric == 5 && img->samplesPerPixel >= 3) return TW_CLASS_S;
      if ((img->photometric == 0 || img->photometric == 1) && samples == 1) return TW_CLASS_G8;
      break;
    default:
      break;
  }

  if (img->photometric == 2) {
    if (mode != 0) {
      if (img->bitsPerSample != 4 && img->bitsPerSample != 8 && img->bitsPerSample != 16) return refuse(mode);
      // Differencing is defined on whole bytes; packed 4-bit samples
      // cannot carry it. A 4-bit pixel is red, green, blue and an alpha.
      if (img->bitsPerSample == 4 && (img->lzwPredictor == 1 || img->samplesPerPixel < 3 || img->samplesPerPixel > 4))
        return refuse(mode);
    }
    return TW_CLASS_R;
  }
  if (img->photometric == 8) return TW_CLASS_LAB;
  return refuse(mode);
}

}  // namespace

// The samples of separate planes are put side by side, which needs whole
// bytes; JPEG strips hold whole pixels.
bool tw_layout_is_readable(const TIFFIMG* img) {
  const uint32_t planes = tw_planes_of(img);
  const bool wholeBytes = img->bitsPerSample == 8 || img->bitsPerSample == 16;
  if (planes > 1 && (!wholeBytes || img->compression == TW_COMPRESSION_JPEG)) return false;
  if (img->tileWidth == 0) return true;
  const uint64_t pixelBits = static_cast<uint64_t>(img->bitsPerSample) * (planes > 1 ? 1 : img->samplesPerPixel);
  if ((pixelBits * img->tileWidth) % 8 != 0) return false;
  return !(img->lzwPredictor || img->tilePredictor) || wholeBytes;
}

int16_t TwGetClass(TIFFIMG* img, int16_t mode) {
  if (!img || !img->stripInfo) return -1;
  if (tw_reads_file(img)) {
    if (TwReadIfd(img, 1) == -1) return -1;
  }
  int16_t c = detect(img, mode);
  if (c == -1) return -1;
  // Each tile's rows are differenced on their own: the tile reader undoes
  // it, and the rows reach the converters whole.
  if (img->tileWidth && img->lzwPredictor) {
    img->lzwPredictor = 0;
    img->tilePredictor = 1;
  }
  img->tiffClass = c;
  return c;
}

const char* TwCompressionName(TIFFIMG* img) {
  const uint16_t c = img ? img->compression : 0;
  switch (c) {
    case TW_COMPRESSION_JPEG:
      return "JPEG";
    case TW_COMPRESSION_DEFLATE:
    case TW_COMPRESSION_DEFLATE_OLD:
      return "Deflate";
    case TW_COMPRESSION_CCITT_MH_WORD:
      return kCompressionNames[7];
    case TW_COMPRESSION_PACKBITS:
      return kCompressionNames[8];
    case 34712:
      return "JPEG 2000";
    case 34925:
      return "LZMA";
    case 50000:
      return "ZSTD";
    case 50001:
      return "WebP";
    default:
      break;
  }
  // A code of no compression named here (SGILog, JBIG and the like) is not
  // mistaken for one that is.
  return c <= TW_COMPRESSION_OJPEG ? kCompressionNames[c] : kCompressionNames[0];
}

const char* TwClassName(int16_t code) {
  if (code < 0 || code > 15) return kClassNames[0];
  return kClassNames[code];
}
