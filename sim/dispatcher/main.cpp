// dispatcher_sim: one scripted dispatcher on 127.0.0.1 as a program.
#include <cstdio>
#include <string>

#include <yz/sim/support/console.h>

#include "yz/sim/dispatcher_sim.h"

namespace console = yz::sim::console;

namespace {

constexpr char kProgram[] = "dispatcher_sim";

constexpr char kUsage[] =
    "usage: dispatcher_sim SCRIPT [--port N] [--until-signal]\n"
    "\n"
    "Runs one dispatcher on 127.0.0.1, answering over TCP and UDP as SCRIPT says, and prints\n"
    "\"tcp <port> udp <port>\" once it listens.  It runs until its standard input ends (Ctrl+D\n"
    "at a terminal, or the end of a pipe), or with --until-signal until SIGINT or SIGTERM; then\n"
    "it prints one line per request it got: \"tcp|udp <command> <bytes as hex>\".\n"
    "\n"
    "  SCRIPT          the dispatcher's script: one directive a line (the directives are listed\n"
    "                  in sim/dispatcher/include/yz/sim/dispatcher_sim.h; examples in\n"
    "                  tests/data/dispatcher)\n"
    "  --port N        TCP and UDP on port N (0 to 65535; default 0: ports from the OS)\n"
    "  --until-signal  run until SIGINT or SIGTERM, not until standard input ends, for a script\n"
    "                  that starts it in the background\n"
    "  --help          print this text and exit\n"
    "\n"
    "Exit codes: 0 it ran and ended as asked; 1 it could not open its sockets; 2 a bad command\n"
    "line, or SCRIPT cannot be read or is not a valid script.\n";

}  // namespace

int main(int argc, char** argv) {
  console::ServerCommandLine line;
  // A non-negative result is the exit code to end with at once (for --help or a bad command line,
  // as kUsage describes); a negative one means line now holds the file, port and flag.
  if (const int exit = console::ReadServerCommandLine(argc, argv, kProgram, kUsage, "SCRIPT", &line); exit >= 0) {
    return exit;
  }
  const std::string& scriptPath = line.file;
  const std::uint16_t port = line.port;
  const bool untilSignal = line.untilSignal;
  std::string why;
  yz::sim::DispatcherScript script;
  // The script is read before any socket is opened, so an unreadable or invalid script ends with
  // FileError's code and no port is ever taken.
  if (!yz::sim::LoadDispatcherScript(scriptPath, &script, &why)) return console::FileError(kProgram, why);

  console::EndWait end(untilSignal);
  // 0x0202 asks Winsock for version 2.2, as MAKEWORD(2, 2) would.
  yz::plat::WSAStartup(0x0202);
  yz::sim::DispatcherSim sim(std::move(script));
  if (!sim.Start(port, &why)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return console::kExitFailed;
  }
  std::printf("tcp %u udp %u\n", sim.tcpPort(), sim.udpPort());
  // Flushed at once because standard output is often a pipe, and whoever started the program waits
  // for this line to learn the ports.
  std::fflush(stdout);
  end.Wait();
  // The requests are printed only after Stop, one line each, e.g. a TCP request with command 5 and
  // bytes 01 ab prints "tcp 5 01 ab".
  sim.Stop();
  for (const auto& r : sim.Requests()) {
    std::printf("%s %u", r.udp ? "udp" : "tcp", r.command);
    for (unsigned char c : r.bytes) std::printf(" %02x", c);
    std::printf("\n");
  }
  return console::kExitOk;
}
