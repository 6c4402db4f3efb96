// rawtotag: converts a raw 24-bit RGB image (Q0 or .RGB, with a .FAL, .IPR
// or .DJP side file giving its size) or a DJP image into a TIFF file.
//
//   rawtotag {-opt} file1[.RGB|.Q0] {file2[.TIF]} {-opt}
#include <cctype>
#include <cstring>
#include <strings.h>

#include "rawtotag.h"
#include "tagwork.h"
#include "tw_cleanup.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_platform.h"

namespace {

constexpr const char* kUsage[] = {
    "usage : RAWTOTAG {[-/]opt} file1[.RGB|.Q0] {file2[.TIF]} {[-/]opt}",
    "  opt > -B[n]   ﾊﾞｲﾄｵｰﾀﾞｰ指定",
    "                  n:ﾊﾞｲﾄｵｰﾀﾞｰ 0=ﾓﾄﾛｰﾗｰ形式(ﾃﾞﾌｫﾙﾄ)",
    "                              1=ｲﾝﾃﾙ  形式",
    "        -C[x]   生成TIFFｸﾗｽ指定",
    "                  x:ｸﾗｽ ID    B: Class B  P: Class P  S: Class S",
    "                              G: Class G  R: Class R",
    "        -F[n]   充填順序指定",
    "                  n:充填方式  0=MSB->LSB",
    "                              1=LSB->MSB",
    "        -I[n]   IFD 出力位置指定",
    "                  n:出力位置  0=ﾌｧｲﾙ末尾に出力(ﾃﾞﾌｫﾙﾄ)",
    "                              1=ﾌｧｲﾙ先頭に出力",
    "        -S[n]   標本ﾋﾞｯﾄ指定",
    "                  n:標本ﾋﾞｯﾄ数(有効値 4,8)",
    "        -Nstr   作成者名指定",
    "                  str:100文字までの作成者名",
    "        -RE[n]  減色ｵﾌﾟｼｮﾝ指定(Class B出力用)",
    "                  n:減色ﾓｰﾄﾞ  0=4x4ﾃﾞｨｻﾞ(ﾃﾞﾌｫﾙﾄ)",
    "                              1=p-tile(1)",
    "                              2=p-tile(2)",
};

constexpr char kMsgNoInput[] = "処理ﾌｧｲﾙ名を指定してください";
constexpr char kMsgNotFound[] = "指定されたﾌｧｲﾙが見つかりません";
constexpr char kMsgNameLong[] = "ﾌｧｲﾙ名が長すぎます";
constexpr char kMsgSameFile[] = "入力ﾌｧｲﾙと出力ﾌｧｲﾙが同じです";
constexpr char kMsgNoArtist[] = "作成者名称を指定して下さい";
constexpr char kMsgArtistLong[] = "作成者名称は100文字までしか受け付けません";
constexpr char kMsgOutputExtension[] = "出力ﾌｧｲﾙ名の拡張子が正しくありません";
constexpr char kMsgNoOutput[] = "標準入力から読むときは出力ﾌｧｲﾙ名を指定してください";

// Room left in a name buffer for the extensions the program adds.
constexpr size_t kNameLimit = RT_NAME_MAX - 8;

// A bad option value: the message names the option by its lower-case
// letter followed by what was typed after it.
int bad_option(char letter, const char* rest) {
  if (letter) tw_eprintf("ｵﾌﾟｼｮﾝ -%c%s は間違った指定です\n", letter, rest);
  else tw_eprintf("ｵﾌﾟｼｮﾝ -%s は間違った指定です\n", rest);
  return 1;
}

// The digit of an option: the first character after the letter, a missing
// one counting as '0'.
char digit_of(const char* rest) { return rest[0] ? rest[0] : '0'; }

// Applies one option; 0 to go on, otherwise the exit status.
int apply_option(const char* arg) {
  RT_SETTINGS& s = rt_settings;
  const char* rest = arg + 2;
  switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
    case 'B':
      switch (digit_of(rest)) {
        case '0': s.byteOrderFlag = TW_MOTOROLA; return 0;
        case '1': s.byteOrderFlag = 0; return 0;
        default: return bad_option('b', rest);
      }
    case 'C':
      switch (std::toupper(static_cast<unsigned char>(rest[0]))) {
        case '\0': case 'R': s.tiffClass = TW_CLASS_R; return 0;
        case 'B': s.tiffClass = TW_CLASS_B; return 0;
        case 'G': s.tiffClass = TW_CLASS_G8; return 0;
        case 'P': s.tiffClass = TW_CLASS_P8; return 0;
        case 'S': s.tiffClass = TW_CLASS_S; return 0;
        case 'A': s.tiffClass = RT_CLASS_AUTO; return 0;
        default: return bad_option('c', rest);
      }
    case 'F':
      switch (digit_of(rest)) {
        case '0': s.fillOrder = 1; return 0;
        case '1': s.fillOrder = 2; return 0;
        default: return bad_option('f', rest);
      }
    case 'I':
      switch (digit_of(rest)) {
        case '0': s.layoutFlag = TW_IFD_AT_END; return 0;
        case '1': s.layoutFlag = TW_IFD_AT_HEAD; return 0;
        default: return bad_option('i', rest);
      }
    case 'N': {
      const size_t n = std::strlen(rest);
      if (n == 0) {
        tw_eputs(kMsgNoArtist);
        return 1;
      }
      if (n > RT_ARTIST_MAX) {
        tw_eputs(kMsgArtistLong);
        return 1;
      }
      std::memcpy(s.artist, rest, n + 1);
      return 0;
    }
    case 'O':
      switch (digit_of(rest)) {
        case '0': s.whiteIsZero = 0; return 0;
        case '1': s.whiteIsZero = 1; return 0;
        default: return bad_option('o', rest);
      }
    case 'P':
      s.listHistogram = 1;
      return 0;
    case 'R':
      if (std::toupper(static_cast<unsigned char>(rest[0])) != 'E') return bad_option('r', rest);
      switch (digit_of(rest + 1)) {
        case '0': s.reduceMode = 0; return 0;
        case '1': s.reduceMode = 1; return 0;
        case '2': s.reduceMode = 2; return 0;
        default: return bad_option('r', rest + 1);
      }
    case 'S':
      switch (digit_of(rest)) {
        case '0': case '8': s.sampleBits = 8; return 0;
        case '4': s.sampleBits = 4; return 0;
        default: return bad_option('s', rest);
      }
    case 'V':
      print_library_version();
      return 1;
    default:
      return bad_option('\0', arg + 1);
  }
}

