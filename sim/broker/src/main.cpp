// broker_sim: the simulated broker as a program.
#include <cstdio>
#include <string>
#include <string_view>

#include <yz/sim/support/console.h>

#include "yz/sim/broker/broker.h"

namespace console = yz::sim::console;

namespace {

constexpr char kProgram[] = "broker_sim";

constexpr char kUsage[] =
    "usage: broker_sim [SCENARIO] [--port N] [--bind ADDRESS] [--until-signal]\n"
    "\n"
    "Serves the simulated broker's fronts and prints one line per front once they listen:\n"
    "\"front <id> <scheme>://<address>:<port>\".  It serves until its standard input ends\n"
    "(Ctrl+D at a terminal, or the end of a pipe), or with --until-signal until SIGINT or\n"
    "SIGTERM.\n"
    "\n"
    "  SCENARIO        the broker's world, one setting a line (the form is described in\n"
    "                  sim/broker/src/scenario.cpp); default: its default world\n"
    "  --port N        the first front listens on port N, each next front on the next port\n"
    "                  (0 to 65535; default 0: ports from the OS)\n"
    "  --bind ADDRESS  the numeric address the fronts listen on (default 127.0.0.1)\n"
    "  --until-signal  serve until SIGINT or SIGTERM, not until standard input ends, for a\n"
    "                  script that starts it in the background\n"
    "  --help          print this text and exit\n"
    "\n"
    "Exit codes: 0 it served and ended as asked; 1 it could not listen; 2 a bad command line,\n"
    "or SCENARIO cannot be read or is not a scenario (its line is named).\n";

}  // namespace

int main(int argc, char** argv) {
  yz::sim::broker::BrokerOptions options;
  console::ServerCommandLine line;
  line.fileRequired = false;
  const int exit = console::ReadServerCommandLine(
      argc, argv, kProgram, kUsage, "SCENARIO", &line,
      [&](const std::string& word, console::Args& args, std::string* why) {
        if (word != "--bind") return 0;
        return args.Value(word, &options.bind_address, why) ? 1 : -1;
      });
  if (exit >= 0) return exit;
  std::string why;
  if (!line.file.empty() && !console::ReadFile(line.file, &options.scenario, &why))
    return console::FileError(kProgram, why);
  options.first_port = line.port;

  console::EndWait end(line.untilSignal);
  yz::sim::broker::Broker broker(options);
  if (!broker.start(&why)) {
    // The broker names a scenario's faults "scenario: line N ...".
    constexpr std::string_view kScenario = "scenario: ";
    if (why.rfind(kScenario, 0) == 0) {
      const std::string file = line.file.empty() ? std::string("the default scenario") : line.file;
      return console::FileError(kProgram, file + ": " + why.substr(kScenario.size()));
    }
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return console::kExitFailed;
  }
  int id = 0;
  for (const std::string& a : broker.front_addresses()) std::printf("front %d %s\n", ++id, a.c_str());
  std::fflush(stdout);
  end.Wait();
  broker.stop();
  return console::kExitOk;
}
