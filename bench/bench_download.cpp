// A 64 MB file fetched by the download flow from sim/update_server over
// loopback (version list, file list, 901 pages of 8181 bytes in batches,
// staged file written and checked), next to a plain socket copy of the same
// bytes into a file, the two taken in turn within one loop.  Prints the
// medians of both and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/socket.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/text.h"
#include "yz/sim/update_server.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/download_link.h"
#include "yz/upd/sync_net.h"
#include "yz/upd/util.h"

#include "ratio_reporter.h"

namespace plat = yz::plat;
using namespace yz::upd;

namespace {

constexpr std::size_t kFileSize = 64u << 20;

// Built once through F() and shared by every iteration: a temporary root, 64 MiB of pseudo-random
// bytes written as server/big.bin, a scenario naming that folder and file, and the simulator
// started on it.
struct Fixture {
  std::string root;
  std::u16string root16;
  std::vector<std::uint8_t> data;
  yz::sim::UpdateServerSim server;
  std::uint16_t port = 0;

  Fixture() {
    StartNetwork();
    root = plat::create_temp_dir("yzbench");
    plat::utf8_to_utf16(root, root16);
    data.resize(kFileSize);
    // A linear congruential step per byte, keeping bits 16 to 23 of the state, because the low
    // bits of such a generator repeat with short periods; a fixed seed gives the same bytes on
    // every run.
    std::uint32_t v = 1;
    for (auto& b : data) {
      v = v * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(v >> 16);
    }
    plat::create_dirs(plat::join(root, "server"));
    plat::write_file(plat::join(root, "server/big.bin"), data.data(), data.size());
    const std::string scenario = "version=123:7\nroot=" + plat::join(root, "server") +
                                 "\npayload=8181\nbatch=50\n"
                                 "file=big.bin|$\\big.bin|20240305|120000|1|0|big.bin\nnotes=n\n";
    plat::write_file(plat::join(root, "scenario.txt"), scenario.data(), scenario.size());
    // The port the simulator listens on; the benchmark treats 0 as a simulator that is not
    // listening and skips.
    port = server.Start(plat::join(root, "scenario.txt"));
  }
  // Stops the server before deleting the tree it serves from.
  ~Fixture() {
    server.Stop();
    DeleteFolderTree(root16);
  }
};

// A function-local static, so the 64 MiB are generated and written only on the first call.
Fixture& F() {
  static Fixture f;
  return f;
}

// Drops every state, result and timer post, so the flow's own work is all that gets timed.
class NullReporter : public DownloadReporter {
 public:
  void PostUpdateState(int) override {}
  void PostDownloadResult(int) override {}
  void RestartRecheckTimer(std::uint32_t) override {}
};

// A loopback listener and a thread that sends the file's bytes to the one
// connection it accepts, for the plain copy.
class PlainSender {
 public:
  // address_ starts zeroed, so bind takes a free loopback port, and getsockname writes it back for
  // Copy's connect; the 64 MiB are held by reference and must outlive the sender.
  explicit PlainSender(const std::vector<std::uint8_t>& data) : data_(data) {
    listener_ = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    address_.sin_family = plat::af_inet;
    address_.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    int len = sizeof address_;
    plat::bind(listener_, reinterpret_cast<plat::sockaddr*>(&address_), sizeof address_);
    plat::listen(listener_, 4);
    plat::getsockname(listener_, reinterpret_cast<plat::sockaddr*>(&address_), &len);
  }
  ~PlainSender() { plat::closesocket(listener_); }

