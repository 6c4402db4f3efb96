// Helpers shared by the tests: temporary folders, files, running the built
// programs, and the expected console text in Shift_JIS.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace twtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> files() const;

 private:
  std::string path_;
};

// Names in a folder, sorted (none when it cannot be read).
std::vector<std::string> listFolder(const std::string& path);

void writeFile(const std::string& path, const Bytes& data);
void writeText(const std::string& path, const std::string& text);
Bytes readFile(const std::string& path);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

struct RunResult {
  int status = -1;  // exit status, or -1 when it could not be run
  std::string out;  // standard output, bytes
  std::string err;  // standard error, bytes
};

// Runs a built program (by its name in the build's bin folder, or a full
// path) with the arguments, in `cwd` (empty: the current folder), with
// TAGWORK_CHARSET=SJIS unless `env` sets it; `env` entries are added to the
// environment (a value of "\x01" unsets the variable). Standard input is
// empty.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::map<std::string, std::string>& env = {});
// As runProgram, with `input` as the program's standard input.
RunResult runProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::string& cwd = "",
                              const std::map<std::string, std::string>& env = {});
// As runProgram, with standard error on a pseudo-terminal (passing bytes
// unchanged): `err` is what the terminal received.
RunResult runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd = "", const std::map<std::string, std::string>& env = {});
std::string binPath(const std::string& program);

// A program started as runProgram starts it, still running: the test can
// wait for a text on its standard output, signal it, then finish it.
struct RunningProgram {
  int pid = -1;  // -1 when it could not be started
  int outFd = -1, errFd = -1, inFd = -1;
  const std::string* input = nullptr;  // what is still to be written to inFd
  size_t written = 0;
  std::string out, err;  // read so far
};
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd = "", const std::map<std::string, std::string>& env = {});
// Reads the program's output until `text` appears on its standard output
// (true), or it closes its streams or `seconds` pass (false).
bool waitForOutput(RunningProgram& run, const std::string& text, double seconds);
// Reads the rest of its output and waits for it. A program still writing
// after `seconds` is killed and reported with status -1; one ended by a
// signal has status 128 + the signal.
RunResult finishProgram(RunningProgram& run, double seconds = 60);

// The pixels of the first image of a TIFF file as Pillow decodes them, as
// 24-bit RGB (16-bit grey by the high byte of each sample). Unavailable
// when no Python with Pillow is installed.
enum class PillowResult { ok, unavailable, failed };
PillowResult pillowRgb(const std::string& tiff, Bytes* rgb, std::string* why = nullptr);
// The samples of the first image as Pillow decodes and holds them (CMYK:
// four bytes a pixel), not converted.
PillowResult pillowSamples(const std::string& tiff, Bytes* samples, std::string* why = nullptr);

// The UTF-8 text in Shift_JIS, as the programs print it with TAGWORK_CHARSET=SJIS.
std::string sjis(std::string_view utf8);

// A recording printer for the library's messages: installs itself, keeps
// every message (in the console's encoding) and restores the previous one.
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  const std::vector<std::string>& messages() const;
  void clear();
};

// Whether a program can be found on PATH (for the interoperability tests),
// and its full path there ("" when it cannot).
bool onPath(const std::string& program);
std::string toolPath(const std::string& program);

// Sets (or unsets, for null) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace twtest
