// sim/update_server: the update server seen from the other side, for tests
// and the benchmark.  It answers the version list (902), file lists (900)
// from a fixture list, file data (901) from files below a fixture folder, and
// release notes (905), in pages and batches, optionally compressed, and
// answers keep-alives.  Faults per function come from the same scenario.
//
// Scenario: a UTF-8 text of "key=value" lines ('#' starts a comment), read
// anew for every accepted connection, so a test may rewrite it between
// flows.  Keys:
//   version=<broker>:<version>     an entry of the version list (repeatable)
//   root=<folder>                  where file sources are found
//   file=<server name>|<local template>|<YYYYMMDD>|<HHMMSS>|<replace>|<run>|<source>
//                                  a file-list entry; source is a path below
//                                  root, or "-" for an empty file (-388)
//   notes=<text>                   release notes (905); none: a 20-byte answer
//   payload=<n>                    most payload bytes per page (<= 8181)
//   batch=<n>                      pages per batch of 900 and 901 (2..99)
//   entries=<n>                    file-list entries per page
//   compress=1                     pages travel compressed where that is smaller
//   <func>.code=<n>                answer every request of func with page code n
//   <func>.pages=<c1>,<c2>,...     the page codes of the answer's pages, in order
//   <func>.badcrc=<k>              the k-th page (from 0) carries a wrong CRC
//   <func>.drop=<k>                the connection is closed before the k-th page
//   <func>.delay=<ms>              a pause before every page
//   901.sizechange=<k>             from the k-th page on, the size is one more
//   901.firstoffset=<n>            the first page's data offset field
// Names in the scenario are UTF-8 and travel in code page 936.
//
// Threads: Start returns once listening; one thread accepts and serves one
// connection at a time.  Stop closes everything and joins.  The counters may
// be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace yz::sim {

// Whether text is a scenario of the form above: every line a comment, empty
// or a known key with a value of its form.  False with "line N: <what>" in
// *why.  The server itself skips what it cannot use; a program checks first.
bool CheckUpdateScenario(const std::string& text, std::string* why);

class UpdateServerSim {
 public:
  UpdateServerSim() = default;
  ~UpdateServerSim();
  UpdateServerSim(const UpdateServerSim&) = delete;
  UpdateServerSim& operator=(const UpdateServerSim&) = delete;

  // Listens on 127.0.0.1, on port or, when it is 0, on a port of the
  // system's choice; the port, or 0 on failure with the reason in *why.
  std::uint16_t Start(const std::string& scenario_path, std::uint16_t port = 0, std::string* why = nullptr);
  void Stop();
  std::uint16_t port() const noexcept { return port_; }

  // What was asked.
  std::uint32_t Requests(std::uint16_t function) const noexcept;
  std::uint32_t KeepAlives() const noexcept { return keep_alives_.load(); }
  std::uint32_t Connections() const noexcept { return connections_.load(); }
  // The last request body of a function, as received.
  std::string LastBody(std::uint16_t function) const;

  struct State;

 private:
  void Serve();
  std::string scenario_path_;
  std::uintptr_t listener_ = ~std::uintptr_t{0};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> counts_[8] = {};
  std::atomic<std::uint32_t> keep_alives_{0};
  std::atomic<std::uint32_t> connections_{0};
  std::shared_ptr<State> state_;
};

}  // namespace yz::sim
