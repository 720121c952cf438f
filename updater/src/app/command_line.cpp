// ParseCommandLine: the six switches, passArguments and their precedence.
#include <string_view>

#include "yz/upd/config.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace {

// The words are taken from a working copy of this many units.
constexpr std::size_t kWorkingUnits = 259;

void ApplyWord(UpdateConfig& config, std::u16string_view word) {
  struct Switch {
    std::u16string_view name;
    bool UpdateConfig::*flag;
  };
  static const Switch kSwitches[] = {
      {u"-F", &UpdateConfig::force},          {u"-H", &UpdateConfig::quiet},
      {u"-D", &UpdateConfig::downloadOnly},   {u"-U", &UpdateConfig::updateAndEnd},
      {u"-R", &UpdateConfig::restartMain},    {u"-SKIP", &UpdateConfig::skipUpdate},
  };
  for (const auto& s : kSwitches) {
    if (EqualsNoCase(word, s.name)) {
      config.*s.flag = true;
      config.passArguments = false;
      return;
    }
  }
}

}  // namespace

void ParseCommandLine(UpdateConfig& config, const char16_t* text) {
  const std::u16string_view whole = text ? std::u16string_view(text) : std::u16string_view();
  config.commandLine = std::u16string(whole);
  if (whole.empty()) config.passArguments = false;

  // Words split at every blank; two blanks give an empty word between them.
  // A word that the working copy cuts short is no word: its first units
  // could otherwise read as a switch ("-Fxyz" cut to "-F").
  const std::u16string_view copy = whole.substr(0, kWorkingUnits);
  std::size_t start = 0;
  while (start <= copy.size()) {
    const std::size_t blank = copy.find(u' ', start);
    if (blank == std::u16string_view::npos) {
      const bool cut = whole.size() > copy.size() && whole[copy.size()] != u' ';
      if (start < copy.size() && !cut) ApplyWord(config, copy.substr(start));
      break;
    }
    ApplyWord(config, copy.substr(start, blank - start));
    start = blank + 1;
  }

  if (config.force) {
    config.quiet = false;
    config.updateAndEnd = false;
    config.downloadOnly = false;
  } else if (config.downloadOnly) {
    config.updateAndEnd = false;
  }
  // With updateAndEnd alone downloadOnly is false already: nothing to do.
}

void ParseCommandLine(const char16_t* text) { ParseCommandLine(GetUpdateConfig(), text); }

}  // namespace yz::upd
