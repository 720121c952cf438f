// Processes: starting a program, waiting for it with a time-out, its exit
// code, ending it by id, and the command-line rules of Windows.
//
// Arguments.  A program gets a list of arguments, never one text for a shell
// to read, so no argument can change what runs.  Windows hands a child one
// command line, which the child splits back with the CommandLineToArgvW rules;
// build_command_line writes the line that those rules split into exactly the
// list given, and split_command_line applies the rules.  Linux passes the list
// to the child as argv directly; both functions exist there too, so the rules
// are tested on both systems.  The program's own path is executable_path()
// in file.h.
//
// Texts.  Narrow texts (paths, arguments) are GBK and char16_t texts UTF-16,
// as in file.h; on Linux they reach the child as UTF-8.
//
// Handles.  The child inherits no handle of this process other than its
// standard streams: on Linux every descriptor from 3 up is closed in the child,
// on Windows only the standard-stream handles are passed on.  The environment
// is inherited.
//
// Errors: fallible functions take an optional `std::error_code* ec`, set to
// the OS error on failure (GetLastError() on Windows, errno on Linux; an
// argument that cannot be passed at all is std::errc::invalid_argument) and
// cleared on success.
//
// Thread safety: the free functions may be called from any thread.  A
// Process object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yz::plat {

// The OS process id (GetCurrentProcessId / getpid).
uint32_t current_process_id() noexcept;

// True in a Windows build, for code whose behaviour differs by system.
#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The name of the operating system this build runs on: "Windows" or "Linux".
const char* system_name() noexcept;

// The file-name suffix of this system's programs: ".exe" on Windows, none on
// Linux.
extern const char kProgramSuffix[];

// The process's resident memory in KiB (working set on Windows, resident set
// on Linux); 0 when it cannot be read.
std::uint64_t resident_memory_kib() noexcept;
// The highest it has been since the process started (peak working set on
// Windows, VmHWM on Linux); 0 when it cannot be read.
std::uint64_t peak_resident_memory_kib() noexcept;

// Where one standard stream of a child goes.
struct StdStream {
  enum class Kind {
    inherit,  // this process's own stream
    null,     // discarded (/dev/null, NUL)
    file,     // `path`: for stdin read from the start, for the others created or emptied
  };
  Kind kind = Kind::inherit;
  std::string path;  // GBK; for Kind::file

  static StdStream Inherit() { return {}; }
  static StdStream Null() { return {Kind::null, {}}; }
  static StdStream File(std::string path) { return {Kind::file, std::move(path)}; }
};

struct ProcessOptions {
  // The child's current folder (GBK); empty: this process's.  A relative
  // program path is still taken from this process's current folder.
  std::string working_dir;
  // Windows: no console window for a console program (CREATE_NO_WINDOW).
  // Linux has no such window; the flag changes nothing there.
  bool no_window = false;
  // stdin, stdout and stderr.  When stdout and stderr name the same file
  // they share one open file, so neither overwrites the other.  While any
  // stream is redirected, an inherited stdin reads nothing (null) instead.
  StdStream in;
  StdStream out;
  StdStream err;
  // Linux: the child leads a process group of its own and kill() ends the
  // whole group, so helpers the child starts end with it.  Windows: ignored
  // (kill ends the one process).
  bool own_group = false;
};

// The exit code reported for a process ended by kill() or kill_process():
// 128 + SIGKILL on Linux, and the code TerminateProcess is given on Windows.
inline constexpr uint32_t kKilledExitCode = 137;

// Waits without an end (Process::wait).
inline constexpr int kWaitForever = -1;