  // The bytes sent on a loopback socket and written to target; the bytes
  // that arrived.
  std::size_t Copy(const std::string& target, std::vector<std::uint8_t>& buffer) {
    // Accepts the one connection of this call and sends in pieces of at most 8192 bytes, stopping
    // early on an error; shutting down and closing makes the receiver's recv return 0.
    std::thread sender([&] {
      plat::SOCKET c = plat::accept(listener_, nullptr, nullptr);
      std::size_t sent = 0;
      while (sent < data_.size()) {
        const int n = plat::send(c, data_.data() + sent,
                                 static_cast<int>(std::min<std::size_t>(8192, data_.size() - sent)), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      plat::shutdown(c, 2);
      plat::closesocket(c);
    });
    plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::connect(s, reinterpret_cast<plat::sockaddr*>(&address_), sizeof address_);
    plat::File out;
    out.open(target, plat::kOpenWrite | plat::kOpenCreate | plat::kOpenTruncate);
    std::size_t got = 0;
    // Writes each piece as it arrives until the peer closes or an error occurs; the caller
    // compares the count to the file size, so a short copy shows up there.
    for (;;) {
      const int n = plat::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n <= 0) break;
      out.write(buffer.data(), static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
    }
    out.close();
    plat::closesocket(s);
    // The thread captures this call's state by reference, so it is joined before returning.
    sender.join();
    return got;
  }

 private:
  const std::vector<std::uint8_t>& data_;
  plat::SOCKET listener_;
  plat::sockaddr_in address_{};
};

yz::bench::InTurn g_turn;

// Each iteration: the flow's fetch, then the plain copy of the same bytes.
void BM_FlowAndPlainCopy(benchmark::State& state) {
  Fixture& f = F();
  if (f.port == 0) {
    state.SkipWithError("the update server simulator does not listen");
    return;
  }
  UpdateConfig config;
  config.updateFolder = f.root16 + u"\\Update";
  config.mainProgramPath = f.root16 + u"\\Main\\main.exe";
  // The same 123 as the scenario's version line.
  config.qsid = 123;
  UpdateServerEntry e;
  const std::u16string host = u"127.0.0.1";
  std::copy(host.begin(), host.end(), e.host);
  e.port = f.port;
  config.servers.push_back(e);
  NullReporter reporter;
  PlainSender plain(f.data);
  const std::string target = plat::join(f.root, "plain.bin");
  std::vector<std::uint8_t> buffer(8192);
  for (auto _ : state) {
    // Clearing and recreating the update folder is left untimed, so each fetch starts from an
    // empty Download folder.
    state.PauseTiming();
    DeleteFolderTree(config.updateFolder);
    CreateFolderTree(config.updateFolder + u"\\Download");
    state.ResumeTiming();
    int result = -1;
    std::size_t copied = 0;
    // The flow's fetch and the plain copy run as a pair within each iteration, and g_turn keeps
    // both timings for the medians printed in main.
    g_turn.Run(
        [&] {
          // A fresh network and link for each fetch, closed once Run returns.
          YZSyncNet net;
          net.InitNetwork();
          SyncNetLink link(net);
          UpdateDownloader d(config, link, reporter);
          result = d.Run();
          net.Close();
        },
        [&] { copied = plain.Copy(target, buffer); });
    // A negative result or a staged file of another size ends the benchmark with an error.
    if (result < 0 || plat::file_size(config.updateFolder + u"\\Download\\big.bin") !=
                          static_cast<std::int64_t>(kFileSize)) {
      state.SkipWithError("the flow did not stage the file");
      return;
    }
    if (copied != f.data.size()) {
      state.SkipWithError("short copy");
      return;
    }
  }
  g_turn.Count(state);
  // Both transfers are counted, so each iteration adds twice 64 MiB; 5 iterations give 640 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                          static_cast<std::int64_t>(kFileSize));
}

BENCHMARK(BM_FlowAndPlainCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The times are in nanoseconds and scaled by 1e-6 for the milliseconds printed; a ratio of 0 or
  // less prints nothing.
  if (g_turn.Ratio() > 0)
    std::printf(
        "64 MB, taken in turn, medians: download flow %.1f ms, plain socket copy %.1f ms, ratio %.2f\n",
        g_turn.Ours() * 1e-6, g_turn.Reference() * 1e-6, g_turn.Ratio());
  benchmark::Shutdown();
  return 0;
}
