/*
 * Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, writes a one-line record file for the first
 * of them, and then hands each signal on to the action that was there before. install_crash_filter
 * does the allocating work up front: it converts the folder and special text to UTF-8 into fixed
 * buffers and stores the local UTC offset, so the handler only formats into stack buffers. The
 * other crash calls do nothing here and report failure or zero.
 */
#include "yz/platform/crash.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "yz/platform/text.h"
#include "yz/platform/time.h"

namespace yz::plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kNameRoom = 4096;

// Everything the handler needs, worked out at installation.
struct Setup {
  // Written as is before the date, so any separator between folder and file name must already end
  // it; backslashes become slashes at installation.
  char folder[kNameRoom] = {};
  char special[256] = {};
  // Local time minus UTC in seconds, read once at installation; a later change of zone or daylight
  // saving is not seen.
  long offset = 0;
  struct sigaction previous[sizeof kSignals / sizeof kSignals[0]] = {};
};
Setup g_setup;
std::atomic<bool> g_installed{false};
// Only the first signal to enter the handler writes a record; later ones, nested or from other
// threads, still chain to the previous actions.
std::atomic<bool> g_in_handler{false};

// Copies until text ends or one byte of room is left, always terminates out, and returns the new
// end: with room 8 and at 5, "abcd" gives "ab" and returns 7.
std::size_t Append(char* out, std::size_t at, std::size_t room, const char* text) {
  while (*text && at + 1 < room) out[at++] = *text++;
  out[at] = '\0';
  return at;
}

// Writes value in decimal, zero-padded on the left to digits but never cut short; a negative value
// is written as 0, and month 7 with digits 2 gives "07".
std::size_t AppendNumber(char* out, std::size_t at, std::size_t room, long value, int digits) {
  char buf[24];
  int n = 0;
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < digits) buf[n++] = '0';
  while (n > 0 && at + 1 < room) out[at++] = buf[--n];
  out[at] = '\0';
  return at;
}

int SignalIndex(int sig) {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == sig) return static_cast<int>(i);
  }
  return -1;
}

void WriteRecord(int sig) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t local = static_cast<std::int64_t>(now.tv_sec) + g_setup.offset;
  // Floor division: a local value of -1 gives 86399 seconds on day -1, that is 1969-12-31
  // 23:59:59.
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const LocalTime date = civil_from_days(days);

  char path[kNameRoom + 320];
  std::size_t at = Append(path, 0, sizeof path, g_setup.folder);
  at = AppendNumber(path, at, sizeof path, date.year, 4);
  at = AppendNumber(path, at, sizeof path, date.month, 2);
  at = AppendNumber(path, at, sizeof path, date.day, 2);
  at = AppendNumber(path, at, sizeof path, static_cast<long>(rest / 3600), 2);
  at = AppendNumber(path, at, sizeof path, static_cast<long>(rest / 60 % 60), 2);
  at = AppendNumber(path, at, sizeof path, static_cast<long>(rest % 60), 2);
  at = Append(path, at, sizeof path, "b");
  at = Append(path, at, sizeof path, g_setup.special);
  Append(path, at, sizeof path, ".dmp");

  // O_TRUNC replaces a record of the same name; if the file cannot be opened, nothing is written.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[128];
  std::size_t n = Append(text, 0, sizeof text, "YZCRASH signal ");
  n = AppendNumber(text, n, sizeof text, sig, 1);
  n = Append(text, n, sizeof text, " pid ");
  n = AppendNumber(text, n, sizeof text, static_cast<long>(::getpid()), 1);
  n = Append(text, n, sizeof text, "\n");
  ssize_t ignored = ::write(fd, text, n);
  (void)ignored;
  ::close(fd);
}

void Handler(int sig, siginfo_t* info, void* context) {
  const int index = SignalIndex(sig);
  if (!g_in_handler.exchange(true)) WriteRecord(sig);
  if (index < 0) return;
  const struct sigaction& prev = g_setup.previous[index];
  // A previous SA_SIGINFO handler gets the original info and context, otherwise a plain handler is
  // called; either one decides what happens next.
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  // The previous action is the default (or ignore): put it back and raise
  // the signal again.  It stays blocked while this handler runs and is taken
  // with that action as soon as the handler returns.
  sigaction(sig, &prev, nullptr);
  raise(sig);
}

}  // namespace

bool install_crash_filter(CrashFilterFn, const CrashRecordSetup& setup) {
  std::string folder, special;
  if (!utf16_to_utf8(setup.folder, folder) || !utf16_to_utf8(setup.special_build, special)) return false;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (folder.size() >= sizeof g_setup.folder - 1 || special.size() >= sizeof g_setup.special) return false;
  // Comes after the length checks, so a rejected call still leaves installation possible; a second
  // successful call is refused.
  if (g_installed.exchange(true)) return false;
  std::memcpy(g_setup.folder, folder.c_str(), folder.size() + 1);
  std::memcpy(g_setup.special, special.c_str(), special.size() + 1);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  g_setup.offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

  struct sigaction action {};
  action.sa_sigaction = Handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    sigaction(kSignals[i], &action, &g_setup.previous[i]);
  }
  return true;
}

int call_previous_crash_filter(void*, bool* had_previous) {
  if (had_previous) *had_previous = false;
  return 0;
}

bool write_minidump(std::u16string_view, std::u16string_view, void*) { return false; }

int enable_debug_privilege() { return 0; }
int enable_thread_debug_privilege() { return 0; }
int set_token_privilege(void*, std::u16string_view, bool) { return 0; }

}  // namespace yz::plat
