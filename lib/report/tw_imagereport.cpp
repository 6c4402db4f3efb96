// The property report: a labelled description of a TIFF file on standard
// output (size, byte order, compression, class, sample layout, value range,
// resolution, compression options, the text tags, the strip positions).
#include <cstdint>

#include "tw_console.h"
#include "core/tw_core.h"

namespace {

// 2^bits as a 32-bit number (0 once the bits leave no room).
uint32_t levels_of(uint32_t bits) { return bits < 32 ? (1u << bits) : 0u; }

// One optional line of the report: the tag to look up and the complete format it is printed with.
struct TextTag {
  uint16_t tag;
  // Must hold exactly one %s, because the tag's text is the only argument passed with it.
  const char* format;  // label and "%s\n"
};

// The lines come out in the order of this table, so a further text tag needs only a row here.
constexpr TextTag kTextTags[] = {
    {TW_TAG_DOCUMENT_NAME, "ﾄﾞｷｭﾒﾝﾄ名称: %s\n"},
    {TW_TAG_IMAGE_DESCRIPTION, "       ｺﾒﾝﾄ: %s\n"},
    {TW_TAG_MAKE, "ｽｷｬﾅﾒｰｶｰ   : %s\n"},
    {TW_TAG_MODEL, "    形式   : %s\n"},
    {TW_TAG_SOFTWARE, "ｿﾌﾄｳｪｱ名称 : %s\n"},
    {TW_TAG_DATE_TIME, "作成日時   : %s\n"},
    {TW_TAG_ARTIST, "ﾌｧｲﾙ作成者 : %s\n"},
    {TW_TAG_HOST_COMPUTER, "作成機種   : %s\n"},
    {TW_TAG_LIBRARY_BANNER, "ﾌｧｲﾙ作成   : %s\n"},
};

const char* unit_name(uint16_t unit) {
  switch (unit) {
    case 1: return "Screen Resolution";
    case 2: return "DotPerInch";
    case 3: return "DotPerCentimeter";
    // With any other unit the resolution is still printed, just with no unit name after it.
    default: return "";
  }
}

// The i-th value of a loaded tag, or `fallback` when it has none.
uint32_t value_or(const TAGIMG* t, uint32_t i, uint32_t fallback) {
  // Covers a tag that was not loaded, one without values and one with fewer values than there are
  // samples, so callers can pass a null tag.
  if (!t || !t->values || i >= t->count) return fallback;
  return t->values[i];
}

// Prints the part of the report shown from level 1 up. It expects a handle whose class has already
// been detected, and leaves closing it to the caller.
void print_detail_block(TIFFIMG* img) {
  tw_printf("存在TAG数  : %d\n", img->entryCount);
  // The value is part of the format: only formats are put in the console's encoding.
  tw_printf(img->planarConfig == 2 ? "ｲﾒｰｼﾞ構成  : 面順次\n" : "ｲﾒｰｼﾞ構成  : 点順次\n");
  tw_printf("ﾋﾞｯﾄ充填   : %s\n", img->fillOrder == 2 ? "LSB->MSB" : "MSB->LSB");
  // A nonzero tileWidth marks a tiled image; stripsPerImage is the block count in both layouts.
  if (img->tileWidth)
    tw_printf("ﾌｧｲﾙﾌﾞﾛｯｸ  : %5u Tile  /Image (1 Tile   = %5lu x %5lu Pixels)\n", static_cast<unsigned>(img->stripsPerImage),
              static_cast<unsigned long>(img->tileWidth), static_cast<unsigned long>(img->tileLength));
  else
    tw_printf("ﾌｧｲﾙﾌﾞﾛｯｸ  : %5u Strip /Image (1 Strip  = %5lu Rows)\n", static_cast<unsigned>(img->stripsPerImage),
              static_cast<unsigned long>(img->rowsPerStrip));
  tw_printf("ﾋﾟｸｾﾙ構成  : ");
  tw_printf("%5d Sample/Pixel (1 Sample = %5d Bits)\n", img->samplesPerPixel, img->bitsPerSample);

  // 8 bits give 256 levels; 32 bits or more give 0.
  const uint32_t levels = levels_of(img->bitsPerSample);
  // Both limits at 0 count as "no range given", and the ranges are then listed sample by sample.
  if (img->minSampleValue != 0 || img->maxSampleValue != 0) {
    tw_printf("色利用範囲 : %d ～ %d (Max colorlevel %ld)\n", img->minSampleValue, img->maxSampleValue,
              static_cast<long>(static_cast<int32_t>(levels)));
  } else {
    tw_printf("階調限界値 : %d level\n", static_cast<int>(static_cast<int32_t>(levels)));
    print_sample_ranges(img);
  }
  tw_printf("最小値ｲﾒｰｼﾞ: %s\n", img->photometric == 0 ? "White" : "Black");

  // The resolution fields are read only after the call returns 0; otherwise both lines are left
  // out.
  if (TwGetResolution(img) == 0) {
    const char* unit = unit_name(TwGetResolutionUnit(img));
    tw_printf("解像度 X   : %6.2f %s\n", img->xResolution, unit);
    tw_printf("       Y   : %6.2f %s\n", img->yResolution, unit);
  }

  switch (img->compression) {
    case TW_COMPRESSION_CCITT_G3: {
      const uint32_t opt = TwGetT4Options(img);
      // Bit 0 is tested before bit 1, so it wins when both are set: 5 prints "byte align" and
      // "MR", 2 prints "bit fill" and "Un", 0 prints "bit fill" and "MH".
      tw_printf("T.4 Options: %s EOL, %s Compression\n", (opt & 4) ? "byte align" : "bit fill",
                (opt & 1) ? "MR" : (opt & 2) ? "Un" : "MH");
      break;
    }
    case TW_COMPRESSION_CCITT_G4:
      tw_printf("T.6 Options: %s Compression\n", (TwGetT6Options(img) & 2) ? "Un" : "");
      break;
    case TW_COMPRESSION_LZW:
      tw_printf("Predictor  : %s\n", TwGetPredictor(img) == 1 ? "OFF" : "ON");
      break;
    default:
      break;
  }

  for (const TextTag& t : kTextTags) {
    if (!TwFindTag(img, t.tag)) continue;
    TAGIMG* text = TwLoadTag(img, t.tag);
    // The file's text is passed as an argument and never as the format, so a percent sign in it is
    // printed as it stands.
    if (text && text->bytes) tw_printf(t.format, reinterpret_cast<const char*>(text->bytes));
    TwFreeTag(text);
  }
}

}  // namespace

