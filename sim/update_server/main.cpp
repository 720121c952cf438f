// update_server_sim: the update server simulator as a program.
#include <cstdio>
#include <string>

#include <yz/sim/support/console.h>

#include "yz/sim/update_server.h"

namespace console = yz::sim::console;

namespace {

// The name placed in front of every error message.
constexpr char kProgram[] = "update_server_sim";

constexpr char kUsage[] =
    "usage: update_server_sim SCENARIO [--port N] [--until-signal]\n"
    "\n"
    "Serves the update server on 127.0.0.1 as SCENARIO says and prints the port once it\n"
    "listens.  The scenario is read again for every connection, so it may be rewritten between\n"
    "runs of the updater.  It serves until its standard input ends (Ctrl+D at a terminal, or the\n"
    "end of a pipe), or with --until-signal until SIGINT or SIGTERM.\n"
    "\n"
    "  SCENARIO        \"key=value\" lines in UTF-8, '#' starting a comment (the form is below)\n"
    "  --port N        listen on port N (0 to 65535; default 0: a port from the OS)\n"
    "  --until-signal  serve until SIGINT or SIGTERM, not until standard input ends, for a\n"
    "                  script that starts it in the background\n"
    "  --help          print this text and exit\n"
    "\n"
    "Scenario keys:\n"
    "  version=<broker>:<version>     an entry of the version list (repeatable)\n"
    "  root=<folder>                  where the files' sources are found\n"
    "  file=<server name>|<local template>|<YYYYMMDD>|<HHMMSS>|<replace>|<run>|<source>\n"
    "                                 a file-list entry (repeatable); source is a path below\n"
    "                                 root, or \"-\" for an empty file\n"
    "  notes=<text>                   the release notes\n"
    "  payload=<n>, batch=<n>, entries=<n>, compress=1   the answers' pages\n"
    "  <func>.code=<n>, <func>.pages=<c1>,<c2>,..., <func>.badcrc=<k>, <func>.drop=<k>,\n"
    "  <func>.delay=<ms>, 901.sizechange=<k>, 901.firstoffset=<n>   faults of function func\n"
    "\n"
    "Exit codes: 0 it served and ended as asked; 1 it could not listen; 2 a bad command line,\n"
    "or SCENARIO cannot be read or is not a scenario (its line is named).\n";

}  // namespace

int main(int argc, char** argv) {
  console::ServerCommandLine line;
  // A value of 0 or more is an exit code to return at once, as after --help or a bad command line;
  // a negative value means line was filled in.
  if (const int exit = console::ReadServerCommandLine(argc, argv, kProgram, kUsage, "SCENARIO", &line); exit >= 0) {
    return exit;
  }
  const std::string& scenario = line.file;
  const std::uint16_t port = line.port;
  const bool untilSignal = line.untilSignal;
  std::string why;
  // Read anew for each connection; checked here so a wrong path is named at
  // start, not met as an empty server later.
  std::string text;
  // An unreadable file or a scenario that fails the strict check ends here with a file error
  // naming the line, whereas the server itself would only skip such lines.
  if (!console::ReadFile(scenario, &text, &why)) return console::FileError(kProgram, why);
  if (!yz::sim::CheckUpdateScenario(text, &why)) return console::FileError(kProgram, scenario + ": " + why);

  // Made before the server starts; Wait then blocks until standard input ends or, with
  // --until-signal, until a signal comes.
  console::EndWait end(untilSignal);
  yz::sim::UpdateServerSim server;
  const unsigned listening = server.Start(scenario, port, &why);
  if (listening == 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    // Listening failed: the reason goes to stderr and the program exits with the failure code.
    return console::kExitFailed;
  }
  // The port goes out alone on a line and is flushed at once, so a parent reading the pipe can
  // connect while the server runs.
  std::printf("%u\n", listening);
  std::fflush(stdout);
  end.Wait();
  server.Stop();
  return console::kExitOk;
}
