// tradesrv: the scripted trade or gateway server as a program.
//
//   tradesrv SCRIPT [--cert PEM --key PEM] [--client-ca PEM]
//
// Prints "port N" once it listens on 127.0.0.1, then serves until the
// process is stopped.
#include <cstdio>
#include <cstring>
#include <string>

#include <yz/platform/thread.h>

#include "yz/sim/tradesrv.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tradesrv SCRIPT [--cert PEM --key PEM] [--client-ca PEM]\n");
    return 2;
  }
  yz::sim::TradeScript script;
  std::string why;
  if (!yz::sim::LoadScript(argv[1], &script, &why)) {
    std::fprintf(stderr, "tradesrv: %s\n", why.c_str());
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cert") == 0) script.certFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--key") == 0) script.keyFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--client-ca") == 0) script.clientCaFile = argv[i + 1];
  }
  yz::plat::WSAStartup(0x0202);
  yz::sim::TradeServer server;
  uint16_t port = server.Start(script);
  if (port == 0) return 1;
  std::printf("port %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  for (;;) yz::plat::sleep_ms(1000);
}
