// yzsim_broker_run [--scenario FILE] [--port N] [--bind ADDRESS]
// Runs the simulated broker until standard input ends or reads "quit", after
// printing one line per front: "front <id> <address>".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "yz/sim/broker/broker.h"

int main(int argc, char** argv) {
  yz::sim::broker::BrokerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      std::FILE* f = std::fopen(argv[++i], "rb");
      if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[i]);
        return 2;
      }
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) options.scenario.append(buf, n);
      std::fclose(f);
    } else if (arg == "--port" && i + 1 < argc) {
      options.first_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--bind" && i + 1 < argc) {
      options.bind_address = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--scenario FILE] [--port N] [--bind ADDRESS]\n", argv[0]);
      return 2;
    }
  }
  yz::sim::broker::Broker broker(options);
  std::string error;
  if (!broker.start(&error)) {
    std::fprintf(stderr, "broker: %s\n", error.c_str());
    return 1;
  }
  int id = 0;
  for (const std::string& a : broker.front_addresses()) std::printf("front %d %s\n", ++id, a.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
  }
  broker.stop();
  return 0;
}
