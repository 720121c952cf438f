/*
 * Starts a program or batch script as a child process and waits for it to finish. The two setters
 * store a message-pump callback and a download thread in process-wide atomics. RunAndWait reads
 * these on every poll, so it can pump messages and can return early once that thread is stopping.
 * Scripts are started through the platform's script command, while any other path is quoted and
 * used as its own command line.
 */
#include "yz/upd/run.h"

#include <atomic>
#include <string>
#include <system_error>

#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/upd/config.h"
#include "yz/upd/log.h"
#include "yz/upd/thread.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace {

std::atomic<MessagePump> g_pump{nullptr};
std::atomic<const YZThread*> g_downloadThread{nullptr};

// The check ignores case, so "SETUP.CMD" lowers to ".cmd" and counts as a script.
bool IsScript(std::u16string_view path) {
  std::u16string ext = yz::plat::extension(path);
  ToLowerInPlace(ext);
  return ext == u".bat" || ext == u".cmd";
}

// ERROR_INVALID_PARAMETER, reported for a path that cannot be started as given.
constexpr unsigned long kInvalidParameter = 87;

}  // namespace

void SetMessagePump(MessagePump pump) { g_pump.store(pump); }
void SetDownloadThread(const YZThread* thread) { g_downloadThread.store(thread); }

bool RunAndWait(const char16_t* commandLine, std::u16string_view folder, bool pumpMessages,
                bool stopWithDownload) {
  // A null or empty command line returns false before any process is created or anything is
  // logged.
  if (!commandLine || !*commandLine) return false;
  const std::u16string path(commandLine);

  std::u16string program;
  std::u16string line;
  bool ready = true;
  if (IsScript(path)) {
    if (auto script = yz::plat::script_command(path)) {
      program = std::move(script->program);
      line = std::move(script->command_line);
    } else {
      ready = false;
    }
  } else {
    program = path;
    line = u"\"" + path + u"\"";
  }

  yz::plat::ProcessOptions options;
  options.no_window = GetUpdateConfig().hideProcessWindows;
  if (!folder.empty()) {
    // The working folder must convert to GBK; if the conversion fails, the start is marked not
    // ready and logged with kInvalidParameter.
    auto dir = yz::plat::utf16_to_gbk(folder);
    if (dir) options.working_dir = std::move(*dir);
    else ready = false;
  }

  yz::plat::Process child;
  std::error_code ec;
  if (!ready || !child.start_with_line(program, line, options, &ec)) {
    const unsigned long code = ready ? static_cast<unsigned long>(ec.value()) : kInvalidParameter;
    WriteLogError(u"创建进程\"%s\"失败！(ErrorCode: %lu)", path, code);
    return false;
  }
  WriteLogInfo(u"创建进程\"%s\"...", path);
  for (;;) {
    if (pumpMessages) {
      if (MessagePump pump = g_pump.load()) pump();
    }
    if (stopWithDownload) {
      const YZThread* download = g_downloadThread.load();
      if (download && download->IsStopping()) return false;  // the program runs on
    }
    // When wait(20) reports that the child has finished, the loop ends. Otherwise the pump and
    // stop checks repeat about every 20 ms.
    if (child.wait(20)) break;
  }
  child.release();
  WriteLogInfo(u"进程\"%s\"执行完毕！", path);
  return true;
}

}  // namespace yz::upd
