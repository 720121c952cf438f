// trade_server_sim: the scripted trade or gateway server as a program.
#include <cstdio>
#include <string>

#include <yz/sim/support/console.h>

#include "yz/sim/tradesrv.h"

namespace console = yz::sim::console;

namespace {

// Prefix for the messages this program writes to stderr.
constexpr char kProgram[] = "trade_server_sim";

constexpr char kUsage[] =
    "usage: trade_server_sim SCRIPT [--cert PEM --key PEM] [--client-ca PEM] [--port N]\n"
    "                        [--until-signal]\n"
    "\n"
    "Serves the scripted trade or gateway server on 127.0.0.1 and prints \"port N\" once it\n"
    "listens.  It serves until its standard input ends (Ctrl+D at a terminal, or the end of a\n"
    "pipe), or with --until-signal until SIGINT or SIGTERM.\n"
    "\n"
    "  SCRIPT           the server's script: one \"key value\" a line (the keys are listed in\n"
    "                   sim/tradesrv/include/yz/sim/tradesrv.h; examples in tests/data/tradesrv)\n"
    "  --cert PEM       trade mode: TLS after the connect exchange with this certificate chain\n"
    "  --key PEM        the private key of --cert (both or neither)\n"
    "  --client-ca PEM  TLS asks for a client certificate that chains to this CA\n"
    "  --port N         listen on port N (0 to 65535; default 0: a port from the OS)\n"
    "  --until-signal   serve until SIGINT or SIGTERM, not until standard input ends, for a\n"
    "                   script that starts it in the background\n"
    "  --help           print this text and exit\n"
    "\n"
    "Exit codes: 0 it served and ended as asked; 1 it could not listen or set up TLS; 2 a bad\n"
    "command line, or a file it names cannot be read or used.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key, clientCa, why;
  console::ServerCommandLine line;
  // The callback handles the three TLS options only: it returns 0 for any other word, 1 once the
  // option's value has been read into its string, and -1 when args.Value fails. A negative result
  // from ReadServerCommandLine means go on, while any other result is the exit code to return at
  // once.
  const int exit = console::ReadServerCommandLine(
      argc, argv, kProgram, kUsage, "SCRIPT", &line,
      [&](const std::string& word, console::Args& args, std::string* bad) {
        if (word != "--cert" && word != "--key" && word != "--client-ca") return 0;
        // Picks which of the three strings receives the value.
        std::string& value = word == "--cert" ? cert : word == "--key" ? key : clientCa;
        return args.Value(word, &value, bad) ? 1 : -1;
      });
  if (exit >= 0) return exit;
  const std::string& scriptPath = line.file;
  const std::uint16_t port = line.port;
  const bool untilSignal = line.untilSignal;
  // A certificate without its key, or a key without its certificate, is a command-line error with
  // exit code 2.
  if (cert.empty() != key.empty()) return console::UsageError(kProgram, "--cert and --key go together");
  if (!clientCa.empty() && cert.empty())
    return console::UsageError(kProgram, "--client-ca needs --cert and --key");
  yz::sim::TradeScript script;
  if (!yz::sim::LoadScript(scriptPath, &script, &why)) return console::FileError(kProgram, why);
  // The TLS files are read at start, so a wrong path is named here rather
  // than as a TLS failure.
  std::string unused;
  // Each named file is read once only to prove it can be read, and its contents are dropped into
  // unused. An empty path means the option was not given and is skipped.
  for (const std::string* file : {&cert, &key, &clientCa}) {
    if (!file->empty() && !console::ReadFile(*file, &unused, &why)) return console::FileError(kProgram, why);
  }
  script.certFile = cert;
  script.keyFile = key;
  script.clientCaFile = clientCa;
  // A port of 0 lets the OS pick one, and the chosen port is printed below.
  script.port = port;

  console::EndWait end(untilSignal);
  // Asks the platform socket layer for version 2.2 before any socket is made.
  yz::plat::WSAStartup(0x0202);
  yz::sim::TradeServer server;
  // Nobody asks this server for its requests: it keeps none.
  server.KeepRequests(false);
  const std::uint16_t listening = server.Start(script, &why);
  // Start returns 0 on failure and puts the reason into why.
  if (listening == 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return console::kExitFailed;
  }
  // The line is flushed at once so that a parent reading a pipe sees the port before it connects.
  std::printf("port %u\n", static_cast<unsigned>(listening));
  std::fflush(stdout);
  end.Wait();
  // Stop runs only after the wait ends, whether standard input closed or a signal came.
  server.Stop();
  return console::kExitOk;
}