// The input as it is found: ".RGB" added to a name without extension (or
// ".rgb", or the name as typed), and a missing or 48-byte file replaced by
// the Q0 file of the same name. -1 when nothing is there.
int resolve_input(const char* typed, char* out, size_t outsz) {
  // A PNM image is read by the name as typed, or from standard input ("-").
  if (rt_is_pnm_input(typed)) {
    if (pf_copy(out, outsz, typed) < 0) return -1;
    return std::strcmp(typed, "-") == 0 || pf_exists(out) ? 0 : -1;
  }
  if (pf_has_extension(typed)) {
    if (pf_copy(out, outsz, typed) < 0) return -1;
  } else if (pf_resolve_added_extension(out, outsz, typed, ".RGB") < 0) {
    return -1;
  }
  if (pf_exists(out) && pf_file_size(out) != 48) return 0;
  char q0[RT_NAME_MAX];
  if (pf_replace_extension(q0, sizeof q0, out, ".Q0") < 0) return -1;
  if (!pf_exists(q0) && pf_replace_extension(q0, sizeof q0, out, ".q0") < 0) return -1;
  if (!pf_exists(q0)) return -1;
  return pf_copy(out, outsz, q0);
}

// Whether the output name is one no TIFF is meant to get: the last of a
// wildcard's names (rawtotag *.Q0 would write a TIFF over a Q0 file) ends in
// a raw image's or a side file's extension, or the name is the input's own
// side file.
bool output_is_raw_name(const char* input, const char* output) {
  static const char* const kRawExtensions[] = {".Q0", ".RGB", ".DJP", ".FAL", ".IPR"};
  if (const char* dot = pf_last_dot(output)) {
    for (const char* ext : kRawExtensions)
      if (strcasecmp(dot, ext) == 0) return true;
  }
  char base[RT_NAME_MAX], side[RT_NAME_MAX + 8];
  if (pf_replace_extension(base, sizeof base, input, "") < 0) return false;
  for (const char* ext : {".FAL", ".IPR", ".DJP"}) {
    if (pf_resolve_side_file(side, sizeof side, base, ext) == 0 && pf_same_file(side, output)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (pf_guard_std_fds() < 0) return 2;
  tw_puts("RAWTOTAG v1.15  raw RGB image to TIFF converter");
  if (argc < 2) {
    for (const char* line : kUsage) tw_puts(line);
    return 1;
  }

  const char* inputName = nullptr;
  const char* outputName = nullptr;
  int optionsEnded = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const PF_ARG kind = pf_arg_kind(arg, &optionsEnded);
    if (kind == PF_ARG_END_OF_OPTIONS) continue;
    if (kind == PF_ARG_HELP) {
      for (const char* line : kUsage) tw_puts(line);
      return 0;
    }
    if (kind == PF_ARG_VERSION) {
      print_library_version();
      return 0;
    }
    if (kind == PF_ARG_OPTION) {
      if (int status = apply_option(arg)) return status;
      continue;
    }
    if (std::strlen(arg) >= kNameLimit) {
      tw_eputs(kMsgNameLong);
      return 1;
    }
    if (!inputName) inputName = arg;
    else outputName = arg;
  }

  RT_SETTINGS& s = rt_settings;
  if (s.sampleBits == 4) {
    if (s.tiffClass != TW_CLASS_G8) {
      tw_eputs(RT_MSG_COMBINATION);
      return 1;
    }
    s.tiffClass = TW_CLASS_G4;
  }
  if (s.tiffClass >= TW_CLASS_R) s.whiteIsZero = 0;
  if (s.reduceMode != 0 && s.tiffClass != RT_CLASS_AUTO && !rt_class_has_grey_tables(s.tiffClass)) {
    tw_eputs(RT_MSG_COMBINATION);
    return 1;
  }

  if (!inputName) {
    tw_eputs(kMsgNoInput);
    return 1;
  }
  char input[RT_NAME_MAX];
  if (resolve_input(inputName, input, sizeof input) < 0) {
    tw_eputs(kMsgNotFound);
    return 1;
  }

  char output[RT_NAME_MAX];
  if (outputName) {
    if (pf_has_extension(outputName)) pf_copy(output, sizeof output, outputName);
    else pf_append(output, sizeof output, outputName, ".TIF");
  } else if (std::strcmp(input, "-") == 0) {
    tw_eputs(kMsgNoOutput);  // no name to make one from
    return 1;
  } else {
    pf_replace_extension(output, sizeof output, input, ".TIF");
  }
  // Creating the output truncates it: it must not be the image being read.
  if (pf_same_file(std::strcmp(input, "-") == 0 ? "/dev/stdin" : input, output)) {
    tw_eputs(kMsgSameFile);
    return 1;
  }
  if (output_is_raw_name(input, output)) {
    tw_eputs(kMsgOutputExtension);
    return 1;
  }

  const uint16_t flags = static_cast<uint16_t>(s.byteOrderFlag | s.layoutFlag);
  const int result = convert_raw_image(input, output, flags, s.tiffClass);
  return result == 0 ? 0 : result == RT_REFUSED ? 1 : 2;
}
