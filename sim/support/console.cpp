/*
 * Implements the command-line helpers the simulator programs share. Args hands out the words of
 * argv in order from index 1, and an option's parser takes the word right after it through Value.
 * ParseNumber and ParsePort reject any text that is not wholly a number in range, and ReadFile
 * loads a file through the platform layer. UsageError, FileError and Help print their message and
 * return the exit code for main to return. ReadServerCommandLine combines these for server
 * programs, and EndWait blocks the main thread until stdin ends or, with untilSignal, until the
 * signal handler sets the shared flag.
 */
#include "yz/sim/support/console.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <vector>

#include <yz/platform/file.h>
#include <yz/platform/thread.h>

namespace yz::sim::console {

namespace {

// Set from the signal handler, read by Wait.
volatile std::sig_atomic_t g_signalled = 0;

// The handler only stores into the sig_atomic_t flag; Wait polls that flag.
extern "C" void OnSignal(int) { g_signalled = 1; }

}  // namespace

// The next word is taken whatever it is, so "--key --help" makes "--help" the value.
bool Args::Value(const std::string& option, std::string* out, std::string* why) {
  if (Done()) {
    *why = option + " needs a value";
    return false;
  }
  *out = Next();
  return true;
}

// A lone "-" is not an option, so it can stand as a file name.
bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

bool ParseNumber(std::string_view text, long long min, long long max, long long* out, int base) {
  // from_chars takes neither spaces nor a '+', and says when the number does
  // not fit.
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, base);
  // The from_chars result is checked whole: "12x" parses 12 but leaves at on 'x', so it is
  // rejected. A number too large for long long sets ec to result_out_of_range. An empty text is
  // refused as well.
  if (text.empty() || ec != std::errc() || at != end || value < min || value > max) return false;
  *out = value;
  return true;
}

bool ParsePort(const std::string& option, const std::string& text, std::uint16_t* out, std::string* why) {
  long long n = 0;
  if (!ParseNumber(text, 0, 65535, &n)) {
    *why = option + " takes a port from 0 to 65535, not '" + text + "'";
    return false;
  }
  *out = static_cast<std::uint16_t>(n);
  return true;
}

bool ReadFile(const std::string& path, std::string* text, std::string* why) {
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  if (!plat::read_file(path, bytes, &ec)) {
    // why may be null here, so the message is only built when there is somewhere to put it.
    if (why) *why = "cannot read " + path + ": " + (ec ? ec.message() : std::string("failed"));
    return false;
  }
  text->assign(bytes.begin(), bytes.end());
  return true;
}

int UsageError(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", program, what.c_str(), program);
  return kExitUsage;
}

int FileError(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  // A file that cannot be read gets the same exit code, 2, as a bad command line.
  return kExitUsage;
}

int Help(const char* text) {
  std::fputs(text, stdout);
  return kExitOk;
}

EndWait::EndWait(bool untilSignal) : untilSignal_(untilSignal) {
  if (!untilSignal_) return;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

void EndWait::Wait() {
  if (untilSignal_) {
    while (g_signalled == 0) plat::sleep_ms(50);
    return;
  }
  char line[256];
  // Each line is read and thrown away until end of input or a read error. The 256-byte buffer only
  // bounds one read, so a longer line takes several calls.
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
}

int ReadServerCommandLine(int argc, char** argv, const char* program, const char* usage, const char* fileName,
                          ServerCommandLine* out, const OwnOptions& own) {
  Args args(argc, argv);
  std::string why;
  while (!args.Done()) {
    const std::string word = args.Next();
    if (word == "--help" || word == "-h") return Help(usage);
    // own sees each word before the built-in options, so it can take --port or --until-signal;
    // only --help comes before it.
    const int taken = own ? own(word, args, &why) : 0;
    if (taken < 0) return UsageError(program, why);
    if (taken > 0) continue;
    if (word == "--port") {
      std::string text;
      if (!args.Value(word, &text, &why) || !ParsePort(word, text, &out->port, &why)) {
        return UsageError(program, why);
      }
    } else if (word == "--until-signal") {
      out->untilSignal = true;
    } else if (IsOption(word)) {
      return UsageError(program, "unknown option " + word);
    } else if (out->file.empty()) {
      out->file = word;
    } else {
      return UsageError(program, std::string("one ") + fileName + " only, '" + word + "' is a second");
    }
  }
  // -1 tells the caller to go on. When fileRequired is false, out->file may still be empty.
  if (out->file.empty() && out->fileRequired) return UsageError(program, std::string("no ") + fileName + " given");
  return -1;
}

}  // namespace yz::sim::console
