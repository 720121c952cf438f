/*
 * Starts and tracks child processes on Linux with posix_spawn. detail::spawn turns a SpawnRequest
 * into argv, file actions for the three standard streams and spawn attributes, and returns a
 * Process::State holding the pid. Process owns that state, and wait, kill and release check it
 * through reap, which records the exit code once waitpid has collected the child and afterwards
 * answers from the stored result. A normal exit gives its status, a death by signal gives 128 plus
 * the signal number, and a child reaped elsewhere gives 0xFFFFFFFF. Memory queries read
 * /proc/self.
 */
#include <yz/platform/process.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../common/process_detail.h"
#include "errno_code.h"

extern char** environ;

namespace yz::plat {

struct Process::State {
  pid_t pid = -1;
  bool own_group = false;
  bool ended = false;
  uint32_t code = 0;
};

uint32_t current_process_id() noexcept { return static_cast<uint32_t>(::getpid()); }

const char kProgramSuffix[] = "";

const char* system_name() noexcept { return "Linux"; }

// The second field of statm counts resident pages, and pages times page size over 1024 gives KiB:
// 300 pages of 4096 bytes give 1200. Any failure gives 0.
std::uint64_t resident_memory_kib() noexcept {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  return resident > 0 && page > 0 ? static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page) / 1024 : 0;
}

// VmHWM is already given in kB; a missing or unreadable line gives 0.
std::uint64_t peak_resident_memory_kib() noexcept {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      if (std::sscanf(line + 6, "%llu", &kib) != 1) kib = 0;
      break;
    }
  }
  std::fclose(f);
  return kib;
}

