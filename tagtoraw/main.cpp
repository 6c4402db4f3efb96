// tagtoraw: command line.
//
//   tagtoraw {-opt} file1[.TIF] {file2[.Q0]} {-opt}
#include <cstring>

#include "tagtoraw.h"
#include "tw_cleanup.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_platform.h"

TT_SIDE_KIND ttSideKind = TT_SIDE_FAL;
int16_t ttTownsRecognition = 1;

namespace {

// A conversion or a report that failed: scripts can tell it from success.
constexpr int kExitFailed = 2;

constexpr char kBanner[] = "TAGTORAW v1.20";

// The usage text; the banner comes before it.
void print_usage() {
  tw_puts("usage : TAGTORAW {[-/]opt} file1[.TIF] {file2[.Q0]} {[-/]opt}");
  tw_puts("  opt > -F    ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙをFAL形式で出力(ﾃﾞﾌｫﾙﾄ)");
  tw_puts("        -I    ｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙをIPR形式で出力");
  tw_puts("        -T[n] Class Towns 自動認識ﾚﾍﾞﾙを変更");
  tw_puts("                n:認識ﾚﾍﾞﾙ  0=Towns 256 Colorを自動認識(ﾃﾞﾌｫﾙﾄ)");
  tw_puts("                            1=Towns 256 Colorを常にClass Gとする");
  tw_puts("        -R[n] TIFF書式を解析して出力");
  tw_puts("                n:報告ﾚﾍﾞﾙ  0=Class表示(ﾃﾞﾌｫﾙﾄ)");
  tw_puts("                            1=詳細表示");
  tw_puts("                            2=詳細表示+ﾌｧｲﾙ位置情報表示");
}

// Whether the file of that name exists and begins with a TIFF header: the
// last of a wildcard's names (tagtoraw *.tif) would get raw rows written
// over an image.
bool is_tiff_file(const char* path) {
  if (!pf_is_regular_file(path)) return false;
  int fd = pf_open_read(path);
  if (fd < 0) return false;
  uint8_t head[4] = {};
  const long got = pf_read(fd, head, sizeof head);
  pf_close(fd);
  if (got != 4) return false;
  return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

// Whether the image goes to standard output: the output name (the last of
// two or more names) is "-" and the run is no report, help or version.
// Decided before the banner, which then goes to standard error with every
// other line, so that standard output holds the image alone.
bool image_to_stdout(int argc, char** argv) {
  int optionsEnded = 0, names = 0;
  const char* last = "";
  for (int i = 1; i < argc; ++i) {
    switch (pf_arg_kind(argv[i], &optionsEnded)) {
      case PF_ARG_NAME:
        ++names;
        last = argv[i];
        break;
      case PF_ARG_OPTION:
        if (argv[i][1] == 'r' || argv[i][1] == 'R') return false;
        break;
      case PF_ARG_HELP:
      case PF_ARG_VERSION:
        return false;
      case PF_ARG_END_OF_OPTIONS:
        break;
    }
  }
  return names >= 2 && std::strcmp(last, "-") == 0;
}

int name_too_long() {
  tw_eprintf("ﾌｧｲﾙ名が長すぎます\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (pf_guard_std_fds() < 0) return kExitFailed;
  if (image_to_stdout(argc, argv)) {
    tw_console_info_to_stderr(true);
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
  }
  tw_puts(kBanner);
  if (argc < 2) {
    print_usage();
    return 0;
  }

  char input[TT_NAME_SIZE] = "";
  char output[TT_NAME_SIZE] = "";
  bool report = false;
  int16_t level = 0;
  ttTownsRecognition = 1;

  int optionsEnded = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const PF_ARG kind = pf_arg_kind(arg, &optionsEnded);
    if (kind == PF_ARG_END_OF_OPTIONS) continue;
    if (kind == PF_ARG_HELP) {
      print_usage();
      return 0;
    }
    if (kind == PF_ARG_VERSION) {
      print_library_version();
      return 0;
    }
    if (kind == PF_ARG_OPTION) {
      char c = arg[1];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      const char* rest = arg[1] ? arg + 2 : arg + 1;  // text after the letter
      switch (c) {
        case 'V':
          print_library_version();
          return 1;
        case 'F':
          ttSideKind = TT_SIDE_FAL;
          break;
        case 'I':
          ttSideKind = TT_SIDE_IPR;
          break;
        case 'R':
          report = true;
          level = 0;
          if (rest[0] >= '0' && rest[0] <= '9') {
            level = static_cast<int16_t>(rest[0] - '0');
            if (level > 2) {
              tw_eprintf("ｵﾌﾟｼｮﾝ -r%s は間違った指定です\n", rest);
              return 1;
            }
          }
          break;
        case 'T':
          if (rest[0] == '0' || rest[0] == '\0') {
            ttTownsRecognition = 1;
          } else if (rest[0] == '1') {
            ttTownsRecognition = 0;
          } else {
            tw_eprintf("ｵﾌﾟｼｮﾝ -T%s は間違った指定です\n", rest);
            return 1;
          }
          break;
        default:
          tw_eprintf("ｵﾌﾟｼｮﾝ -%s は間違った指定です\n", arg + 1);
          return 1;
      }
      continue;
    }
    // A name: the first is the input, every later one the output.
    char* target = input[0] == '\0' ? input : output;
    if (pf_copy(target, TT_NAME_SIZE, arg) < 0) return name_too_long();
  }

  if (input[0] != '\0' && !pf_has_extension(input)) {
    char resolved[TT_NAME_SIZE];
    if (pf_resolve_added_extension(resolved, sizeof resolved, input, ".TIF") < 0) return name_too_long();
    std::memcpy(input, resolved, sizeof input);
  }
  if (input[0] == '\0') {
    tw_eprintf("入力ﾌｧｲﾙを指定してください\n");
    return 1;
  }

  if (report) {
    const bool made = print_image_report(input, level) >= 0;
    // The report is the product: one that did not reach its reader failed.
    return tw_finish_stdout() == 0 && made ? 0 : kExitFailed;
  }

  // An image on standard output, or in a PPM file: no side file.
  if (output_kind(output) == TT_OUT_STDOUT) return convert_file(input, output) < 0 ? kExitFailed : 0;
  if (output_kind(output) == TT_OUT_PPM) {
    if (pf_same_file(input, output)) {
      tw_eprintf("入力ﾌｧｲﾙと出力ﾌｧｲﾙが同じです\n");
      return 1;
    }
    if (is_tiff_file(output)) {
      tw_eprintf("出力ﾌｧｲﾙはTIFFﾌｧｲﾙのため上書きできません\n");
      return 1;
    }
    return convert_file(input, output) < 0 ? kExitFailed : 0;
  }

  // The output goes beside the input, named after it. A name made from the
  // input always gets ".Q0": a dot left in it (scan.2024.tif) is part of the
  // name, and taking it for an extension would give two inputs one side file.
  const bool derived = output[0] == '\0';
  if (derived && pf_replace_extension(output, sizeof output, input, "") < 0) return name_too_long();
  if (derived || !pf_has_extension(output)) {
    char withExt[TT_NAME_SIZE];
    if (pf_append(withExt, sizeof withExt, output, ".Q0") < 0) return name_too_long();
    std::memcpy(output, withExt, sizeof output);
  }
  char side[TT_NAME_SIZE];
  if (side_file_name(side, sizeof side, output) < 0) return name_too_long();
  // Creating the Q0 or the side file truncates it: neither may be the image read.
  if (pf_same_file(input, output) || pf_same_file(input, side)) {
    tw_eprintf("入力ﾌｧｲﾙと出力ﾌｧｲﾙが同じです\n");
    return 1;
  }
  if (is_tiff_file(output)) {
    tw_eprintf("出力ﾌｧｲﾙはTIFFﾌｧｲﾙのため上書きできません\n");
    return 1;
  }
  // A Q0 name that is its own side file name (out.FAL) would be overwritten
  // by the side file once its rows are written.
  if (std::strcmp(output, side) == 0) {
    tw_eprintf("出力ﾌｧｲﾙとｲﾒｰｼﾞﾌﾟﾛﾎﾟｰｼｮﾅﾙﾌｧｲﾙが同じです\n");
    return 1;
  }

  return convert_file(input, output) < 0 ? kExitFailed : 0;
}
