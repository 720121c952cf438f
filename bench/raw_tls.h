// Shared by the TLS round-trip benchmarks: a self-signed certificate for the
// trade-server simulator and the simulator started with it, the request they
// send, the raw OpenSSL client they compare against (the connect exchange by
// hand, then TLS on a socket of its own), and the median of the timings.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/pack/package_hub.h>
#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>
#include <yz/platform/temp_dir.h>
#include <yz/sim/tradesrv.h>

namespace yz::bench {

namespace plat = yz::plat;

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
inline bool MakeCertificate(const std::string& certPath, const std::string& keyPath) {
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

// A new temporary folder (its name starting with prefix) holding cert.pem
// and key.pem, and the trade-server simulator serving packs over TLS with
// them; false with why set when a step fails.
inline bool StartTradeServer(yz::sim::TradeServer& server, const char* prefix, std::string& folder,
                             std::string& cert, std::string& why) {
  folder = plat::create_temp_dir(prefix);
  cert = folder + "/cert.pem";
  const std::string key = folder + "/key.pem";
  if (folder.empty() || !MakeCertificate(cert, key)) {
    why = "no certificate";
    return false;
  }
  yz::sim::TradeScript sc;
  if (!yz::sim::ParseScript("mode trade\nserve packs\nconid 7\npack-key BENCHKEY\ntrade-date 20261215\n", &sc, &why))
    return false;
  sc.certFile = cert;
  sc.keyFile = key;
  // Nobody reads the requests back: a kept copy of each would be timed too.
  server.KeepRequests(false);
  if (server.Start(sc) == 0) {
    why = "tradesrv did not start";
    return false;
  }
  return true;
}

// Fills request with the benchmarks' one record of three fields; returns its
// bytes as the session frames them for function func on connection conId.
inline std::string MakeRequest(yz::pack::hub::CPackage& request, int func, uint32_t conId) {
  request.AddField("StockCode");
  request.AddField("EntrustPrice");
  request.AddField("EntrustAmount");
  request.NewRecord();
  request.SetFieldValue("StockCode", "600000");
  request.SetFieldValue("EntrustPrice", "10.25");
  request.SetFieldValue("EntrustAmount", "100");
  request.AddRecord();
  yz::pack::hub::CSendPackage framed;
  framed.AppendPackage(&request);
  framed.SetHead(func, 1, conId);
  int length = 0;
  const char* bytes = framed.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

// The median of v (reordered), 0 when it is empty.
inline double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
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

}  // namespace yz::bench