namespace {

using detail::set_errno;

// Text that does not convert becomes an empty string.
std::string utf8(const std::u16string& s) { return utf16_to_utf8(s).value_or(std::string()); }

// Reaps the child when it has ended; true once it has.
bool reap(Process::State& s, bool block) {
  // Once ended, the stored code is returned and waitpid is not called again for that pid.
  if (s.ended) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(s.pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // 0 comes back only with WNOHANG, while the child still runs.
  if (r == 0) return false;
  s.ended = true;
  if (r < 0) {
    // Someone else reaped it (a SIGCHLD handler set to ignore, say): its
    // code is lost.
    s.code = 0xFFFFFFFFu;
  } else if (WIFEXITED(status)) {
    s.code = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // Signal 9 gives 137.
    s.code = 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return true;
}

// ok_ records whether init succeeded, so destroy runs only on an initialised object, and deleted
// copies keep it to one destroy.
class FileActions {
public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&a_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }
  bool ok() const { return ok_; }

private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

class SpawnAttr {
public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&a_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&a_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &a_; }
  bool ok() const { return ok_; }

private:
  posix_spawnattr_t a_;
  bool ok_ = false;
};

// Descriptor 0 opens for reading and 1 and 2 for writing; an output file is created or truncated
// with mode 0644.
int add_stream(posix_spawn_file_actions_t* fa, int fd, const detail::Redirect& r) {
  const bool input = fd == 0;
  switch (r.kind) {
    case StdStream::Kind::inherit:
      return 0;
    case StdStream::Kind::null:
      return ::posix_spawn_file_actions_addopen(fa, fd, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
    case StdStream::Kind::file:
      return ::posix_spawn_file_actions_addopen(fa, fd, utf8(r.path).c_str(),
                                                input ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  return 0;
}

}  // namespace

namespace detail {

std::u16string os_system_folder() { return u"/bin"; }

ScriptCommand os_script_command(std::u16string_view path) {
  ScriptCommand out;
  out.program = u"/bin/sh";
  // The script path is the only argument after the shell.
  out.command_line = build_command_line(out.program, {std::u16string(path)});
  return out;
}

Process::StatePtr spawn(const SpawnRequest& r, std::error_code* ec) {
  std::string program = utf8(r.program);
  std::string dir = utf8(r.working_dir);
  // posix_spawn looks the program up after changing folder; Windows takes a
  // relative program from the caller's folder.  Make it absolute first so
  // both systems start the same file.
  if (!dir.empty() && !program.empty() && program[0] != '/') {
    // The current folder is converted from GBK before joining: folder /home/u with program
    // bin/tool gives /home/u/bin/tool.
    std::string here = current_dir(ec);
    if (here.empty()) return nullptr;
    auto here8 = gbk_to_utf8(here);
    if (!here8) {
      set_error(ec, std::errc::invalid_argument);
      return nullptr;
    }
    program = *here8 + "/" + program;
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  for (const auto& a : r.args) argv_text.push_back(utf8(a));
  std::vector<char*> argv;
  // argv points into argv_text's strings, which must stay alive and unchanged until posix_spawn
  // returns.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) {
    set_errno(ec, ENOMEM);
    return nullptr;
  }
  int e = 0;
  const bool redirect = r.in.kind != StdStream::Kind::inherit || r.out.kind != StdStream::Kind::inherit ||
                        r.err.kind != StdStream::Kind::inherit;
  // The files open before the change of folder, so relative paths are the
  // caller's, as on Windows.  An open file is checked here too: the child
  // cannot report it.
  if (r.in.kind == StdStream::Kind::file) {
    const int fd = ::open(utf8(r.in.path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      set_errno(ec, errno);
      return nullptr;
    }
    ::close(fd);
  }
  if (redirect) {
    detail::Redirect in = r.in;
    // Once any stream is redirected, an inherited standard input becomes /dev/null.
    if (in.kind == StdStream::Kind::inherit) in.kind = StdStream::Kind::null;
    e = add_stream(fa.get(), 0, in);
  }
  if (e == 0) e = add_stream(fa.get(), 1, r.out);
  if (e == 0) {
    // The dup2 is queued after standard output's redirection, so standard error follows it to the
    // same place.
    if (r.err_to_out) e = ::posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
    else e = add_stream(fa.get(), 2, r.err);
  }
  // Nothing but the standard streams reaches the child, also descriptors
  // other libraries opened without close-on-exec.
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  // The change of folder is queued after the opens, so relative stream paths resolve against the
  // caller's folder.
  if (e == 0 && !dir.empty()) e = ::posix_spawn_file_actions_addchdir_np(fa.get(), dir.c_str());

  // The child starts with default signal handling and no blocked signals,
  // whatever this process changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SETSIGDEF with the full set resets every signal to its default, and SETSIGMASK with the empty
  // set unblocks all.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (r.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (e == 0) e = ::posix_spawnattr_setsigmask(attr.get(), &none);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(attr.get(), &all);
  // Group 0 makes the child lead a new group whose id is its pid, which kill uses to reach the
  // whole group.
  if (e == 0 && r.own_group) e = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (e == 0) e = ::posix_spawnattr_setflags(attr.get(), flags);
  if (e != 0) {
    set_errno(ec, e);
    return nullptr;
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program is used as a path.
  e = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), environ);
  if (e != 0) {
    set_errno(ec, e);
    return nullptr;
  }
  Process::StatePtr s(new Process::State);
  s->pid = pid;
  s->own_group = r.own_group;
  return s;
}

}  // namespace detail

void Process::StateDeleter::operator()(State* s) const noexcept { delete s; }

Process::Process() noexcept = default;
Process::~Process() { release(); }
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The old child is released, and reaped if it has ended, before the other's state is taken
    // over.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Process::valid() const noexcept { return state_ != nullptr; }
uint32_t Process::id() const noexcept { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

bool Process::wait(int ms) {
  if (!state_) return false;
  if (reap(*state_, false)) return true;
  if (ms == 0) return false;
  // ms 0 only checks once, and a negative ms blocks until the child ends.
  if (ms < 0) return reap(*state_, true);
  // No wait with a time-out for a child: poll, briefly at first.
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // Pauses double from 200 microseconds until they pass 10000: 200, 400, 800 and so on up to
  // 12800, which then repeats.
  long pause_us = 200;
  for (;;) {
    timespec pause{0, pause_us * 1000};
    ::nanosleep(&pause, nullptr);
    if (reap(*state_, false)) return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Elapsed milliseconds on the monotonic clock, which wall-clock changes do not move.
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= ms) return false;
    if (pause_us < 10000) pause_us *= 2;
  }
}

std::optional<uint32_t> Process::exit_code() const noexcept {
  if (!state_ || !state_->ended) return std::nullopt;
  return state_->code;
}

bool Process::kill(std::error_code* ec) {
  if (!state_) {
    set_errno(ec, ESRCH);
    return false;
  }
  // Never signal an id already reaped: it may belong to another process now.
  if (reap(*state_, false)) {
    if (ec) ec->clear();
    return true;
  }
  // A negative pid signals the whole group. If that fails for a group child, the leader alone is
  // tried before an error is reported.
  const pid_t target = state_->own_group ? -state_->pid : state_->pid;
  if (::kill(target, SIGKILL) != 0 && !(state_->own_group && ::kill(state_->pid, SIGKILL) == 0)) {
    set_errno(ec, errno);
    return false;
  }
  if (ec) ec->clear();
  return true;
}

void Process::release() noexcept {
  // A child still running is left unreaped; only one that has ended is collected.
  if (state_) reap(*state_, false);
  state_.reset();
}

bool kill_process(uint32_t pid, std::error_code* ec) {
  // 0 would signal this process's own group, and values above 0x7FFFFFFF turn negative as pid_t
  // and name a group, so both are refused.
  if (pid == 0 || pid > 0x7FFFFFFFu) {
    set_errno(ec, ESRCH);
    return false;
  }
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    set_errno(ec, errno);
    return false;
  }
  if (ec) ec->clear();
  return true;
}

}  // namespace yz::plat