// The BitsPerSample values drive the loop: without them nothing is printed, while missing minimum
// or maximum values are filled in. Three samples of 8 bits with neither tag give three lines, each
// with the range 0 - 255.
void print_sample_ranges(TIFFIMG* img) {
  TAGIMG* bits = TwLoadTag(img, TW_TAG_BITS_PER_SAMPLE);
  TAGIMG* minimum = TwLoadTag(img, TW_TAG_MIN_SAMPLE_VALUE);
  TAGIMG* maximum = TwLoadTag(img, TW_TAG_MAX_SAMPLE_VALUE);
  if (bits && bits->values) {
    for (uint32_t i = 0; i < bits->count; ++i) {
      const uint32_t b = bits->values[i];
      const uint32_t lo = value_or(minimum, i, 0);
      // Without a stored maximum the highest value the bits can hold is used: 8 bits give 256 - 1
      // = 255.
      const uint32_t hi = value_or(maximum, i, levels_of(b & 0xFFu) - 1u);
      // Going through int32_t makes the output the same whether long has 32 or 64 bits.
      tw_printf("  標本値(%d): %ld Bits (use value %3ld - %3ld)\n", static_cast<int>(i),
                static_cast<long>(static_cast<int32_t>(b)), static_cast<long>(static_cast<int32_t>(lo)),
                static_cast<long>(static_cast<int32_t>(hi)));
    }
  }
  TwFreeTag(bits);
  TwFreeTag(minimum);
  TwFreeTag(maximum);
}

// Level 0 or below prints the general lines only, 1 adds the detail block, 2 and above also the
// strip positions. Returns 0, or -1 after reporting an error; once opened, the handle is closed on
// every path.
int16_t print_image_report(const char* path, int16_t level) {
  TIFFIMG* img = TwOpen(path, TW_MODE_READ);
  if (!img) {
    tw_report(TW_E_OPEN_FAILED);
    return -1;
  }
  // Done before the first line is printed, so a rejected file leaves no half-finished report.
  const int16_t cls = TwGetClass(img, 0);
  if (cls < 0) {
    tw_report(TW_E_UNSUPPORTED);
    TwClose(img);
    return -1;
  }

  const uint32_t version = TwVersion();
  // The version is packed as major, minor and patch, the lower two in a byte each: 0x010203 prints
  // as 1.02.03.
  tw_printf("TAGWORK Ver: %d.%02d.%02d\n", static_cast<int>(version >> 16), static_cast<int>((version >> 8) & 0xFF),
            static_cast<int>(version & 0xFF));
  tw_printf("入力ﾌｧｲﾙ名 : %s\n", path);
  tw_printf("画像ｻｲｽﾞ   : %d x %d\n", img->imageWidth, img->imageLength);
  tw_printf("ﾊﾞｲﾄｵｰﾀﾞ   : %s\n", (img->byteOrder & 0x80) ? "Motorora format" : "Intel format");
  tw_printf("圧縮形式   : %s Compression\n", TwCompressionName(img));
  // The line is left open here so that the suffixes below can follow the class name.
  tw_printf("TIFF種別   : %s", TwClassName(cls));
  if (img->compression == TW_COMPRESSION_CCITT_G3 || img->compression == TW_COMPRESSION_CCITT_G4) tw_printf("(Class F)");
  if (img->compression == TW_COMPRESSION_OJPEG && TwFindTag(img, TW_TAG_JPEG_PROC)) tw_printf("(JPEG-in-TIFF)");
  tw_printf("\n");

  if (level > 0) {
    print_detail_block(img);
    if (level > 1) {
      // Set before TwPrepareStrips so that it is in force during that call; level 2 gives trace
      // level 1.
      TwSetTrace(static_cast<int16_t>(level - 1));
      tw_printf("ﾌｧｲﾙ位置   : ");
      if (img->stripInfo && img->stripInfo->singleStrip) {
        tw_printf("strip information no entry\n");
      } else {
        tw_printf("\n");
        TwPrepareStrips(img);
      }
    }
  }
  TwClose(img);
  return 0;
}
