// srlgen: writes a server-list file srl.yz from key=value text.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include <yz/platform/file.h>
#include <yz/sim/support/console.h>

#include "yz/outside/srl_format.h"

namespace srl = yz::outside::srl;
namespace console = yz::sim::console;

namespace {

constexpr char kProgram[] = "srlgen";

constexpr char kUsage[] =
    "usage: srlgen [--key KEY] INPUT OUTPUT\n"
    "\n"
    "Writes the server-list file OUTPUT (srl.yz) from INPUT's key=value lines (TRADECOUNT=2,\n"
    "TRADESERVER1=...).  Every line is written ending with CR LF, as the readers of the list\n"
    "expect; blank lines are dropped.\n"
    "\n"
    "  INPUT      the key=value text; \"-\" reads standard input\n"
    "  OUTPUT     the file to write (replaced whole)\n"
    "  --key KEY  the key, 1 to 64 bytes; default: the environment's YZ_SRL_KEY, else the\n"
    "             built-in key of YZTradePub\n"
    "  --help     print this text and exit\n"
    "\n"
    "Exit codes: 0 written; 1 OUTPUT cannot be written; 2 a bad command line, or INPUT cannot\n"
    "be read.\n";

// Splits raw at each '\n', strips trailing CRs from each piece, drops pieces left empty and ends
// each kept piece with CR LF. Example: "A=1\r\n\r\nB=2" gives the pieces "A=1\r", "\r" and "B=2",
// which yield "A=1\r\nB=2\r\n". Input made only of newlines yields "".
std::string Lines(const std::string& raw) {
  std::string text;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) text += line + "\r\n";
    // This steps past the newline. When no newline was found, end is raw.size(), so the loop ends.
    start = end + 1;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv(srl::kKeyVariable);
  // An environment value that is unset or empty falls back to the default key. A later --key
  // replaces either one.
  std::string key = env && *env ? env : srl::kDefaultKey;
  console::Args args(argc, argv);
  std::string files[2], why;
  int named = 0;
  while (!args.Done()) {
    const std::string word = args.Next();
    if (word == "--help" || word == "-h") return console::Help(kUsage);
    if (word == "--key") {
      if (!args.Value(word, &key, &why)) return console::UsageError(kProgram, why);
      if (key.empty() || key.size() > 64)
        return console::UsageError(kProgram, "the key must have 1 to 64 bytes");
    } else if (console::IsOption(word)) {
      return console::UsageError(kProgram, "unknown option " + word);
    } else if (named < 2) {
      // The first plain word is INPUT and the second is OUTPUT; "-" lands here because IsOption
      // does not count it as an option.
      files[named++] = word;
    } else {
      return console::UsageError(kProgram, "INPUT and OUTPUT only, '" + word + "' is a third");
    }
  }
  if (named < 2)
    return console::UsageError(kProgram, named == 0 ? "no INPUT and OUTPUT given" : "no OUTPUT given");
  // This check covers a key that came from the environment or the default, such as an environment
  // value over 64 bytes; a key from --key was already checked.
  if (key.empty() || key.size() > 64) return console::UsageError(kProgram, "the key must have 1 to 64 bytes");
  std::string raw;
  if (files[0] == "-") {
    // Reads standard input to its end, keeping the bytes as they are.
    raw.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!console::ReadFile(files[0], &raw, &why)) {
    return console::FileError(kProgram, why);
  }
  // The key is passed as raw bytes with its length, which is at most 64 and so fits the int.
  const std::string file = srl::Encode(Lines(raw), reinterpret_cast<const unsigned char*>(key.data()),
                                       static_cast<int>(key.size()));
  std::error_code ec;
  // ec may be left unset on failure, so "failed" is printed in its place. A write failure exits 1,
  // while a read failure exits 2 through FileError.
  if (!yz::plat::write_file(files[1], file.data(), file.size(), &ec)) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, files[1].c_str(),
                 ec ? ec.message().c_str() : "failed");
    return console::kExitFailed;
  }
  return console::kExitOk;
}
