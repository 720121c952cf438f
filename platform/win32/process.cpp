/*
 * Starts and controls child processes on Windows and reports this process's memory use.
 * detail::spawn builds the command line and, when any stream is redirected, opens inheritable
 * stream handles with open_stream. It limits inheritance to exactly those handles through a
 * handle-list attribute, then calls CreateProcessW. The returned Process::State owns the process
 * handle. Process waits on that handle, caches the exit code once the child has ended, and
 * terminates it on kill. os_script_command builds a cmd.exe line for running a script.
 */
#include <yz/platform/process.h>

#include <windows.h>

#include <psapi.h>

#include <cstring>

#include "../common/process_detail.h"
#include "win_error.h"

namespace yz::plat {

// Owns the process handle, which its destructor closes. wait sets ended and code together once the
// process has exited.
struct Process::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  bool ended = false;
  uint32_t code = 0;
  ~State() {
    if (process) ::CloseHandle(process);
  }
};

uint32_t current_process_id() noexcept { return static_cast<uint32_t>(::GetCurrentProcessId()); }

const char kProgramSuffix[] = ".exe";

const char* system_name() noexcept { return "Windows"; }

namespace {

// One of the process's memory counters in KiB; 0 when they cannot be read.
std::uint64_t memory_kib(SIZE_T PROCESS_MEMORY_COUNTERS::*counter) noexcept {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  // The byte count is truncated to KiB; for example, 1,500,000 bytes gives 1464.
  return static_cast<std::uint64_t>(counters.*counter) / 1024;
}

}  // namespace

std::uint64_t resident_memory_kib() noexcept { return memory_kib(&PROCESS_MEMORY_COUNTERS::WorkingSetSize); }

std::uint64_t peak_resident_memory_kib() noexcept {
  return memory_kib(&PROCESS_MEMORY_COUNTERS::PeakWorkingSetSize);
}

namespace {

using detail::set_win;

using detail::wide;

// Closes what it holds at scope end.
class OwnedHandle {
public:
  OwnedHandle() = default;
  // INVALID_HANDLE_VALUE is stored as null, so every check only tests h_ for null.
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() {
    if (h_) ::CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  // Closes any handle already held before taking the new one.
  void reset(HANDLE h) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

private:
  HANDLE h_ = nullptr;
};

// An inheritable handle for one standard stream of the child.
bool open_stream(const detail::Redirect& r, DWORD std_id, bool write, OwnedHandle& out, std::error_code* ec) {
  // Every handle created or duplicated here is marked inheritable.
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE h = nullptr;
  switch (r.kind) {
    case StdStream::Kind::inherit: {
      // The parent's own stream may not be inheritable, so an inheritable duplicate is passed, and
      // OwnedHandle later closes only that duplicate.
      HANDLE own = ::GetStdHandle(std_id);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) {
        // No stream of our own to pass: the child gets NUL instead.
        h = ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
      } else if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &h, 0, TRUE,
                                    DUPLICATE_SAME_ACCESS)) {
        h = nullptr;
      }
      break;
    }
    case StdStream::Kind::null:
      h = ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                        OPEN_EXISTING, 0, nullptr);
      break;
    case StdStream::Kind::file:
      // Output files are created or truncated, and input files must already exist.
      h = ::CreateFileW(wide(r.path), write ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                        write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
  }
  // DuplicateHandle leaves null and CreateFileW returns INVALID_HANDLE_VALUE, so both count as
  // failure.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    set_win(ec, ::GetLastError());
    return false;
  }
  out.reset(h);
  return true;
}

}  // namespace

