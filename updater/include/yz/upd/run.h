// RunAndWait: starts a program or command script the updater was given by
// its full path and waits for it, letting the calling thread's window
// messages run and giving up when the download flow stops.
//
// Hooks.  The dialog connects the message pump (SetMessagePump), which runs
// on the thread that calls RunAndWait; the state machine names the download
// thread (SetDownloadThread) whose stop ends a wait started with
// stopWithDownload.  Both are read at each turn of the wait loop, from any
// thread; the thread object must outlive every RunAndWait that may see it.
#pragma once

#include <string_view>

namespace yz::upd {

class YZThread;

// Dispatches every waiting window message of the calling thread.
using MessagePump = void (*)();
void SetMessagePump(MessagePump pump);
void SetDownloadThread(const YZThread* thread);

// Starts commandLine, a program's full path, in folder (empty: ours), with
// no inherited handles and, when hideProcessWindows is set, no window; waits
// for it in 20 ms steps.  The path is the program named to the system and
// the quoted first item of its command line; ".bat" and ".cmd" files run
// through the command interpreter (Windows: the system folder's cmd.exe
// /d /c; Linux: sh).  True when the program ran to its end (its exit code is
// not looked at); false for no command line, a failed start, or a stop of
// the download thread while stopWithDownload is set (the program then runs
// on).
bool RunAndWait(const char16_t* commandLine, std::u16string_view folder, bool pumpMessages,
                bool stopWithDownload);

}  // namespace yz::upd
