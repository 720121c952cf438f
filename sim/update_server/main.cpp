// update_server_sim <scenario>: serves the scenario until its input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "yz/sim/update_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_server_sim <scenario>\n");
    return 2;
  }
  yz::sim::UpdateServerSim server;
  const unsigned port = server.Start(argv[1]);
  if (port == 0) return 1;
  std::printf("%u\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  return 0;
}
