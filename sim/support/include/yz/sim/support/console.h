// The command lines of the simulator programs: their words one at a time,
// strict numbers and ports, the files they name, their exit codes, and how a
// server program waits for its end.  Used from a program's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace yz::sim::console {

// Exit codes every simulator program uses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // it could not serve or write what was asked
inline constexpr int kExitUsage = 2;   // a bad command line, or a file it names that cannot be used

// The words after the program's name.
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Done() const { return next_ >= argc_; }
  std::string Next() { return argv_[next_++]; }
  // The value that must follow option: false, with the reason in *why, when
  // the command line ends first.
  bool Value(const std::string& option, std::string* out, std::string* why);

 private:
  int argc_;
  char** argv_;
  int next_ = 1;
};

// Whether word is an option (a leading '-'); "-" alone is not.
bool IsOption(const std::string& word);

// A whole number in base (decimal by default) from min to max; false for
// anything else ("", "12x", " 1", "+1", "0x1f", a number out of range).
bool ParseNumber(std::string_view text, long long min, long long max, long long* out, int base = 10);
// The value of a port option: 0 (a port from the OS) to 65535; false with
// the reason in *why.
bool ParsePort(const std::string& option, const std::string& text, std::uint16_t* out, std::string* why);

// A whole file; false with "cannot read <path>: <the system's reason>".
bool ReadFile(const std::string& path, std::string* text, std::string* why);

// On stderr "<program>: <what>" and where the options are listed; returns
// kExitUsage.
int UsageError(const char* program, const std::string& what);
// On stderr "<program>: <why>" for a file the command line names that
// cannot be read or used; returns kExitUsage.
int FileError(const char* program, const std::string& why);
// The usage text on stdout; returns kExitOk.
int Help(const char* text);

// The command line of a server program: one file (a script or scenario),
// --port N, --until-signal and --help, and the program's own options, which
// `own` takes: it returns 1 when it took the word (reading its value from
// args), 0 when the word is not one of them, -1 with the reason in *why for
// a bad value.
struct ServerCommandLine {
  // Set by the caller: false for a program that runs without its file.
  bool fileRequired = true;
  std::string file;
  std::uint16_t port = 0;
  bool untilSignal = false;
};
using OwnOptions = std::function<int(const std::string& word, Args& args, std::string* why)>;
// -1 when the program goes on with *out filled; else its exit code: kExitOk
// after --help (the usage printed), kExitUsage after a bad command line (the
// word or the missing file named).  fileName names the file in messages
// ("SCRIPT").
int ReadServerCommandLine(int argc, char** argv, const char* program, const char* usage, const char* fileName,
                          ServerCommandLine* out, const OwnOptions& own = {});

// How a server program ends: when its standard input ends (the default), or
// when SIGINT or SIGTERM comes, for a program a script starts in the
// background.  Made before the program says it listens, so a signal that
// comes right after that line still ends it through Wait.
class EndWait {
 public:
  explicit EndWait(bool untilSignal);
  // Blocks until the end comes.
  void Wait();

 private:
  bool untilSignal_;
};

}  // namespace yz::sim::console
