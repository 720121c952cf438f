// One request and its answer through YZTradeCOM's exports, as the trade
// manager makes it (the library loaded by name, COM_SendSync, then
// COM_GetAnsPack into the caller's pack), against sim/tradesrv over the
// connect exchange and TLS on loopback, taken in turn with the same request
// bytes written and the same answer read with OpenSSL directly on a socket of
// its own to the same server.  After the run it prints both medians and
// their ratio, next to bench_session's figure for the session itself.
//
// Usage: bench_exports [benchmark flags]   (pin it: taskset -c 2-5 bench_exports)
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>
#include <yz/platform/temp_dir.h>
#include <yz/sim/com_api.h>
#include <yz/sim/tradesrv.h>

namespace {

namespace plat = yz::plat;
namespace hub = yz::pack::hub;

constexpr uint32_t kConId = 7;
constexpr int kFunc = 151;

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
bool MakeCertificate(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  bool ok = key && x;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      ok = ok && ext && X509_add_ext(x, ext, -1) == 1;
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
  }
  FILE* c = ok ? std::fopen(certPath.c_str(), "w") : nullptr;
  FILE* k = ok ? std::fopen(keyPath.c_str(), "w") : nullptr;
  ok = ok && c && k && PEM_write_X509(c, x) == 1 &&
       PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

// The same bytes with OpenSSL on a socket of its own (exchange first).
class RawClient {
 public:
  ~RawClient() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    SSL_CTX_free(ctx_);
    if (s_ != plat::INVALID_SOCKET) plat::closesocket(s_);
  }
  bool Connect(uint16_t port, const std::string& caFile) {
    s_ = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    a.sin_port = plat::htons(port);
    if (plat::connect(s_, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0) return false;
    // UC_CHECK, then UC_CONNECT from the reply's header, by offset.
    uint8_t check[14] = {0x23, 0x02, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    uint8_t reply[12];
    if (plat::send(s_, reinterpret_cast<char*>(check), sizeof check, 0) != sizeof check || !ReadExactly(reply, 12))
      return false;
    uint8_t connect[17] = {};
    std::memcpy(connect, reply, 10);
    connect[6] = 2;
    plat::store_le16(connect + 7, 7);
    const uint8_t target[6] = {127, 0, 0, 1, 0x20, 0xFB};
    std::memcpy(connect + 10, target, sizeof target);
    if (plat::send(s_, reinterpret_cast<char*>(connect), sizeof connect, 0) != sizeof connect ||
        !ReadExactly(reply, 12) || reply[10] != 0)
      return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, static_cast<int>(s_));
    return SSL_connect(ssl_) == 1;
  }
  // Writes the request and reads one answer package whole.
  bool RoundTrip(const std::string& request) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return false;
    int have = 0, need = yz::pack::kPackHeadSize;
    while (have < need) {
      const int n = SSL_read(ssl_, buf_ + have, static_cast<int>(sizeof buf_) - have);
      if (n <= 0) return false;
      have += n;
      if (have >= yz::pack::kPackHeadSize)
        need = yz::pack::kPackHeadSize +
               (plat::load_le16(reinterpret_cast<unsigned char*>(buf_) + 6) & yz::pack::kPackLengthMask);
    }
    return true;
  }

 private:
  bool ReadExactly(void* buf, int n) {
    int got = 0;
    while (got < n) {
      const int r = plat::recv(s_, static_cast<char*>(buf) + got, n - got, 0);
      if (r <= 0) return false;
      got += r;
    }
    return true;
  }
  plat::SOCKET s_ = plat::INVALID_SOCKET;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  char buf_[16 * 1024];
};

// Answers that are not awaited (none are expected) are freed at once.
class Drain : public CComCallBack {
 public:
  yz::sim::ComApi* com = nullptr;
  int OnAnsLast(int h, POSITION pos, int, _tagAnsNode*) override { return com->COM_GetAnsBin(h, pos, nullptr); }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override { return 0; }
};

struct World {
  std::string folder, cert, key, why;
  yz::sim::TradeServer server;
  yz::sim::ComApi com;
  Drain drain;
  int h = 0;
  CYZPack request;
  std::string requestBytes;

