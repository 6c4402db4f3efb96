// TAGMEND: moves a TIFF header that does not start at byte 0 of its file to
// the front, keeping the file as it was under .ORG, checks the result with
// tagaudit and, with -W, rebuilds a file that still has findings through
// the plug-in roz_arid and rawtotag.
//
// The user's file is the one thing this program must never lose: every new
// version is written under a temporary name beside it and renamed over it
// only when complete, the old version is kept under its backup name first,
// and the programs started only ever see names they take exactly as given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "header_search.h"
#include "tw_cleanup.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_output.h"
#include "tw_platform.h"

namespace {

constexpr size_t kNameSize = 256;     // backup names
constexpr size_t kPathSize = 4096;    // temporary names and folders
constexpr size_t kBlockSize = 20480;  // copy blocks
// The longest name tagaudit takes (its buffer holds 200 bytes with the NUL),
// and the room a temporary name beside the file needs after its folder.
constexpr size_t kChildNameMax = 199;
constexpr size_t kTempNameRoom = 32;
constexpr char kStem[] = "TAGMEND";

const char* const kUsage[] = {
    "usage : TAGMEND {-opt} file {-opt}",
    "  opt > -W    TIFF構文に矛盾があるファイルを再構築します",
};

// Everything one run holds, so that every exit path can undo it. Each
// name the run makes is listed for removal on INT, TERM and HUP (slots).
struct Mend {
  const char* input = nullptr;  // as typed, for the messages
  bool rebuild = false;
  char path[kPathSize] = "";     // the file itself (a link's target)
  char folder[kPathSize] = ".";  // its folder, for temporary names
  char orgName[kNameSize] = "";
  char errName[kNameSize] = "";
  PF_FILE_INFO info{};
  int in = -1;
  char workFolder[kPathSize] = "";  // the private folder of the DJP file
  char djpPath[kPathSize] = "";
  int workSlot = -1, djpSlot = -1;
};

// Holds back INT, TERM and HUP while it lives: a name is made (or removed)
// and listed for the signal cleanup (or taken off) in one step, and the old
// and the new file change names together.
struct SignalsHeld {
  sigset_t saved;
  SignalsHeld() { pf_cleanup_block(&saved); }
  ~SignalsHeld() { pf_cleanup_unblock(&saved); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Removes a temporary name and takes it off the signal list.
void drop_temp(const char* path, int* slot) {
  SignalsHeld held;
  if (path[0]) pf_remove(path);
  pf_cleanup_remove(*slot);
  *slot = -1;
}

// Refusals and failures go to standard error (after what standard output
// holds so far, so that a log shows them in order); a mistake on the
// command line is followed by the usage text.
void print_usage(int (*put)(const char*)) {
  for (const char* line : kUsage) put(line);
}

int usage_error(const char* fmt, const char* arg) {
  tw_eprintf(fmt, arg);
  print_usage(tw_eputs);
  return 1;
}

// Removes the DJP file and the private folder (when there is one).
void remove_work_folder(Mend& m) {
  SignalsHeld held;
  if (m.djpPath[0]) pf_remove(m.djpPath);
  if (m.workFolder[0]) pf_remove_folder(m.workFolder);
  pf_cleanup_remove(m.djpSlot);
  pf_cleanup_remove(m.workSlot);
  m.djpSlot = m.workSlot = -1;
  m.djpPath[0] = m.workFolder[0] = '\0';
}

int finish(Mend& m, int status) {
  pf_close(m.in);
  m.in = -1;
  remove_work_folder(m);
  return status;
}

// With -W: a folder of our own for the DJP file, which roz_arid writes and
// rawtotag reads by name; in a folder no one else may enter, no one can
// put a link in its place between the two. 0, or the exit status.
int make_work_folder(Mend& m) {
  const char* parent = pf_temp_dir();
  const int safe = pf_temp_folder_is_private(parent);
  if (safe == 0) {
    tw_eprintf("%s は他のユーザーが書き込めるため、一時フォルダとして使えません\n", parent);
    return 1;
  }
  SignalsHeld held;
  if (safe < 0 || pf_make_private_folder(parent, kStem, m.workFolder, sizeof m.workFolder) < 0) {
    m.workFolder[0] = '\0';
    tw_eprintf("%s に一時フォルダを作成できません\n", parent);
    return 1;
  }
  m.workSlot = pf_cleanup_add(m.workFolder, PF_CLEANUP_FOLDER);
  if (pf_append(m.djpPath, sizeof m.djpPath, m.workFolder, "/TAGMEND.DJP") == 0)
    m.djpSlot = pf_cleanup_add(m.djpPath, PF_CLEANUP_FILE);
  if (m.workSlot < 0 || m.djpSlot < 0) {
    tw_eprintf("%s に一時フォルダを作成できません\n", parent);
    return 1;
  }
  return 0;
}

// Copies the input from `offset` on into `out`; 0, or -1 after a short
// read or write.
int copy_from(int in, int out, int64_t offset) {
  if (pf_seek(in, offset, SEEK_SET) != offset) return -1;
  std::vector<uint8_t> buf(kBlockSize);
  for (;;) {
    long n = pf_read(in, buf.data(), buf.size());
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (pf_write(out, buf.data(), static_cast<size_t>(n)) != n) return -1;
  }
}

// A new empty file beside the file, listed for the signal cleanup; its
// slot, or -1.
int make_temp_beside(const Mend& m, char* out, size_t outsz) {
  char dir[kPathSize];
  if (pf_append(dir, sizeof dir, m.folder, "/") < 0) return -1;
  SignalsHeld held;
  FILE* f = pf_create_unique(dir, kStem, ".TIF", out, outsz);
  if (!f) return -1;
  const int slot = pf_cleanup_add(out, PF_CLEANUP_FILE);
  if (std::fclose(f) != 0 || slot < 0) {
    pf_remove(out);
    pf_cleanup_remove(slot);
    return -1;
  }
  return slot;
}

// Writes the file from its header on to a temporary file beside it (with
// its mode and owner), then keeps the old file as .ORG and renames the new
// one over the name: at every moment the name holds the whole old file or
// the whole new one (on a file system without hard links it is missing for
// the moment between two renames). 0, or -1 with everything as it was.
int move_header(Mend& m, int64_t headerAt) {
  PF_OUTPUT out;
  if (pf_output_open(&out, m.path) < 0) return -1;
  if (copy_from(m.in, out.fd, headerAt) < 0 || pf_output_finish(&out) < 0) {
    pf_output_abort(&out);
    return -1;
  }
  SignalsHeld held;
  const int kept = pf_keep_as(m.path, m.orgName);
  if (kept < 0) {
    pf_output_abort(&out);
    return -1;
  }
  if (pf_output_commit(&out) == 0) return 0;
  if (kept == PF_KEPT_LINKED) pf_remove(m.orgName);
  else pf_rename(m.orgName, m.path);
  return -1;
}

// The status of `tagaudit <path> -c1 -nl`. tagaudit adds ".TIF" to a name
// without an extension, and would then check a neighbour of that name: such
// a file is checked through a second name of its own that has one.
constexpr int kAuditNoAlias = -3;
int audit(const char* path) {
  char alias[kPathSize] = "";
  int aliasSlot = -1;
  const char* name = path;
  if (!pf_has_extension(path)) {
    SignalsHeld held;
    if (pf_make_alias(path, kStem, ".TIF", alias, sizeof alias) < 0) return kAuditNoAlias;
    aliasSlot = pf_cleanup_add(alias, PF_CLEANUP_FILE);
    name = alias;
  }
  // A name that starts with '-' would be taken for an option.
  std::string arg = name[0] == '-' ? std::string("./") + name : std::string(name);
  const char* argv[] = {"tagaudit", arg.c_str(), "-c1", "-nl", nullptr};
  const int status = pf_run(argv, 1);
  drop_temp(alias, &aliasSlot);
  return status;
}

// tagaudit's check status never has bits 0 and 1 set: 2 says that it could
// not examine the file, anything else there (or a crash) that it did not
// run properly.
constexpr int kCheckNotTiff = 2;
bool is_check_result(int status) { return status >= 0 && (status & 3) == 0; }

// The rebuilt file is complete when it is a non-empty plain file that
// tagaudit reads as TIFF; it then gets the input's mode and owner.
bool rebuilt_file_is_good(const Mend& m, const char* path) {
  PF_FILE_INFO got{};
  int fd = pf_open_regular(path, &got);
  if (fd < 0) return false;
  bool ok = got.size > 0 && pf_apply_file_info(fd, &m.info) == 0;
  if (pf_close(fd) < 0) ok = false;
  return ok && is_check_result(audit(path));
}

// The rebuild with -W: roz_arid makes a DJP image of the file, the file is
// kept as .ERR, rawtotag writes the new file beside it, and the new file
// replaces it when it is good. The exit status.
int rebuild(Mend& m, int status) {
  tw_printf("\n正しいTIFF構文へ変換を行います。変更前のファイルは%sとして保存されます\n", m.errName);
  const char* plugin[] = {"roz_arid", "DJ505JC", m.path, m.djpPath, nullptr};
  const int pluginStatus = pf_run(plugin, 1);
  if (pluginStatus == -1) {
    tw_eprintf("指定プラグインが起動できません\n");
    return 1;
  }
  PF_FILE_INFO djp{};
  const int djpFd = pluginStatus == 0 ? pf_open_regular(m.djpPath, &djp) : -1;
  pf_close(djpFd);
  if (djpFd < 0 || djp.size == 0) {
    tw_eprintf("指定プラグインで変換できませんでした\n");
    return 1;
  }

  char rebuilt[kPathSize];
  int rebuiltSlot = make_temp_beside(m, rebuilt, sizeof rebuilt);
  if (rebuiltSlot < 0) {
    tw_eprintf("作成できません\n");
    return 1;
  }
  // The old file is kept as .ERR before the rebuild. While the name still
  // holds it too (a hard link), a signal takes the .ERR name away again.
  int kept, errSlot = -1;
  {
    SignalsHeld held;
    kept = pf_keep_as(m.path, m.errName);
    if (kept == PF_KEPT_LINKED) errSlot = pf_cleanup_add(m.errName, PF_CLEANUP_FILE);
  }
  if (kept < 0) {
    drop_temp(rebuilt, &rebuiltSlot);
    tw_eprintf("作成できません\n");
    return 1;
  }
  tw_printf("\r");

  const int cls = status >> 4;
  char classOpt[8], ifdOpt[8], orderOpt[8];
  std::snprintf(classOpt, sizeof classOpt, "-c%c", cls == 1 ? 'b' : cls == 3 ? 'g' : 'a');
  std::snprintf(ifdOpt, sizeof ifdOpt, "-i%d", (status >> 3) & 1);
  std::snprintf(orderOpt, sizeof orderOpt, "-b%d", (status >> 2) & 1);
  std::vector<const char*> args = {"rawtotag", m.djpPath, rebuilt, classOpt, ifdOpt, orderOpt};
  if (cls == 3) args.push_back("-s4");
  args.push_back(nullptr);
  const int rawStatus = pf_run(args.data(), 1);
  remove_work_folder(m);

  bool done = rawStatus == 0 && rebuilt_file_is_good(m, rebuilt);
  {
    SignalsHeld held;
    if (done && pf_rename(rebuilt, m.path) == 0) {
      rebuilt[0] = '\0';
    } else {
      done = false;
      // The old file now lives under its .ERR name alone, as the message says.
      if (kept == PF_KEPT_LINKED) pf_remove(m.path);
    }
    pf_cleanup_remove(errSlot);
    drop_temp(rebuilt, &rebuiltSlot);
  }
  if (done) {
    tw_puts("\nファイルを正規化しました。");
    return 0;
  }
  tw_eprintf("\nrawtotagによる変換に失敗しました。変更前のファイルは%sに残っています\n", m.errName);
  return 1;
}

int run(Mend& m) {
  m.in = pf_open_regular(m.path, &m.info);
  if (m.in == PF_NOT_REGULAR) {
    tw_eprintf("%s は通常のファイルではありません\n", m.input);
    return 1;
  }
  if (m.in < 0) {
    tw_eprintf("%s を開けません\n", m.input);
    return 1;
  }
  const int64_t headerAt = find_header(m.in);
  if (headerAt < 0) {
    tw_eprintf("%s にはTIFFヘッダが見つかりません。ファイルは変更しません\n", m.input);
    return 1;
  }
  // Backups are never overwritten: stop before anything is changed.
  if (headerAt > 0 && pf_exists(m.orgName)) {
    tw_eprintf("%sが既に存在するため、処理を中止します\n", m.orgName);
    return 1;
  }
  if (m.rebuild && pf_exists(m.errName)) {
    tw_eprintf("%sが既に存在するため、処理を中止します\n", m.errName);
    return 1;
  }
  if (m.rebuild) {
    if (int rc = make_work_folder(m)) return rc;
  }

  if (headerAt == 0) {
    tw_puts("TIFFヘッダは正常です。");
  } else {
    tw_printf("%lld バイト目からTIFFデータが始まっているので、", static_cast<long long>(headerAt));
    tw_puts("TIFFファイルを正規化します。");
    tw_printf("変更前のファイルは%sとして保存されます\n", m.orgName);
    if (move_header(m, headerAt) < 0) {
      tw_eprintf("作成できません\n");
      return 1;
    }
    tw_puts("TIFFヘッダを正規化しました。");
  }
  pf_close(m.in);
  m.in = -1;

  const int status = audit(m.path);
  if (status == kAuditNoAlias) {
    tw_eprintf("作成できません\n");
    return 1;
  }
  if (status == kCheckNotTiff) {
    tw_eprintf("%s はTIFFファイルとして検査できません\n", m.input);
    return 1;
  }
  if (!is_check_result(status)) {
    tw_eprintf("tagauditが起動できないため、TIFF構文を検査できません\n");
    return 1;
  }
  if (status == 0) return 0;
  if (!m.rebuild) {
    tw_puts("\nTIFF構文に矛盾する箇所があります。");
    tw_puts("必要に応じて-wオプションでファイルを修正してください");
    return 0;
  }
  return rebuild(m, status);
}

}  // namespace

int main(int argc, char** argv) {
  if (pf_guard_std_fds() < 0) return 1;
  // Each line reaches a redirected log before the long step that follows it.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  tw_puts("TAGMEND v1.00  TIFF header normalizer");

  // --help, -h and --version count anywhere before a "--"; after it every
  // word is a name, so that a name may begin with "-".
  int ended = 0;
  for (int i = 1; i < argc && !ended; ++i) {
    const PF_ARG kind = pf_arg_kind(argv[i], &ended);
    if (kind == PF_ARG_HELP) {
      print_usage(tw_puts);
      return 0;
    }
    if (kind == PF_ARG_VERSION) return 0;  // the banner is the version line
  }
  Mend m;
  ended = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    switch (pf_arg_kind(arg, &ended)) {
      case PF_ARG_END_OF_OPTIONS:
        break;
      case PF_ARG_NAME:
        if (m.input) return usage_error("処理ファイルは1つだけ指定してください: %s\n", arg);
        m.input = arg;
        break;
      default:
        if ((arg[1] == 'W' || arg[1] == 'w') && arg[2] == '\0') m.rebuild = true;
        else return usage_error("ｵﾌﾟｼｮﾝ -%s は間違った指定です\n", arg + 1);
    }
  }
  if (!m.input) {
    tw_eprintf("処理ファイル名を指定してください\n");
    print_usage(tw_eputs);
    return 1;
  }
  // A symbolic link is followed: the file at its end is mended, and its
  // backups lie beside it.
  if (pf_follow_links(m.input, m.path, sizeof m.path) < 0) {
    tw_eprintf("%s を開けません\n", m.input);
    return 1;
  }
  if (std::strlen(m.path) > kChildNameMax || pf_folder_of(m.folder, sizeof m.folder, m.path) < 0 ||
      std::strlen(m.folder) + kTempNameRoom > kChildNameMax ||
      pf_replace_extension(m.orgName, sizeof m.orgName, m.path, ".ORG") < 0 ||
      pf_replace_extension(m.errName, sizeof m.errName, m.path, ".ERR") < 0) {
    tw_eprintf("ファイル名が長すぎます: %s\n", m.input);
    return 1;
  }
  return finish(m, run(m));
}