// One started child.  Move-only.  The destructor lets the child go on
// running: it only gives up this handle on it (the updater starts the main
// program and ends).  On Linux a child that ended and was never waited for
// stays a zombie until this process ends.
class Process {
public:
  Process() noexcept;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (a path; no search of PATH) with `args` (without the
  // program itself: the child's argv[0] is `program`).  Refused, touching
  // nothing, while this object still holds a running child, for an empty
  // program, a program path holding '"', any text holding a NUL, and any text
  // that is not valid GBK / UTF-16.  False also when the program cannot be
  // started (not found, not executable), with the OS error.
  bool start(std::string_view program, const std::vector<std::string>& args,
             const ProcessOptions& options = {}, std::error_code* ec = nullptr);
  bool start(std::u16string_view program, const std::vector<std::u16string>& args,
             const ProcessOptions& options = {}, std::error_code* ec = nullptr);

  // Starts `program` with `command_line` as the one line the child gets, its
  // first item being the program's name as the child sees it.  Windows hands
  // the line over as it is; Linux splits it by the split_command_line rules
  // and passes the items after the first as the arguments.  Refused as start
  // refuses, and for a line holding a NUL.
  bool start_with_line(std::u16string_view program, std::u16string_view command_line,
                       const ProcessOptions& options = {}, std::error_code* ec = nullptr);

  // True while this object holds a child (running or ended but not released).
  bool valid() const noexcept;
  // The child's process id; 0 without one.
  uint32_t id() const noexcept;

  // Waits up to `ms` (kWaitForever: without end) for the child to end; true
  // once it has ended.  wait(0) only looks.
  bool wait(int ms);
  bool running() { return valid() && !wait(0); }

  // The exit code once the child has ended (see wait); nothing before that or
  // without a child.  On Linux a child ended by a signal reports 128 + signal.
  std::optional<uint32_t> exit_code() const noexcept;

  // Ends the child at once (SIGKILL / TerminateProcess); it then reports
  // kKilledExitCode.  True also when it had ended already.  Call wait() to
  // see it gone.
  bool kill(std::error_code* ec = nullptr);

  // Gives up the handle without touching the child.
  void release() noexcept;

  struct State;
  struct StateDeleter {
    void operator()(State* s) const noexcept;
  };
  using StatePtr = std::unique_ptr<State, StateDeleter>;

private:
  StatePtr state_;
};

// Ends the process with this id at once, as Process::kill does (without
// ending a group).  False when there is no such process or it may not be
// ended.  Prefer Process::kill for one's own children: an id is reused once
// its process has gone.
bool kill_process(uint32_t pid, std::error_code* ec = nullptr);

// The command line the CommandLineToArgvW rules split into `program`
// followed by `args`: the program quoted when it holds a blank or is empty
// (the rules take it to the next quote without escapes, so it must not hold
// '"'), each argument as it is when it holds no blank or quote and is not
// empty, else in quotes with '"' escaped and the backslashes before a quote
// doubled.
std::u16string build_command_line(std::u16string_view program, const std::vector<std::u16string>& args);
// The narrow form works on GBK text (through UTF-16, since a GBK trail byte
// may be a backslash); nullopt when a text is not valid GBK.
std::optional<std::string> build_command_line(std::string_view program, const std::vector<std::string>& args);

// How a command script (".bat", ".cmd") is started: the program to name and
// the whole command line.  Windows: <system folder>\cmd.exe with
// `"<cmd.exe>" /d /c ""<path>""` (no AutoRun; cmd strips the outer quotes and
// runs the quoted path, so blanks in it cannot start another program).
// Linux: /bin/sh with the path as its one argument.  nullopt for a path that
// cmd would read as more than a name: one holding '"', '%' or a control
// character (the same rule on both systems).
struct ScriptCommand {
  std::u16string program;
  std::u16string command_line;
};
std::optional<ScriptCommand> script_command(std::u16string_view path);

// The system folder (GetSystemDirectoryW); "/bin" on Linux.
std::u16string system_folder();

// Splits a command line by the CommandLineToArgvW rules (the first item by the
// program-name rule).  An empty or blank line gives no items.
std::vector<std::u16string> split_command_line(std::u16string_view line);
std::optional<std::vector<std::string>> split_command_line(std::string_view line);

}  // namespace yz::plat