  bool Up() {
    plat::WSAStartup(0x0202);
    static plat::DynLib& lib = *new plat::DynLib();  // kept to the end
    std::string missing;
    if (!yz::sim::LoadComLibrary(lib)) return Fail("YZTradeCOM: " + lib.error_text());
    if (!yz::sim::BindComApi(lib, &com, &missing)) return Fail("YZTradeCOM lacks " + missing);
    folder = plat::create_temp_dir("yz-bench-exports-");
    cert = folder + "/cert.pem";
    key = folder + "/key.pem";
    if (folder.empty() || !MakeCertificate(cert, key)) return Fail("no certificate");
    yz::sim::TradeScript sc;
    if (!yz::sim::ParseScript("mode trade\nserve packs\nconid 7\npack-key BENCHKEY\ntrade-date 20261215\n", &sc, &why))
      return false;
    sc.certFile = cert;
    sc.keyFile = key;
    if (server.Start(sc) == 0) return Fail("tradesrv did not start");

    if (com.COM_Startup() != 1) return Fail("COM_Startup");
    _tagSSLSettings tls;
    std::memset(&tls, 0, sizeof tls);
    std::memcpy(tls.szText1, cert.data(), std::min(cert.size(), sizeof tls.szText1 - 1));
    if (com.COM_InitSSL(&tls, 0) < 0) return Fail("COM_InitSSL");
    h = com.COM_Create();
    drain.com = &com;
    com.COM_SetCallBack(h, &drain);
    _tagConnectInfo info;
    info.Clear();
    plat::store_le32(info.bytes + _tagConnectInfo::kTimeOutOffset, 15000);
    plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 1);
    com.COM_SetConnectInfo(h, &info, folder.c_str());
    _tagServerItem item;
    item.Clear();
    item.SetAddress("127.0.0.1");
    item.SetPort(server.port());
    item.SetPort2(8443);
    item.SetKind(_tagServerItem::kKindTrade);
    com.COM_SetServerInfo(h, &item, 1);
    if (com.COM_Connect(h) != 0) return Fail("COM_Connect");
    unsigned char block[kComConnectRequestSize] = {};
    const int login = com.COM_SendSync(h, 0, 0, 0, 0, block);
    if (login <= 0) return Fail("no connection answer");
    com.COM_GetAnsBin(h, static_cast<POSITION>(login), nullptr);

    request.AddField("StockCode");
    request.AddField("EntrustPrice");
    request.AddField("EntrustAmount");
    request.NewRecord();
    request.SetFieldValue("StockCode", "600000");
    request.SetFieldValue("EntrustPrice", "10.25");
    request.SetFieldValue("EntrustAmount", "100");
    request.AddRecord();
    hub::CSendPackage framed;
    framed.AppendPackage(&request);
    framed.SetHead(kFunc, 1, kConId);
    int length = 0;
    const char* bytes = framed.GetPackages(length);
    requestBytes.assign(bytes, static_cast<std::size_t>(length));
    return true;
  }
  bool Fail(const std::string& what) {
    why = what;
    return false;
  }
  void Down() {
    if (h > 0 && com.COM_Cleanup) {
      com.COM_DisConnect(h);
      com.COM_StopAllThreadBeforeExit(h);
      com.COM_Delete(h);
      com.COM_Cleanup();
    }
    server.Stop();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

World* g_world = nullptr;
double g_exports_us = 0, g_raw_us = 0;

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void ExportsRequestAndAnswer(benchmark::State& state) {
  World& w = *g_world;
  RawClient raw;
  if (!raw.Connect(w.server.port(), w.cert)) {
    state.SkipWithError("raw TLS connection failed");
    return;
  }
  std::vector<double> exports, plain;
  exports.reserve(1 << 20);
  plain.reserve(1 << 20);
  CYZPack answer;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int pos = w.com.COM_SendSync(w.h, 1, 0, 0, kFunc, &w.request);
    if (pos <= 0) {
      state.SkipWithError("synchronous request failed");
      return;
    }
    w.com.COM_GetAnsPack(w.h, static_cast<POSITION>(pos), &answer);
    const auto t1 = Clock::now();
    if (!raw.RoundTrip(w.requestBytes)) {
      state.SkipWithError("raw round trip failed");
      return;
    }
    const auto t2 = Clock::now();
    if (exports.size() < exports.capacity()) {
      exports.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  g_exports_us = Median(exports);
  g_raw_us = Median(plain);
  state.counters["exports us"] = g_exports_us;
  state.counters["raw OpenSSL us"] = g_raw_us;
  state.counters["ratio"] = g_raw_us > 0 ? g_exports_us / g_raw_us : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.Up()) {
    std::fprintf(stderr, "bench_exports: %s\n", world.why.c_str());
    world.Down();
    return 1;
  }
  g_world = &world;
  benchmark::RegisterBenchmark("ExportsRequestAndAnswer/tls", ExportsRequestAndAnswer)->UseRealTime()->MinTime(3.0);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nrequest + answer over TLS through the exports (medians, taken in turn): COM_SendSync and "
              "COM_GetAnsPack %.1f us, raw OpenSSL %.1f us, ratio %.2f\n",
              g_exports_us, g_raw_us, g_raw_us > 0 ? g_exports_us / g_raw_us : 0.0);
  world.Down();
  benchmark::Shutdown();
  return 0;
}
