// dispatcher_sim <script>: runs one dispatcher on 127.0.0.1 until its
// standard input ends, printing "tcp <port> udp <port>" first and, at the
// end, one line per request it got: "tcp|udp <command> <bytes as hex>".
#include <cstdio>
#include <string>

#include "yz/sim/dispatcher_sim.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dispatcher_sim <script>\n");
    return 2;
  }
  yz::plat::WSAStartup(0x0202);
  yz::sim::DispatcherScript script;
  std::string error;
  if (!yz::sim::LoadDispatcherScript(argv[1], &script, &error)) {
    std::fprintf(stderr, "dispatcher_sim: %s\n", error.c_str());
    return 2;
  }
  yz::sim::DispatcherSim sim(std::move(script));
  if (!sim.Start()) {
    std::fprintf(stderr, "dispatcher_sim: cannot open the sockets\n");
    return 1;
  }
  std::printf("tcp %u udp %u\n", sim.tcpPort(), sim.udpPort());
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  sim.Stop();
  for (const auto& r : sim.Requests()) {
    std::printf("%s %u", r.udp ? "udp" : "tcp", r.command);
    for (unsigned char c : r.bytes) std::printf(" %02x", c);
    std::printf("\n");
  }
  return 0;
}
