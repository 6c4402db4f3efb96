// The conversion driver: TIFF image in, Q0 rows and side file out.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "meter.h"
#include "tagtoraw.h"
#include "tw_console.h"
#include "tw_output.h"
#include "tw_platform.h"
#include "tw_private.h"

namespace {

// Output buffer of the Q0 file: rows are small, the disk likes large writes.
constexpr size_t kOutBufferSize = 64 * 1024;
char outBuffer[kOutBufferSize];

// Whether the stored rows already are the Q0 rows: 8-bit RGB, three samples,
// no differencing, and a transfer table that leaves every value as it is.
// Such rows are written as they come, without a pass through the converter.
bool rows_are_rgb(const TIFFIMG* img) {
  const STRIPINFO* si = img->stripInfo;
  if (img->tiffClass != TW_CLASS_R || img->bitsPerSample != 8 || img->lzwPredictor) return false;
  if (!si || si->pixelBytes != 3 || si->extraSamples != 0 || si->rowBytes != 3u * img->imageWidth) return false;
  if (!img->clutRed || !img->clutGreen || !img->clutBlue || img->clutEntries < 256) return false;
  for (uint16_t v = 0; v < 256; ++v) {
    if ((img->clutRed[v] & 0xFF) != v || (img->clutGreen[v] & 0xFF) != v || (img->clutBlue[v] & 0xFF) != v)
      return false;
  }
  return true;
}

// Puts a complete output in place: the Q0 file and its side file together,
// a PPM file alone; standard output is flushed. 0 or -1.
int finish_output(TT_OUTPUT_KIND kind, PF_OUTPUT* image, PF_OUTPUT* side) {
  if (kind == TT_OUT_STDOUT) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
  if (kind == TT_OUT_PPM) return pf_output_commit(image);
  PF_OUTPUT* both[] = {image, side};
  return pf_output_commit_all(both, 2);
}

}  // namespace

int convert_image(TIFFIMG* img, FILE* out) {
  TW_ROWCONV converter = select_row_converter(img);
  if (!converter) {
    tw_eprintf("このTIFF Classはｻﾎﾟｰﾄしていません(Class ID %d)\n", img->tiffClass);
    return -1;
  }
  if (TwPrepareStrips(img) < 0) {
    tw_eprintf("ﾜｰｸｴﾘｱの初期化に失敗しました\n");
    return -1;
  }
  uint8_t* image = TwAllocStripImage(img);  // null: rows go through the spill file
  uint8_t* rgb = TwAllocRgbRow(img);
  if (!rgb) {
    TwFreeStripImage(img, image);
    tw_eprintf("ﾜｰｸﾒﾓﾘが確保出来ません(outBuff)\n");
    return -1;
  }

  const uint32_t length = img->imageLength;
  const size_t width = img->imageWidth;
  const bool passThrough = rows_are_rgb(img);
  int result = 0;
  uint32_t done = 0;

  std::fflush(stdout);  // the meter goes to stderr: keep the lines in order
  progress_start(static_cast<int32_t>(length));
  for (uint32_t s = 0; s < img->stripsPerImage && result == 0; ++s) {
    if (TwDecodeStrip(img, static_cast<uint16_t>(s), image) < 0) {
      tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d strip)\n", static_cast<int>(s));
      result = -1;
      break;
    }
    const uint32_t rows = img->rowsPerStrip;
    for (uint32_t k = 0; k < rows; ++k) {
      progress_step(static_cast<int32_t>(done));
      const uint8_t* row = TwGetRow(img, static_cast<uint16_t>(k), image);
      if (!row) {
        tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d line)\n", static_cast<int>(k));
        result = -1;
        break;
      }
      const uint8_t* q0Row = row;
      if (!passThrough) {
        converter(img, row, rgb);
        q0Row = rgb;
      }
      if (std::fwrite(q0Row, 3, width, out) < width) {
        tw_eprintf("\r出力ファイルが作成出来ません\n");
        result = -1;
        break;
      }
      if (++done == length) break;
    }
  }
  if (result == 0 && done < length) {
    // The strips ran out before the image did: the Q0 file would be short.
    tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d line)\n", static_cast<int>(done));
    result = -1;
  }
  if (result == 0) {
    progress_end();
    std::fflush(stderr);
  }
  TwFreeStripImage(img, image);
  TwFreeRgbRow(rgb);
  return result;
}

TT_OUTPUT_KIND output_kind(const char* output) {
  if (std::strcmp(output, "-") == 0) return TT_OUT_STDOUT;
  const char* dot = pf_last_dot(output);
  if (dot && (strcasecmp(dot, ".ppm") == 0 || strcasecmp(dot, ".pnm") == 0)) return TT_OUT_PPM;
  return TT_OUT_Q0;
}

int convert_file(const char* input, const char* output) {
  TIFFIMG* img = TwOpen(input, TW_MODE_READ);
  if (!img) {
    tw_eprintf("入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n");
    return -1;
  }
  img->lowNibbleFirst = ttTownsRecognition;

  int result = -1;
  const int16_t cls = TwGetClass(img, 1);
  if (cls >= 0) {
    const TT_OUTPUT_KIND kind = output_kind(output);
    tw_printf("Input file       : %s\n", input);
    tw_printf("Image size       : %d x %d\n", img->imageWidth, img->imageLength);
    if (kind == TT_OUT_Q0) tw_printf("Output file      : %s+(.%s)\n", output, side_file_extension() + 1);
    else tw_printf("Output file      : %s(P6)\n", output);
    tw_printf("Tiff Class       : %s", TwClassName(cls));
    if (img->compression == 3 || img->compression == 4) tw_printf("(Class F)");
    tw_printf("\n");

    // The Q0 file and its side file appear together, and only when both
    // were written completely; until then earlier files of their names
    // stay as they were. Standard output is written as it goes.
    PF_OUTPUT q0, side;
    FILE* out = kind == TT_OUT_STDOUT              ? stdout
                : pf_output_open(&q0, output) == 0 ? pf_output_stream(&q0)
                                                   : nullptr;
    if (!out) {
      pf_output_abort(&q0);
      tw_eprintf("出力ﾌｧｲﾙが作成出来ません\n");
    } else {
      if (kind != TT_OUT_STDOUT) std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
      // A binary PPM's rows are exactly the Q0 rows, behind its header.
      result = 0;
      if (kind != TT_OUT_Q0 && std::fprintf(out, "P6\n%u %u\n255\n", static_cast<unsigned>(img->imageWidth),
                                            static_cast<unsigned>(img->imageLength)) < 0) {
        tw_eprintf("出力ファイルが作成出来ません\n");
        result = -1;
      }
      if (result == 0) result = convert_image(img, out);
      if (result == 0 && kind == TT_OUT_Q0 && write_side_file(img, output, &side) != 0) {
        tw_eprintf("ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙが作成出来ませんでした\n");
        result = -1;
      }
      if (result == 0 && finish_output(kind, &q0, &side) != 0) {
        // The last rows reach the disk at the close: a failure there loses them.
        tw_eprintf("\r出力ファイルが作成出来ません\n");
        result = -1;
      }
      pf_output_abort(&q0);
      pf_output_abort(&side);
      if (result == 0) tw_puts("\ncomplete.");
    }
  }
  TwClose(img);
  return result;
}
