// The conversion driver: TIFF image in, Q0 rows and side file out.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "meter.h"
#include "tagtoraw.h"
#include "tw_console.h"
#include "tw_output.h"
#include "tw_platform.h"
#include "tw_image.h"

namespace {

// Output buffer of the Q0 file: rows are small, the disk likes large writes.
constexpr size_t kOutBufferSize = 64 * 1024;
char outBuffer[kOutBufferSize];

// The message of a reader that stopped short of the last row.
void report_read_failure(const TW_ROWREADER& rows, const TIFFIMG* img) {
  switch (rows.status) {
    case TW_ROWS_NO_CONVERTER:
      tw_eprintf("このTIFF Classはｻﾎﾟｰﾄしていません(Class ID %d)\n", img->tiffClass);
      break;
    case TW_ROWS_NO_LAYOUT:
      tw_eprintf("ﾜｰｸｴﾘｱの初期化に失敗しました\n");
      break;
    case TW_ROWS_NO_MEMORY:
      tw_eprintf("ﾜｰｸﾒﾓﾘが確保出来ません(outBuff)\n");
      break;
    case TW_ROWS_BAD_STRIP:
      if (img->tileWidth)
        tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d tile)\n", static_cast<int>(rows.strip));
      else
        tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d strip)\n", static_cast<int>(rows.strip));
      break;
    case TW_ROWS_BAD_ROW:
      tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d line)\n", static_cast<int>(rows.rowInStrip));
      break;
    default:  // the strips ran out before the image did: the Q0 file would be short
      tw_eprintf("\r入力ﾌｧｲﾙが読み込めません(%d line)\n", static_cast<int>(rows.row));
      break;
  }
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
  TW_ROWREADER rows;
  if (TwBeginRows(&rows, img, TW_ROWS_RGB) < 0) {
    report_read_failure(rows, img);
    return -1;
  }
  const size_t width = img->imageWidth;
  int result = 0;

  std::fflush(stdout);  // the meter goes to stderr: keep the lines in order
  progress_start(static_cast<int32_t>(img->imageLength));
  while (const uint8_t* row = TwNextRow(&rows)) {
    progress_step(static_cast<int32_t>(rows.row - 1));
    if (std::fwrite(row, 3, width, out) < width) {
      tw_eprintf("\r出力ファイルが作成出来ません\n");
      result = -1;
      break;
    }
  }
  if (result == 0 && rows.status != TW_ROWS_DONE) {
    report_read_failure(rows, img);
    result = -1;
  }
  if (result == 0) {
    progress_end();
    std::fflush(stderr);
  }
  TwEndRows(&rows);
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
    if (img->compression == TW_COMPRESSION_CCITT_G3 || img->compression == TW_COMPRESSION_CCITT_G4)
      tw_printf("(Class F)");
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
