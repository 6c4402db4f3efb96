// TAGMEND: moves a TIFF header that does not start at byte 0 of its file to
// the front, keeping the file as it was under .ORG, checks the result with
// tagaudit and, with -W, rebuilds a file that still has findings through
// the plug-in roz_arid and rawtotag.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "header_search.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_platform.h"

namespace {

constexpr size_t kNameSize = 256;      // file names and paths
constexpr size_t kBlockSize = 20480;   // copy blocks

// Copies the file from `offset` on into a new file; 0, or -1 after a short
// read or write (the message has been printed).
int copy_from(int in, int out, int64_t offset) {
  if (pf_seek(in, offset, SEEK_SET) != offset) {
    tw_puts("作成できません");
    return -1;
  }
  std::vector<uint8_t> buf(kBlockSize);
  for (;;) {
    long n = pf_read(in, buf.data(), buf.size());
    if (n < 0) {
      tw_puts("作成できません");
      return -1;
    }
    if (n == 0) {
      tw_puts("TIFFヘッダを正規化しました。");
      return 0;
    }
    if (pf_write(out, buf.data(), static_cast<size_t>(n)) != n) {
      tw_puts("作成できません");
      return -1;
    }
  }
}

// The .DJP file for the plug-in: a new file, created exclusively in the
// folder named by TMP (the current folder when TMP is unset or empty).
bool make_djp_path(char* out, size_t outsz) {
  std::string dir;
  if (const char* tmp = pf_getenv("TMP"); tmp && *tmp) {
    dir = tmp;
    char last = dir.back();
    if (last != ':' && !pf_is_separator(last)) dir += '/';
  }
  FILE* f = pf_create_unique(dir.c_str(), "TAGMEND", ".DJP", out, outsz);
  if (!f) return false;
  std::fclose(f);
  return true;
}

int run_program(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  return pf_run(argv.data(), 1);
}

void print_usage() {
  tw_puts("usage : TAGMEND file {[-/]W}");
  tw_puts("  opt > -W    TIFF構文に矛盾があるファイルを再構築します");
}

}  // namespace

int main(int argc, char** argv) {
  tw_puts("TAGMEND v1.00  TIFF header normalizer");
  // --help, -h and --version are read anywhere before a "--"; a "--" in the
  // name's place is skipped so that the name may begin with "-".
  int optionsEnded = 0;
  for (int i = 1; i < argc && !optionsEnded; ++i) {
    const PF_ARG kind = pf_arg_kind(argv[i], &optionsEnded);
    if (kind == PF_ARG_HELP) {
      print_usage();
      return 0;
    }
    if (kind == PF_ARG_VERSION) return 0;  // the banner is the version line
  }
  optionsEnded = 0;
  if (argc > 1 && pf_arg_kind(argv[1], &optionsEnded) == PF_ARG_END_OF_OPTIONS) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    tw_puts("処理ファイル名を指定してください");
    print_usage();
    return 1;
  }
  // An option where the name should be.
  if (pf_arg_kind(argv[1], &optionsEnded) == PF_ARG_OPTION) {
    print_usage();
    return 1;
  }
  const char* input = argv[1];
  const bool rebuild = argc > 2 && argv[2][0] == '-' && (argv[2][1] == 'W' || argv[2][1] == 'w');

  char orgName[kNameSize], baseName[kNameSize], errName[kNameSize];
  if (std::strlen(input) >= kNameSize || pf_replace_extension(orgName, sizeof orgName, input, ".ORG") < 0 ||
      pf_replace_extension(baseName, sizeof baseName, input, "") < 0 ||
      pf_replace_extension(errName, sizeof errName, input, ".ERR") < 0) {
    tw_printf("ファイル名が長すぎます: %s\n", input);
    return 1;
  }

  int in = pf_open_read(input);
  if (in < 0) return 1;
  const int64_t headerAt = find_header(in);
  pf_close(in);

  if (headerAt < 0) {
    tw_printf("%s にはTIFFヘッダが見つかりません。ファイルは変更しません\n", input);
    return 1;
  }
  // Backups are never overwritten: stop before anything is changed.
  if (headerAt > 0 && pf_exists(orgName)) {
    tw_printf("%sが既に存在するため、処理を中止します\n", orgName);
    return 1;
  }
  if (rebuild && pf_exists(errName)) {
    tw_printf("%sが既に存在するため、処理を中止します\n", errName);
    return 1;
  }

  if (headerAt == 0) {
    tw_puts("TIFFヘッダは正常です。");
  } else {
    if (pf_rename(input, orgName) < 0) {
      tw_puts("作成できません");
      return 1;
    }
    int org = pf_open_read(orgName);
    int out = org < 0 ? -1 : pf_create(input);
    if (org < 0 || out < 0) {
      pf_close(org);
      tw_puts("作成できません");
      return 1;
    }
    tw_printf("%lld バイト目からTIFFデータが始まっているので、", static_cast<long long>(headerAt));
    tw_puts("TIFFファイルを正規化します。");
    tw_printf("変更前のファイルは%sとして保存されます\n", orgName);
    int rc = copy_from(org, out, headerAt);
    pf_close(org);
    if (pf_close(out) < 0 && rc == 0) {
      tw_puts("作成できません");
      rc = -1;
    }
    if (rc < 0) return 1;
  }

  std::fflush(stdout);
  const int status = run_program({"tagaudit", input, "-c1", "-nl"});
  // tagaudit's check status never has bits 0 and 1 set; such a status (or
  // none) means the check itself did not run.
  if (status < 0 || (status & 3) != 0) {
    tw_puts("tagauditが起動できないため、TIFF構文を検査できません");
    return 1;
  }
  if (status == 0) return 0;

  if (!rebuild) {
    tw_puts("\nTIFF構文に矛盾する箇所があります。");
    tw_puts("必要に応じて-wオプションでファイルを修正してください");
    return 0;
  }

  tw_printf("\n正しいTIFF構文へ変換を行います。変更前のファイルは%s.errとして保存されます\n", baseName);
  char djpPath[1024];
  if (!make_djp_path(djpPath, sizeof djpPath)) {
    tw_puts("指定プラグインが起動できません");
    return 1;
  }
  if (run_program({"roz_arid", "DJ505JC", input, djpPath}) != 0) {
    pf_remove(djpPath);
    tw_puts("指定プラグインが起動できません");
    return 1;
  }
  if (pf_rename(input, errName) < 0) {
    pf_remove(djpPath);
    tw_puts("作成できません");
    return 1;
  }
  tw_printf("\r");

  const int cls = status >> 4;
  char classOpt[8], ifdOpt[8], orderOpt[8];
  std::snprintf(classOpt, sizeof classOpt, "-c%c", cls == 1 ? 'b' : cls == 3 ? 'g' : 'a');
  std::snprintf(ifdOpt, sizeof ifdOpt, "-i%d", (status >> 3) & 1);
  std::snprintf(orderOpt, sizeof orderOpt, "-b%d", (status >> 2) & 1);
  std::vector<const char*> rawArgs = {"rawtotag", djpPath, input, classOpt, ifdOpt, orderOpt};
  if (cls == 3) rawArgs.push_back("-s4");
  const int rawStatus = run_program(rawArgs);
  pf_remove(djpPath);
  if (rawStatus != 0) {
    tw_printf("\nrawtotagによる変換に失敗しました。変更前のファイルは%sに残っています\n", errName);
    return 1;
  }
  tw_puts("\nファイルを正規化しました。");
  return 0;
}
