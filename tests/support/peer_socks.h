// Test helpers: dante-server (SOCKS4 and SOCKS5 with user and password) and
// tinyproxy (HTTP CONNECT with Basic authorisation), each started by the test
// in the foreground on 127.0.0.1 with a port from the OS and a configuration
// in a temporary folder, and stopped at the end.  Native (Linux) only.
//
// Dante checks SOCKS5 user names and passwords against the system's users,
// so the dante peer needs a throw-away system user.  It is created here when
// it does not exist and the test runs as root (.ci/run runs as root); an
// existing user is used only when it carries this helper's comment, since its
// password must be the one below.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include <optional>
#include <vector>

#include "peer_process.h"

namespace yz::test {

inline constexpr const char* kSocksUser = "yzsocktest";
inline constexpr const char* kSocksPassword = "Pw-s5-dante-7Q";
inline constexpr const char* kSocksUserComment = "yz proxy test user";

// Field n (0-based) of a user's line in a colon-separated account file;
// nullopt without the user or when the file cannot be read.
inline std::optional<std::string> AccountField(const char* file, const std::string& user, std::size_t n) {
  std::istringstream lines(TempFolder::ReadText(file));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
      fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    if (fields.size() > n && fields[0] == user) return fields[n];
  }
  return std::nullopt;
}

// The comment (GECOS) field of a user in /etc/passwd; nullopt without the user.
inline std::optional<std::string> UserComment(const std::string& user) {
  return AccountField("/etc/passwd", user, 4);
}

// Sets the throw-away user's password (chpasswd locks the account files, so
// two test programs may do it at once).
inline std::string SetSocksPassword() {
  const std::string chpasswd = FindProgram("chpasswd");
  const std::string sh = FindProgram("sh");
  if (chpasswd.empty() || sh.empty()) return "chpasswd or sh is missing";
  // chpasswd reads "user:password" on stdin; the texts are this file's constants.
  RunResult pwd = RunProgram(sh, {"-c", std::string("printf '%s:%s\\n' ") + kSocksUser + " '" + kSocksPassword +
                                            "' | " + chpasswd});
  if (!pwd.ok()) return "chpasswd failed: " + pwd.output;
  return {};
}

// Makes sure the throw-away user exists with its password; the reason when
// it cannot.  Test programs run in parallel: on a fresh machine one may find
// the user that another has just added and not yet given its password (its
// shadow entry still locked, "!"), so a user without a password hash is
// given it here too.  Without root the shadow file cannot be read and an
// existing user of this helper is taken as made.
inline std::string EnsureSocksUser() {
  std::optional<std::string> comment = UserComment(kSocksUser);
  if (!comment) {
    const std::string useradd = FindProgram("useradd");
    if (useradd.empty()) return "useradd is missing";
    RunResult add = RunProgram(useradd, {"-M", "-s", "/usr/sbin/nologin", "-c", kSocksUserComment, kSocksUser});
    comment = UserComment(kSocksUser);  // also when another program added it first
    if (!add.ok() && !comment) {
      return "useradd failed (the tests must run as root to make the user): " + add.output;
    }
    if (!comment) return std::string("user ") + kSocksUser + " was not made";
  }
  if (*comment != kSocksUserComment) {
    return std::string("user ") + kSocksUser + " exists but was not made by the tests";
  }
  const std::optional<std::string> hash = AccountField("/etc/shadow", kSocksUser, 1);
  if (!hash) return {};
  const bool set = hash->size() > 2 && (*hash)[0] != '!' && (*hash)[0] != '*';
  return set ? std::string() : SetSocksPassword();
}

// A peer program with its folder and port.  Start() returns the reason when
// the peer cannot run, empty when it accepts connections.
class PeerServer {
 public:
  uint16_t port() const { return port_; }
  const std::string& log_path() const { return log_; }

 protected:
  std::string Launch(const std::string& program, const std::string& config,
                     const std::vector<std::string>& args) {
    if (!folder_.ok()) return "no temporary folder";
    log_ = folder_.File("peer.log");
    std::string cfg = folder_.Write("peer.conf", config);
    std::vector<std::string> argv{program};
    for (const auto& a : args) argv.push_back(a == "@cfg" ? cfg : a);
    if (!process_.Start(argv, log_)) return "cannot start " + program;
    if (!process_.WaitAccepting(port_)) return program + " did not come up; see " + log_;
    return {};
  }

  TempFolder folder_;
  PeerProcess process_;
  uint16_t port_ = UnusedLoopbackPort();
  std::string log_;
};

class DantePeer : public PeerServer {
 public:
  std::string Start() {
    std::string danted = FindProgram("danted");
    if (danted.empty()) return "danted is not installed";
    if (std::string why = EnsureSocksUser(); !why.empty()) return why;
    std::string pid = folder_.File("danted.pid");
    std::string cfg =
        "logoutput: stderr\n"
        "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
        "external: 127.0.0.1\n"
        "socksmethod: username none\n"
        "clientmethod: none\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n";
    return Launch(danted, cfg, {"-f", "@cfg", "-N", "1", "-p", pid});
  }
};

class TinyproxyPeer : public PeerServer {
 public:
  // Basic authorisation with user and password.
  std::string Start(const std::string& user, const std::string& password) {
    std::string tinyproxy = FindProgram("tinyproxy");
    if (tinyproxy.empty()) return "tinyproxy is not installed";
    std::string cfg = "Port " + std::to_string(port_) +
                      "\n"
                      "Listen 127.0.0.1\n"
                      "Timeout 10\n"
                      "MaxClients 8\n"
                      "Allow 127.0.0.1\n"
                      "PidFile \"" + folder_.File("tinyproxy.pid") + "\"\n"
                      "BasicAuth " + user + " " + password + "\n";
    return Launch(tinyproxy, cfg, {"-d", "-c", "@cfg"});
  }
};

}  // namespace yz::test
