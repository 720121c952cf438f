// Processes of the system by id: listing them with their image file, opening
// one to wait for or end it, and waiting for many at once.
//
// Windows: Tool Help snapshots (the image name of each process, the path of
// its first module), OpenProcess, WaitForMultipleObjects in groups of 64,
// TerminateProcess.  Linux: /proc/<pid>/exe (the image is the file the link
// names; a process whose link cannot be read is one we may not look at),
// pidfd_open, poll, and SIGKILL through the process's descriptor, so a
// signal never reaches a process that took over a reused id.
//
// Texts are UTF-16; paths come as the system reports them (Linux: the link's
// text, which ends in " (deleted)" once the file is gone).
//
// Thread safety: free functions from any thread; a ProcessHandle is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace yz::plat {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::u16string image_name;  // the program file's name without its folder
};

// Every process the system lists now.  False only when no list can be taken
// (no snapshot, no /proc).
bool list_processes(std::vector<ProcessEntry>& out, std::error_code* ec = nullptr);

// The full path of the process's first module (its program file).  Empty
// when the process cannot be looked at or has gone.
std::u16string process_image_path(std::uint32_t pid, std::error_code* ec = nullptr);

// What a handle is opened for.
enum ProcessAccess : unsigned {
  process_synchronize = 1,  // may be waited for
  process_terminate = 2,    // may be ended
};

enum class WaitAllResult {
  ended,     // every process has ended
  timeout,   // the time ran out first
  failed,    // no handle, a handle not open, or the system refused the wait
};

class ProcessHandle;
WaitAllResult wait_all(const std::vector<const ProcessHandle*>& handles, std::uint32_t timeout_ms);

// An open process: waited for without being its parent, and ended.
// Move-only; the destructor closes the handle and leaves the process alone.
class ProcessHandle {
 public:
  ProcessHandle() noexcept;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Opens the process with the rights asked (ProcessAccess bits).  Any
  // process held before is closed first.  False when there is no such
  // process or it may not be opened.
  bool open(std::uint32_t pid, unsigned access, std::error_code* ec = nullptr);
  bool is_open() const noexcept;
  std::uint32_t pid() const noexcept;
  // A number for log lines: the Windows handle value, the descriptor on Linux.
  std::uint32_t native_value() const noexcept;

  // Ends the process with exit_code (Windows; Linux: SIGKILL, the code
  // cannot be chosen).  Windows refuses a handle opened without
  // process_terminate, as the system does; Linux checks the same bit.
  bool terminate(std::uint32_t exit_code, std::error_code* ec = nullptr);
  void close() noexcept;

  struct Impl;

 private:
  friend WaitAllResult wait_all(const std::vector<const ProcessHandle*>& handles, std::uint32_t timeout_ms);
  std::unique_ptr<Impl> impl_;
};

// Waits up to timeout_ms (0xFFFFFFFF: without end) until every process of
// the list has ended.  Any number of handles: Windows waits in groups of 64,
// one after the other, within the one time limit.
WaitAllResult wait_all(const std::vector<const ProcessHandle*>& handles, std::uint32_t timeout_ms);

}  // namespace yz::plat
