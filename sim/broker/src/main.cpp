// broker_sim: the simulated broker as a program.
#include <cstdio>
#include <string>
#include <string_view>

#include <yz/platform/socket.h>
#include <yz/sim/support/console.h>

#include "yz/sim/broker/broker.h"
#include "yz/sim/broker/core.h"

namespace console = yz::sim::console;

namespace {

// The name that starts every error line this program prints, including the broker's own failure
// text when start fails.
constexpr char kProgram[] = "broker_sim";

constexpr char kUsage[] =
    "usage: broker_sim [SCENARIO | --world futures|securities] [--no-auth] [--port N]\n"
    "                  [--bind ADDRESS] [--until-signal] [--print-world]\n"
    "\n"
    "Serves the simulated broker's fronts and prints one line per front once they listen:\n"
    "\"front <id> <scheme>://<address>:<port>\".  It serves until its standard input ends\n"
    "(Ctrl+D at a terminal, or the end of a pipe), or with --until-signal until SIGINT or\n"
    "SIGTERM.\n"
    "\n"
    "  SCENARIO        the broker's world from a file, one setting a line (the form is below)\n"
    "  --world futures     the default futures world (the default): the CTP and Kingstar\n"
    "                      plug-ins' accounts (user and investor 00001 of broker 9999,\n"
    "                      password 123456)\n"
    "  --world securities  the default securities world: the XSpeed plug-in's stock account\n"
    "                      1001 (password 111111) and stock-option account 2001 (222222)\n"
    "  --no-auth       its users log in without the terminal authentication the futures\n"
    "                  world asks for (the Kingstar plug-in makes none)\n"
    "  --port N        the first front listens on port N, each next front on the next port\n"
    "                  (0 to 65535; default 0: ports from the OS)\n"
    "  --bind ADDRESS  the numeric address the fronts listen on (default 127.0.0.1)\n"
    "  --until-signal  serve until SIGINT or SIGTERM, not until standard input ends, for a\n"
    "                  script that starts it in the background\n"
    "  --print-world   print the world it would serve, as a scenario, and exit\n"
    "  --help          print this text and exit\n"
    "\n"
    "A scenario: one statement a line, words split by blanks, options as name=value, '#'\n"
    "starting a comment line; texts are GBK or ASCII.  Statements (--print-world shows them\n"
    "in use):\n"
    "  day YYYYMMDD | system NAME | heartbeat MS | limits in_flight=N qps=N | front tcp|ssl\n"
    "  exchange ID NAME | product ID EXCHANGE NAME\n"
    "  instrument ID exchange= product= name= class=future|option|combination|spot currency=\n"
    "      multiplier= tick= upper= lower= min= max= margin= open_money= open_volume=\n"
    "      close_money= close_volume= close_today_money= close_today_volume=\n"
    "      option=none|call|put strike= underlying= expire= state= last= pre_settlement=\n"
    "      bid= ask= depth= level=\n"
    "  user ID broker= password= app= auth= auth_required=0|1 name= list_investors=0|1\n"
    "  investor ID broker= user= name= password= identity= code=EXCHANGE:CODE currency=\n"
    "      balance= confirm=DAY     code INVESTOR EXCHANGE CODE\n"
    "  position INVESTOR INSTRUMENT long|short VOLUME price= today=0|1 hedge=\n"
    "  bank INVESTOR id= branch= name= account= password= balance= currency=\n"
    "  notice TEXT...  |  statement INVESTOR DAY TEXT...  (\"\\n\" a line break)\n"
    "  securities: security ID type= lot= stop=0|1 | contract ID style=european|american\n"
    "      trade_begin= trade_end= exercise_begin= exercise_end= listing= margin_unit=\n"
    "      account ID kind=stock|option password= fund_password= name= phone= mobile= cert=\n"
    "      cert_type= branch= mode= cash= quota= state=normal|frozen\n"
    "      shareholder ACCOUNT EXCHANGE CODE primary=0|1 branch=\n"
    "      holding ACCOUNT INSTRUMENT VOLUME price= locked=\n"
    "\n"
    "Exit codes: 0 it served and ended as asked; 1 it could not listen; 2 a bad command line\n"
    "(a --bind that is not a numeric address, say), or SCENARIO cannot be read or is not a\n"
    "scenario (its line is named).\n";

// The scenario with every user's auth_required=1 made 0.
std::string WithoutAuthentication(const std::string& scenario) {
  // Copies the scenario line by line and changes only single characters, so the result has the
  // same length and the same lines as the input.
  std::string out;
  out.reserve(scenario.size());
  std::size_t at = 0;
  while (at < scenario.size()) {
    std::size_t end = scenario.find('\n', at);
    if (end == std::string::npos) end = scenario.size();
    std::string line = scenario.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t");
    // Only lines whose first word is "user" are touched. Comment lines and the other statements
    // keep their text even if they hold the same words.
    if (first != std::string::npos && line.compare(first, 5, "user ") == 0) {
      constexpr std::string_view kRequired = "auth_required=1";
      // Each match is rewritten in place without changing the length, so the next search can start
      // just past it.
      for (std::size_t i = line.find(kRequired); i != std::string::npos; i = line.find(kRequired, i + 1)) {
        // The line begins with "user ", so i is at least first + 5 and line[i - 1] falls inside
        // it. A match counts only as a whole option: "xauth_required=1" and "auth_required=10"
        // stay as they are. A '\r' after it allows CRLF files.
        const bool starts = line[i - 1] == ' ' || line[i - 1] == '\t';
        const std::size_t after = i + kRequired.size();
        if (starts && (after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r'))
          line[after - 1] = '0';
      }
    }
    // A newline is put back only where the input had one, so a last line without a newline stays
    // without one. When the input ends in '\n', at reaches size() and the loop stops.
    out += line;
    if (end < scenario.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

// The 16-byte buffer fits an IPv6 address. inet_pton returns 1 only when the whole text is a
// numeric address, so a host name such as "localhost" fails both tries.
bool NumericAddress(const std::string& text) {
  unsigned char bytes[16];
  return yz::plat::inet_pton(yz::plat::af_inet, text.c_str(), bytes) == 1 ||
         yz::plat::inet_pton(yz::plat::af_inet6, text.c_str(), bytes) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  yz::sim::broker::BrokerOptions options;
  console::ServerCommandLine line;
  line.fileRequired = false;
  std::string world;
  bool noAuth = false, printWorld = false, bindGiven = false;
  // The callback returns 1 when it took the word, 0 when the word is not one of its own, and -1
  // with *why set on a fault. The comma forms set a flag and then yield 1.
  const int exit = console::ReadServerCommandLine(
      argc, argv, kProgram, kUsage, "SCENARIO", &line,
      [&](const std::string& word, console::Args& args, std::string* why) {
        if (word == "--no-auth") return (noAuth = true), 1;
        if (word == "--print-world") return (printWorld = true), 1;
        if (word == "--world") {
          if (!world.empty()) return (*why = "--world is given twice: give it once"), -1;
          if (!args.Value(word, &world, why)) return -1;
          if (world != "futures" && world != "securities")
            return (*why = "--world takes futures or securities, not '" + world + "'"), -1;
          return 1;
        }
        // --bind is checked here, and not left to the broker, so that a host name is refused as a
        // command-line error before anything is read or started.
        if (word != "--bind") return 0;
        if (bindGiven) return (*why = "--bind is given twice: give it once"), -1;
        bindGiven = true;
        if (!args.Value(word, &options.bind_address, why)) return -1;
        if (!NumericAddress(options.bind_address)) {
          *why = "--bind " + options.bind_address +
                 ": not a numeric address (give 127.0.0.1, ::1 or another address of this host)";
          return -1;
        }
        return 1;
      });
  // A negative result means the command line was read and the program should go on. Any other
  // value is the exit code to end with.
  if (exit >= 0) return exit;
  if (!line.file.empty() && !world.empty())
    return console::UsageError(kProgram, "a SCENARIO file and --world " + world + ": give one of them");
  std::string why;
  if (!line.file.empty() && !console::ReadFile(line.file, &options.scenario, &why))
    return console::FileError(kProgram, why);
  // With no file, --world picks the built-in world. An empty world (no --world) means futures.
  if (line.file.empty()) {
    options.scenario = world == "securities" ? yz::sim::broker::Core::default_securities_scenario()
                                             : yz::sim::broker::Core::default_scenario();
  }
  // Applied to file scenarios and built-in worlds alike, and before --print-world, so the printed
  // world shows auth_required=0.
  if (noAuth) options.scenario = WithoutAuthentication(options.scenario);
  if (printWorld) {
    std::fwrite(options.scenario.data(), 1, options.scenario.size(), stdout);
    return console::kExitOk;
  }
  options.first_port = line.port;

  // end.Wait below blocks until standard input ends or, with --until-signal, until SIGINT or
  // SIGTERM.
  console::EndWait end(line.untilSignal);
  yz::sim::broker::Broker broker(options);
  if (!broker.start(&why)) {
    // The broker names a scenario's faults "scenario: line N ...".
    constexpr std::string_view kScenario = "scenario: ";
    // A prefix test. A scenario fault is reported as a file error against the file, or against
    // "the futures world" or "the securities world" when no file was given. Other failures, such
    // as a port that cannot be bound, end with kExitFailed.
    if (why.rfind(kScenario, 0) == 0) {
      const std::string file = line.file.empty() ? "the " + (world.empty() ? "futures" : world) + " world" : line.file;
      return console::FileError(kProgram, file + ": " + why.substr(kScenario.size()));
    }
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return console::kExitFailed;
  }
  int id = 0;
  // Front ids count from 1 in the order front_addresses lists them.
  for (const std::string& a : broker.front_addresses()) std::printf("front %d %s\n", ++id, a.c_str());
  // Flushed before the wait so that a script reading through a pipe sees every front line at once.
  std::fflush(stdout);
  end.Wait();
  broker.stop();
  return console::kExitOk;
}
