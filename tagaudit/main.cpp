// TAGAUDIT command line: dump (default) or conformance check of one TIFF file.
#include <cstdlib>
#include <cstring>

#include "tagaudit.h"
#include "tw_cleanup.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_platform.h"

namespace {

constexpr size_t kNameSize = 200;  // the file name buffer, NUL included

void print_banner() { tw_puts("TAGAUDIT v1.13"); }

void print_usage() {
  tw_puts("usage : TAGAUDIT {[-/]opt} file[.TIF] {[-/]opt}");
  tw_puts("  opt > -C        構文ﾁｪｯｸ指示");
  tw_puts("        -D[n]     Tagﾀﾞﾝﾌﾟ指示(ﾃﾞﾌｫﾙﾄ動作)");
  tw_puts("                  n:ﾀﾞﾝﾌﾟﾚﾍﾞﾙ 0=Tag一覧のみ出力(ﾃﾞﾌｫﾙﾄ)");
  tw_puts("                              1=Tagﾃﾞｰﾀまで出力");
  tw_puts("                              2=ﾊﾟﾚｯﾄﾃﾞｰﾀまで出力");
  tw_puts("        -NC       TIFF Class整合性ﾁｴｯｸ抑制");
}

// An option error: the banner (even after -NL), the message (already in
// the console encoding), status 1.
[[noreturn]] void fail(const char* message) {
  print_banner();
  tw_eprintf("%s\n", message);
  std::exit(1);
}

char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_nocase(const char* s, const char* word) {
  for (; *word; ++s, ++word)
    if (to_upper(*s) != *word) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (pf_guard_std_fds() < 0) return 2;
  if (argc < 2) {
    print_banner();
    print_usage();
    return 1;
  }

  bool checkMode = false;
  int checkLevel = 0;
  int classCheck = 2;
  int dumpLevel = 0;
  bool showBanner = true;
  char fileName[kNameSize] = "";
  char message[512];

  int optionsEnded = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const PF_ARG kind = pf_arg_kind(arg, &optionsEnded);
    if (kind == PF_ARG_END_OF_OPTIONS) continue;
    if (kind == PF_ARG_HELP) {
      print_banner();
      print_usage();
      return 0;
    }
    if (kind == PF_ARG_VERSION) {
      print_banner();
      print_library_version();
      return 0;
    }
    if (kind == PF_ARG_NAME) {
      // A name that does not fit the buffer is refused rather than cut.
      if (pf_copy(fileName, sizeof fileName, arg) != 0) fail(tw_encode("ﾌｧｲﾙ名が長すぎます").c_str());
      continue;
    }
    const char* opt = arg + 1;
    int n = (opt[0] && opt[1]) ? opt[1] - '0' : 0;
    switch (to_upper(opt[0])) {
      case 'C':
        if (n != 0 && n != 1) {
          tw_snprintf(message, sizeof message, "ｵﾌﾟｼｮﾝ -C%s は間違った指定です", opt + 1);
          fail(message);
        }
        checkMode = true;
        checkLevel = n;
        break;
      case 'D':
        if (n < 0 || n > 2) {
          tw_snprintf(message, sizeof message, "ｵﾌﾟｼｮﾝ -%s は間違った指定です", opt);
          fail(message);
        }
        dumpLevel = n;
        break;
      case 'N': {
        char c = to_upper(opt[1]);
        if (c == 'C') {
          classCheck = 0;
        } else if (c == 'L') {
          showBanner = false;
        } else {
          tw_snprintf(message, sizeof message, "ｵﾌﾟｼｮﾝ -n%s は間違った指定です", opt + 1);
          fail(message);
        }
        break;
      }
      case 'K':
        dumpLevel = starts_with_nocase(opt, "KEM") ? 1 : 0;
        checkLevel = 0;
        break;
      case 'M':
        dumpLevel = starts_with_nocase(opt, "MAS") ? 1 : 0;
        break;
      case 'V':
        if (opt[1] == '\0') {
          print_banner();
          print_library_version();
          return 1;
        }
        break;
      default:
        tw_snprintf(message, sizeof message, "ｵﾌﾟｼｮﾝ -%s は間違った指定です", opt);
        fail(message);
    }
  }

  if (showBanner) print_banner();
  if (fileName[0] == '\0') {
    tw_eputs("処理ﾌｧｲﾙ名を指定してください");
    return 1;
  }

  // The default extension: ".TIF", or ".tif", or the name as typed,
  // whichever exists first.
  char path[kNameSize];
  if (pf_has_extension(fileName)) {
    std::strcpy(path, fileName);
  } else if (pf_resolve_added_extension(path, sizeof path, fileName, ".TIF") != 0) {
    tw_eputs("ﾌｧｲﾙ名が長すぎます");
    return 1;
  }

  if (checkMode) {
    uint16_t options = static_cast<uint16_t>(((checkLevel | classCheck) << 8) | dumpLevel);
    int16_t r = check_tiff_file(path, options);
    // The report is the product: one that did not reach its reader failed.
    if (tw_finish_stdout() != 0) return 2;
    // A file that could not be examined at all (missing, empty, cut short,
    // not TIFF) ends with 2: bits 0 and 1 of a check status are otherwise
    // always 0, so the caller can tell that no check result exists.
    if (r == -1) return 2;
    if (r & 1) return (r >> 4) & 0xFF;
    return 0;
  }
  // A dump that could not be made at all ends with 2 so that a script can
  // tell; otherwise the dump's outcome does not change the status.
  const int made = dump(path, dumpLevel);
  if (tw_finish_stdout() != 0) return 2;
  return made == TA_DUMP_NOT_MADE ? 2 : 0;
}