namespace detail {

std::u16string os_system_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // A return of 0 means failure, and a value above MAX_PATH means the buffer was too small. Either
  // case falls back to the fixed path.
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return u"C:\\Windows\\System32";
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

ScriptCommand os_script_command(std::u16string_view path) {
  ScriptCommand out;
  out.program = os_system_folder() + u"\\cmd.exe";
  // /d: no AutoRun commands.  /c with a line that starts with a quote: cmd
  // drops the first and the last quote and runs the rest, "<path>".
  out.command_line = u"\"" + out.program + u"\" /d /c \"\"";
  // For example, the path C:\a b.bat gives "…\cmd.exe" /d /c ""C:\a b.bat"". cmd strips the outer
  // pair of quotes, which leaves the path still quoted.
  out.command_line += path;
  out.command_line += u"\"\"";
  return out;
}

Process::StatePtr spawn(const SpawnRequest& r, std::error_code* ec) {
  // With use_line set, command_line is passed as given; otherwise the line is built from program
  // and args.
  std::u16string line = r.use_line ? r.command_line : build_command_line(r.program, r.args);
  // CreateProcessW may write into its command-line buffer, so it gets a writable, NUL-terminated
  // copy of the 16-bit units.
  std::vector<wchar_t> cmd(line.size() + 1, L'\0');
  std::memcpy(cmd.data(), line.data(), line.size() * sizeof(char16_t));

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (r.no_window) flags |= CREATE_NO_WINDOW;

  // Handles are inherited only when a stream is redirected. With all three set to inherit, inherit
  // stays FALSE and no handle list is made.
  const bool redirect = r.in.kind != StdStream::Kind::inherit || r.out.kind != StdStream::Kind::inherit ||
                        r.err.kind != StdStream::Kind::inherit;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOW);
  OwnedHandle in, out, err;
  std::vector<unsigned char> attr_buf;
  HANDLE list[3];
  DWORD listed = 0;
  BOOL inherit = FALSE;
  if (redirect) {
    // Standard-stream handles reach a child only through inheritance; the
    // handle list limits what is inherited to these three.
    Redirect stdin_from = r.in;
    // Once streams are redirected, a stdin left at inherit is given NUL rather than the parent's
    // input.
    if (stdin_from.kind == StdStream::Kind::inherit) stdin_from.kind = StdStream::Kind::null;
    if (!open_stream(stdin_from, STD_INPUT_HANDLE, false, in, ec)) return nullptr;
    if (!open_stream(r.out, STD_OUTPUT_HANDLE, true, out, ec)) return nullptr;
    // With err_to_out set, stderr is a second inheritable handle to the same output object, so
    // both streams share one file position.
    if (r.err_to_out) {
      HANDLE dup = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), out.get(), ::GetCurrentProcess(), &dup, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        set_win(ec, ::GetLastError());
        return nullptr;
      }
      err.reset(dup);
    } else if (!open_stream(r.err, STD_ERROR_HANDLE, true, err, ec)) {
      return nullptr;
    }
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = err.get();
    list[listed++] = in.get();
    list[listed++] = out.get();
    list[listed++] = err.get();

    // This first call only reports the needed buffer size and fails by design, which is why its
    // result is not checked.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
      set_win(ec, ::GetLastError());
      return nullptr;
    }
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, listed * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      // The error is saved before DeleteProcThreadAttributeList can change it.
      const DWORD e = ::GetLastError();
      ::DeleteProcThreadAttributeList(attrs);
      set_win(ec, e);
      return nullptr;
    }
    si.lpAttributeList = attrs;
    // cb is raised to the extended size so that CreateProcessW reads lpAttributeList.
    si.StartupInfo.cb = sizeof si;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }

  PROCESS_INFORMATION pi{};
  const BOOL made = ::CreateProcessW(wide(r.program), cmd.data(), nullptr, nullptr, inherit, flags, nullptr,
                                     r.working_dir.empty() ? nullptr : wide(r.working_dir), &si.StartupInfo, &pi);
  // Read before DeleteProcThreadAttributeList, which may change the last error.
  const DWORD e = ::GetLastError();
  if (si.lpAttributeList) ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!made) {
    set_win(ec, e);
    return nullptr;
  }
  ::CloseHandle(pi.hThread);
  // Only the process handle is kept. The parent's stream copies in in, out and err close on
  // return, while the child keeps its inherited ones.
  Process::StatePtr s(new Process::State);
  s->process = pi.hProcess;
  s->pid = pi.dwProcessId;
  return s;
}

}  // namespace detail

void Process::StateDeleter::operator()(State* s) const noexcept { delete s; }

Process::Process() noexcept = default;
Process::~Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;

bool Process::valid() const noexcept { return state_ != nullptr; }
uint32_t Process::id() const noexcept { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

// A negative ms waits forever, and 0 just polls. A timeout and a failure both return false. Once
// ended, later calls return true without waiting.
bool Process::wait(int ms) {
  if (!state_) return false;
  if (state_->ended) return true;
  const DWORD r = ::WaitForSingleObject(state_->process, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
  if (r != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(state_->process, &code);
  state_->code = code;
  state_->ended = true;
  return true;
}

std::optional<uint32_t> Process::exit_code() const noexcept {
  if (!state_ || !state_->ended) return std::nullopt;
  return state_->code;
}

bool Process::kill(std::error_code* ec) {
  if (!state_) {
    set_win(ec, ERROR_INVALID_HANDLE);
    return false;
  }
  // A process that has already ended counts as killed.
  if (wait(0)) {
    if (ec) ec->clear();
    return true;
  }
  // A successful kill returns before ended is set; exit_code stays empty until wait sees the exit,
  // which then reports kKilledExitCode.
  if (!::TerminateProcess(state_->process, kKilledExitCode)) {
    const DWORD e = ::GetLastError();
    // It may have ended between the look and the call.
    if (wait(0)) {
      if (ec) ec->clear();
      return true;
    }
    set_win(ec, e);
    return false;
  }
  if (ec) ec->clear();
  return true;
}

// Drops the State and closes the handle without ending the child.
void Process::release() noexcept { state_.reset(); }

bool kill_process(uint32_t pid, std::error_code* ec) {
  // Asks only for the terminate right. The error is read before CloseHandle can overwrite it.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) {
    set_win(ec, ::GetLastError());
    return false;
  }
  const BOOL ok = ::TerminateProcess(h, kKilledExitCode);
  const DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) {
    set_win(ec, e);
    return false;
  }
  if (ec) ec->clear();
  return true;
}

}  // namespace yz::plat
