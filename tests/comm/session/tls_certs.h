// Certificates made at test time with openssl req / x509 in a temporary
// folder: a CA with a server certificate for 127.0.0.1, a foreign CA with a
// server certificate of its own, and a client certificate of the first CA
// whose key is locked with a pass phrase (certificate and key in one file).
// Native only.
#pragma once

#include <string>
#include <vector>

#include "peer_process.h"

namespace yz::test {

class TlsCerts {
 public:
  static constexpr const char* kClientPass = "cli-Phrase-9";

  // Empty when everything was made, else the reason.
  std::string Make() {
    openssl_ = FindProgram("openssl");
    if (openssl_.empty()) return "openssl is not installed";
    if (!dir_.ok()) return "no temporary folder";
    dir_.Write("ext.cnf", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
    auto run = [&](std::vector<std::string> args) {
      RunResult r = RunProgram(openssl_, args, dir_.path());
      if (!r.ok()) why_ += r.output;
      return r.ok();
    };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    auto selfSigned = [&](const std::string& name, const std::string& subject) {
      std::vector<std::string> a = {"req", "-x509"};
      a.insert(a.end(), ec.begin(), ec.end());
      for (const char* x : {"-nodes", "-days", "2", "-subj"}) a.push_back(x);
      a.push_back(subject);
      for (const std::string& x : {std::string("-keyout"), Path(name + ".key"), std::string("-out"), Path(name + ".pem")})
        a.push_back(x);
      return run(a);
    };
    auto sign = [&](const std::string& name, const std::string& ca, const std::string& subject,
                    std::vector<std::string> keyOpt) {
      std::vector<std::string> a = {"req"};
      a.insert(a.end(), ec.begin(), ec.end());
      a.insert(a.end(), keyOpt.begin(), keyOpt.end());
      for (const std::string& x : {std::string("-subj"), subject, std::string("-keyout"), Path(name + ".key"),
                                   std::string("-out"), Path(name + ".csr")})
        a.push_back(x);
      return run(a) && run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".pem"), "-CAkey",
                            Path(ca + ".key"), "-CAcreateserial", "-out", Path(name + ".pem"), "-days", "2",
                            "-extfile", Path("ext.cnf")});
    };
    bool ok = selfSigned("ca", "/CN=YZ-Test-CA") && selfSigned("fca", "/CN=YZ-Foreign-CA") &&
              sign("srv", "ca", "/CN=127.0.0.1", {"-nodes"}) && sign("fsrv", "fca", "/CN=127.0.0.1", {"-nodes"}) &&
              sign("cli", "ca", "/CN=yz-client", {"-passout", std::string("pass:") + kClientPass});
    if (!ok) return "openssl failed: " + why_;
    dir_.Write("cli_bundle.pem", dir_.Read("cli.pem") + dir_.Read("cli.key"));
    return {};
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string Ca() const { return Path("ca.pem"); }
  std::string ForeignCa() const { return Path("fca.pem"); }
  std::string ServerCert() const { return Path("srv.pem"); }
  std::string ServerKey() const { return Path("srv.key"); }
  std::string ForeignServerCert() const { return Path("fsrv.pem"); }
  std::string ForeignServerKey() const { return Path("fsrv.key"); }
  std::string ClientBundle() const { return Path("cli_bundle.pem"); }
  std::string ClientCert() const { return Path("cli.pem"); }
  const std::string& openssl() const { return openssl_; }

 private:
  std::string openssl_;
  std::string why_;
  TempFolder dir_;
};

}  // namespace yz::test
