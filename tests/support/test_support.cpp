/*
 * Runs programs as child processes and collects what they print, and gives the tests scratch
 * folders, whole-file reads and writes and a recorder for library messages. The run functions go
 * through startWith, which builds environment, arguments and streams and spawns the child. pump
 * then moves bytes between the pipes and the RunningProgram, and finishProgram drains the rest,
 * reaps the child and turns its wait status into a result. A started program must end in
 * finishProgram, because nothing else here waits for its pid. The Pillow checks use the same path,
 * with a temporary folder for the decoded picture.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tagwork.h"
#include "tw_console.h"

extern char** environ;

namespace twtest {

// Works depth first, because rmdir removes only an empty folder. lstat does not follow links, so a
// link to a folder is unlinked and its target is left alone.
static void removeTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(p);
      else unlink(p.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

TempDir::TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/twtest.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { removeTree(path_); }

std::vector<std::string> TempDir::files() const { return listFolder(path_); }

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  // readdir gives names in no fixed order, so sorting is what lets tests compare the list
  // directly.
  std::sort(out.begin(), out.end());
  return out;
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // One check covers a failed open too, since writing to a stream that did not open leaves it in
  // the failed state.
  if (!f) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as empty; fileExists tells a missing file from an empty
  // one.
  if (!f) return {};
  // In one piece: the tests read files of tens of MiB.
  std::stringstream all;
  all << f.rdbuf();
  const std::string s = std::move(all).str();
  return Bytes(s.begin(), s.end());
}

std::string readText(const std::string& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

bool fileExists(const std::string& path) {
  struct stat st;
  // With lstat a link counts as existing even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

std::string binPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  return std::string(TW_BIN_DIR) + "/" + program;
}

namespace {

// How a run's standard streams are connected.
struct RunStreams {
  const std::string* input = nullptr;  // null: standard input is /dev/null
  bool errOnTerminal = false;          // standard error on a pseudo-terminal
};

// On failure the returned run keeps pid -1, which finishProgram turns into status -1. Only a
// pointer to the input is stored, so that string must outlive the run.
RunningProgram startWith(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::map<std::string, std::string>& env, const RunStreams& streams) {
  RunningProgram run;
  // A map keeps one value per name. The layers go in by rising priority: inherited variables, the
  // SJIS default, then the caller's entries, so a caller can override or unset either of the
  // others.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  vars["TAGWORK_CHARSET"] = "SJIS";
  for (auto& [k, v] : env) {
    if (v == "\x01") vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  // The pointers are taken only once envStrings is complete, since growing the vector would move
  // the strings and leave them dangling. The argv list below follows the same order.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = binPath(program);
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Index 0 is a pipe's read end and 1 its write end, so this process keeps index 0 of the output
  // pipes but index 1 of the input pipe.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0) return run;
  if (streams.errOnTerminal) {
    // The terminal passes bytes unchanged (no line-end translation).
    errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0) return run;
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    errPipe[1] = open(ptsname(errPipe[0]), O_RDWR | O_NOCTTY);
    if (errPipe[1] < 0) return run;
    termios raw;
    tcgetattr(errPipe[1], &raw);
    cfmakeraw(&raw);
    tcsetattr(errPipe[1], TCSANOW, &raw);
  } else if (pipe(errPipe) != 0) {
    return run;
  }
  if (streams.input && pipe(inPipe) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (streams.input) {
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    // If the child kept a copy of the write end of its own input, it would never see end of file
    // there.
    posix_spawn_file_actions_addclose(&fa, inPipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  // The change of folder happens in the child before the program is executed, so a relative
  // program path is looked up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // A program that stops reading its input must not end the test with
  // SIGPIPE; the program itself gets the default action back.
  if (streams.input) signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, so the default has to be asked for. This is done
  // for runs without input too, because an earlier run with input leaves SIGPIPE ignored in this
  // process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // These copies must go, or the read ends would not report end of stream after the child has
  // exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (streams.input) {
    close(inPipe[0]);
    // A blocking write of more than the pipe can hold would stall pump while the child waits for
    // its own output to be read, and neither would move on.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  }
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (streams.input) close(inPipe[1]);
    return run;
  }
  run.pid = pid;
  run.outFd = outPipe[0];
  run.errFd = errPipe[0];
  // Empty input closes the pipe at once, so the program meets end of file straight away and pump
  // has nothing to write.
  if (streams.input && !streams.input->empty()) {
    run.inFd = inPipe[1];
    run.input = streams.input;
  } else if (streams.input) {
    close(inPipe[1]);
  }
  return run;
}

// Output is read while the input is written (a program may answer before
// it has read everything), until every stream is closed, `until` appears
// on standard output, or `deadline` has passed.
void pump(RunningProgram& run, const std::string& until, std::chrono::steady_clock::time_point deadline) {
  // Pointers to the fields let a close here store -1 in the run itself. That marks the stream as
  // finished for later calls too, and poll skips negative descriptors.
  int* fd[3] = {&run.outFd, &run.errFd, &run.inFd};
  std::string* dest[2] = {&run.out, &run.err};
  char buf[65536];
  for (;;) {
    // Tested before reading, so text collected by an earlier call counts at once.
    if (!until.empty() && run.out.find(until) != std::string::npos) return;
    pollfd fds[3] = {{*fd[0], POLLIN, 0}, {*fd[1], POLLIN, 0}, {*fd[2], POLLOUT, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int n = poll(fds, 3, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the deadline passed inside poll.
    if (n <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hangup without data has to lead to a read as well: the read returns 0, and that is what
      // closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        dest[i]->append(buf, static_cast<size_t>(r));
      } else {  // end of the stream (a terminal says EIO once the program has gone)
        close(*fd[i]);
        *fd[i] = -1;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A write may take only part of the input, and written remembers how far it got. Of 100000
      // bytes a first write might take 65536, and the next round then offers the other 34464.
      ssize_t w = write(fds[2].fd, run.input->data() + run.written, run.input->size() - run.written);
      if (w > 0) run.written += static_cast<size_t>(w);
      // EAGAIN and EINTR are left for the next round. Other errors, such as EPIPE from a program
      // that has closed its input, end the writing.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || run.written == run.input->size()) {
        close(*fd[2]);  // all written, or the program stopped reading
        *fd[2] = -1;
      }
    }
  }
}

// Goes through a floating-point duration, so fractions count: 0.5 gives a deadline 500 ms ahead.
std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                            const std::map<std::string, std::string>& env) {
  return startWith(program, args, cwd, env, {});
}

bool waitForOutput(RunningProgram& run, const std::string& text, double seconds) {
  pump(run, text, after(seconds));
  // pump does not say why it returned, so the text is looked for once more.
  return run.out.find(text) != std::string::npos;
}

RunResult finishProgram(RunningProgram& run, double seconds) {
  RunResult res;
  if (run.pid < 0) return res;
  pump(run, "", after(seconds));
  // pump leaves an output open only when it stopped before the end of that stream. A process that
  // inherited the stream and still holds it therefore makes the run late, even if the program
  // itself has exited.
  const bool late = run.outFd >= 0 || run.errFd >= 0;
  if (late) kill(run.pid, SIGKILL);
  // Closing comes before waiting, so a program that has closed its outputs but still reads its
  // input gets end of file instead of keeping waitpid waiting.
  for (int* fd : {&run.outFd, &run.errFd, &run.inFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A second call then returns at once and cannot signal a pid the system has since given to
  // another process.
  run.pid = -1;
  res.out = std::move(run.out);
  res.err = std::move(run.err);
  // Exit code 3 gives 3 and an end by SIGTERM (15) gives 143. A late run gives -1, not the 137 its
  // SIGKILL would suggest.
  res.status = late ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

// A run that does not end within ten minutes has hung: it is stopped.
constexpr double kRunLimit = 600;

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
  RunningProgram run = startWith(program, args, cwd, env, {});
  return finishProgram(run, kRunLimit);
}

RunResult runProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::string& cwd,
                              const std::map<std::string, std::string>& env) {
  RunStreams streams;
  // The pointer stays valid because the run is finished before this function returns.
  streams.input = &input;
  RunningProgram run = startWith(program, args, cwd, env, streams);
  return finishProgram(run, kRunLimit);
}

RunResult runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, const std::map<std::string, std::string>& env) {
  RunStreams streams;
  streams.errOnTerminal = true;
  RunningProgram run = startWith(program, args, cwd, env, streams);
  return finishProgram(run, kRunLimit);
}

std::string sjis(std::string_view utf8) { return tw_to_sjis(utf8); }

// The installed printer receives nothing but the text, so the list and the previous printer live
// here and not in the recorder. Only one MessageRecorder may be alive at a time: a second would
// empty the list and overwrite the saved printer.
static std::vector<std::string> g_messages;
static TW_PRINTER g_previous = nullptr;

static void recordMessage(const char* m) { g_messages.emplace_back(m); }

MessageRecorder::MessageRecorder() {
  g_messages.clear();
  g_previous = TwReport;
  TwSetErrorPrinter(recordMessage);
}

MessageRecorder::~MessageRecorder() { TwSetErrorPrinter(g_previous); }

// This is the shared list itself, not a copy, so it grows with later messages and is emptied by
// clear or by the next recorder.
const std::vector<std::string>& MessageRecorder::messages() const { return g_messages; }

void MessageRecorder::clear() { g_messages.clear(); }

std::string toolPath(const std::string& program) {
  const char* p = std::getenv("PATH");
  if (!p) return "";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty PATH entry stands for the current folder.
    std::string f = (dir.empty() ? "." : dir) + "/" + program;
    if (access(f.c_str(), X_OK) == 0) return f;
  }
  return "";
}

bool onPath(const std::string& program) { return !toolPath(program).empty(); }

namespace {

// Runs Python with Pillow on the file: `samples` 1 writes the decoded
// samples as Pillow holds them, 0 the picture as 24-bit RGB.
PillowResult runPillow(const std::string& tiff, int samples, Bytes* out, std::string* why) {
  // The system's Python is the one the distribution's Pillow belongs to.
  std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : toolPath("python3");
  if (python.empty()) return PillowResult::unavailable;
  // Exit code 3 is kept for a missing Pillow, while an uncaught Python error exits with 1. 16-bit
  // grey is reduced by hand to its high byte, written three times: 0x1234 becomes 12 12 12.
  // Clamping to 65535 first keeps wider samples within the 255 that bytes() accepts.
  const char* script =
      "import sys\n"
      "try:\n"
      "    from PIL import Image\n"
      "except ImportError:\n"
      "    sys.exit(3)\n"
      "im = Image.open(sys.argv[1])\n"
      "if sys.argv[3] == '1':\n"
      "    data = im.tobytes()\n"
      "elif im.mode.startswith('I;16') or im.mode == 'I':\n"
      "    data = bytes(min(v, 65535) >> 8 for v in im.getdata() for _ in range(3))\n"
      "else:\n"
      "    data = im.convert('RGB').tobytes()\n"
      "open(sys.argv[2], 'wb').write(data)\n";
  TempDir dir;
  RunResult r = runProgram(python, {"-c", script, tiff, dir / "out.bin", std::to_string(samples)});
  if (r.status == 3) return PillowResult::unavailable;
  // This includes a run stopped at the time limit, whose status is -1. The output is assigned only
  // on success, so on failure the caller's bytes keep their old value.
  if (r.status != 0) {
    if (why) *why = r.err;
    return PillowResult::failed;
  }
  *out = readFile(dir / "out.bin");
  return PillowResult::ok;
}

}  // namespace

PillowResult pillowRgb(const std::string& tiff, Bytes* rgb, std::string* why) { return runPillow(tiff, 0, rgb, why); }

PillowResult pillowSamples(const std::string& tiff, Bytes* samples, std::string* why) {
  return runPillow(tiff, 1, samples, why);
}

}  // namespace twtest
