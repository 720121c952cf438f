// yzsim_main_program: the terminal's main program as the updater sees it.
//
// Started by its path, it keeps a hidden top-level window of a class and
// reads "main_program.ctl" beside its program file at start and every 20 ms
// (key=value lines, each optional):
//   class=<name>          the window's class (read once; default
//                         YZ_8R_Client_MainWnd_Class)
//   run=stay|exit         exit: end at once with code 0
//   answer=<n>|never      the answer to the path query (dwData 9006);
//                         never: the query is held unanswered for 30 s
//   close=end|ignore      what a WM_CLOSE with wParam 113 does
//   hold=<file>           keeps that file (beside the program) open for
//                         reading, shared, as a loaded program file is
//   minimised=0|1, visible=0|1   the window's state
// It logs to "main_program.log" beside it, one UTF-8 line per event:
//   "args <n>" then "arg <text>" per argument, "ready <window> <pid>",
//   "query <tag> <size> <text> -> <answer>", "copydata <tag> <size>",
//   "close <wParam>", "activate <wParam>", "syscommand <wParam>",
//   "ignore close <wParam>", "exit".
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/platform/window.h"

namespace {

using namespace yz::plat;

std::u16string g_dir;

void Log(const std::string& line) {
  File f;
  if (!f.open(join(g_dir, u"main_program.log"), kOpenWrite | kOpenCreate | kOpenAppend)) return;
  const std::string text = line + "\n";
  f.write(text.data(), text.size());
}

std::map<std::string, std::string> ReadControl() {
  std::map<std::string, std::string> out;
  std::vector<std::uint8_t> bytes;
  if (!read_file(join(g_dir, u"main_program.ctl"), bytes)) return out;
  std::string text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string U8(std::u16string_view s) { return utf16_to_utf8(s).value_or("<bad>"); }

std::string Get(const std::map<std::string, std::string>& c, const char* key, const char* fallback) {
  auto it = c.find(key);
  return it == c.end() ? fallback : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = parent(executable_path_u16());
  Log("args " + std::to_string(argc - 1));
  for (int i = 1; i < argc; ++i) Log(std::string("arg ") + argv[i]);

  auto control = ReadControl();
  const std::string cls = Get(control, "class", "YZ_8R_Client_MainWnd_Class");
  bool quit = false;
  Window window;
  WindowProc proc = [&](const WindowMessage& m) -> std::optional<std::int64_t> {
    if (m.message == wm_copydata) {
      if (m.copy_tag != 9006) {
        Log("copydata " + std::to_string(m.copy_tag) + " " + std::to_string(m.size));
        return 0;
      }
      std::u16string text;
      for (std::size_t i = 0; i + 1 < m.size; i += 2) {
        const auto* b = static_cast<const std::uint8_t*>(m.data);
        const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
      }
      const std::string answer = Get(ReadControl(), "answer", "255");
      Log("query " + std::to_string(m.copy_tag) + " " + std::to_string(m.size) + " " + U8(text) + " -> " + answer);
      if (answer == "never") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
      }
      return std::stoll(answer);
    }
    if (m.message == wm_close) {
      if (m.wparam == 113 && Get(ReadControl(), "close", "end") == "ignore") {
        Log("ignore close " + std::to_string(m.wparam));
        return 0;
      }
      Log("close " + std::to_string(m.wparam));
      quit = true;
      return 0;
    }
    if (m.message == wm_activate) Log("activate " + std::to_string(m.wparam));
    if (m.message == wm_syscommand) Log("syscommand " + std::to_string(m.wparam));
    return std::nullopt;
  };
  std::error_code ec;
  const std::u16string cls16 = utf8_to_utf16(cls).value_or(u"YZ_8R_Client_MainWnd_Class");
  if (!window.create(cls16, u"main program", proc, &ec)) {
    Log("no window " + std::to_string(ec.value()));
    return 2;
  }
  File held;
  bool minimised = false, visible = false;
  auto apply = [&](const std::map<std::string, std::string>& c) {
    const bool m = Get(c, "minimised", "0") == "1";
    const bool v = Get(c, "visible", "0") == "1";
    if (v != visible) window.show(visible = v);
    if (m != minimised) window.set_minimised(minimised = m);
    const std::string hold = Get(c, "hold", "");
    if (!hold.empty() && !held.is_open()) held.open(join(g_dir, utf8_to_utf16(hold).value_or(u"")), kOpenRead);
  };
  apply(control);
  Log("ready " + std::to_string(window.id()) + " " + std::to_string(current_process_id()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!quit && std::chrono::steady_clock::now() < end) {
    wait_message(20);
    pump_messages();
    control = ReadControl();
    if (Get(control, "run", "stay") == "exit") break;
    apply(control);
  }
  window.destroy();
  Log("exit");
  return 0;
}
