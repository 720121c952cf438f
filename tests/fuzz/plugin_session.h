// A plug-in's export bodies driven by a fuzzer's input: the simulated broker
// in this process, one connection connected and logged in ("main") and one
// whose front is up but that is not logged in ("spare").  Each input is a
// list of operations:
//
//   op byte, bits 0-1:
//     0  COM_Send of records of field values to main (a session-ending
//        function goes to spare instead)
//     1  the same to spare
//     2  COM_Send of raw bytes (u16 length, bytes) to main (a session-
//        ending function to spare)
//     3  COM_SetData of spare: kind byte, then records or raw bytes (op bit
//        2), followed by COM_GetData of the kind
//   bit 3 of a records operation: the serialised pack is cut at a length
//   read from the input (u16).
//
//   records:   func, account, u16 host request number, count byte (0-4),
//              each record a field count byte (0-15) and its fields
//   func:      a byte indexing the plug-in's function numbers; 0xFF: a raw
//              u16 follows, 0xFE: two u16 (any 32-bit number)
//   account:   a byte indexing {1, 0, 2, -1, 3, 100}
//   field:     name byte (indexing the names every plug-in reads; 0xFF: a
//              text follows), value mode byte (0 text; 1 a long run: a char
//              and a u16 count; 2 hostile number; 3 good value; 4 the
//              port of one of the broker's fronts; bit 7 on a secret's
//              name: enciphered as the host sends it)
//   text:      length byte and bytes
//
// The host callback walks every package it is given.  The world starts over
// when main is lost, when requests stay unanswered or every 4000 inputs.
// Spare connects again with the servers it is given only when every row it
// kept names one of the broker's fronts on 127.0.0.1 (its connection type
// as it comes): any other address would be looked up and dialled.
#pragma once

#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/plugin_registry.h>
#include <yz/gateway/plugin_api.h>
#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "yz/platform/export.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/sim/broker/broker.h"

namespace yz::fuzz {

namespace gw = yz::pack::gw;

// Field names the plug-ins read of a request or a SetData pack.
inline constexpr const char* kFieldNames[] = {
    "BROKER",       "Account",      "AccountType", "TradePwd",     "AccAtt",      "ServerName",  "ServerIP",
    "ServerPort",   "CTPConnType",  "ContractCode", "StockCode",   "ExchangeNum", "BSType",      "OCType",
    "HedgeType",    "CoveredType",  "MarketOrderType", "EntrustPrice", "EntrustAmount", "EntrustNo", "OrderID",
    "FrontID",      "SessionID",    "BeginDate",   "OldPwd",       "NewPwd",      "PwdType",     "SNO",
    "ReqNoList",    "AppID",        "AuthCode",    "BAccount",     "BankBrchID",  "BankID",      "BankPwd",
    "BrokerBrchID", "FundPwd",      "Method",      "MoneyType",    "OrderSysID",  "ProductInfo", "StockType",
    "ComboCode",    "LegCode1",     "LegCode2",    "TransferDir",  "FundMoney",   "Money",       "PreEntrustNo",
    "EndDate",      "ProxyType",    "ProxyIP",     "ProxyPort",    "ProxyCheckPwd", "ProxyUser", "ProxyPwd",
    "ComType",      "FAccount",     "Remark",
};
inline constexpr std::size_t kFieldNameCount = sizeof kFieldNames / sizeof kFieldNames[0];

inline bool IsSecretName(const std::string& n) {
  return n == "TradePwd" || n == "OldPwd" || n == "NewPwd" || n == "BankPwd" || n == "FundPwd" ||
         n == "ProxyPwd";
}

// Numbers at the edges of what the builders parse.
inline constexpr const char* kHostileNumbers[] = {
    "",     "-1",   "0",    "-0",  "2147483647", "2147483648", "-2147483649", "4294967296", "65535", "65536",
    "1e308", "-1e308", "1e-320", "nan", "inf", "0x10", " 7", "7 ", "+5", "1.5", "99999999999999999999999",
    "-", ".", "1..2", "0.000000001", "123456789012.345678",
};

// What one plug-in brings: its function numbers, good values for its
// requests, the session world and its login.
struct PluginProfile {
  std::vector<int> funcs;
  std::vector<int> sessionFuncs;  // sent to spare only: they may end main's session
  std::vector<std::string> goodValues;
  std::string scenario;
  // SetData kind 4 of both connections and main's login (COM_Send 256);
  // each new world takes the next pair.
  std::vector<std::pair<std::string, std::string>> accounts;
  int loginAccount = 1;
  // Forgets what the vendor stand-in recorded of the requests.
  void (*clearRecords)() = nullptr;
};

// The host: counts what the plug-in reports and reads every byte of it.
struct HostCounts {
  std::atomic<long> connected{0}, lost{0}, replies{0};
  std::atomic<int> loginError{1};
  std::atomic<int> mainHandle{0};
};
inline HostCounts& Host() {
  static HostCounts h;
  return h;
}
inline int YZ_CDECL HostCallback(int handle, int kind, const char* data, int len) {
  HostCounts& h = Host();
  if (kind == 1) {
    h.connected.fetch_add(1);
    return 0;
  }
  if (data == nullptr || len <= 0) return 0;
  // Every package must lie inside the buffer the plug-in gave.
  volatile unsigned sum = 0;
  for (int i = 0; i < len; ++i) sum = sum + static_cast<unsigned char>(data[i]);
  int at = 0;
  while (at < len) {
    yz::pack::PackageInfo info{};
    if (gw::GetPackageInfo(data + at, len - at, &info) != 1 || info.Total <= 0 || info.Total > len - at) {
      std::fprintf(stderr, "plug-in reported bytes that are no whole package (kind %d, at %d of %d)\n", kind, at,
                   len);
      std::abort();
    }
    if (handle == h.mainHandle.load() && info.FuncID == 256 && kind == 5) h.loginError.store(info.ErrCode);
    at += info.Total;
  }
  if (handle == h.mainHandle.load()) {
    if (kind == 2) h.lost.fetch_add(1);
    if (kind == 4 || kind == 5) h.replies.fetch_add(1);
  }
  return 0;
}

using RecordList = std::vector<std::vector<std::pair<std::string, std::string>>>;

// A pack of records; passwords enciphered as the host sends them.
inline std::string PackOf(const RecordList& records, int reqNum = 0) {
  gw::CSendPackage p;
  for (const auto& r : records) {
    p.NewRecord();
    for (const auto& [name, value] : r) {
      if (IsSecretName(name)) {
        p.SetFieldEncrypt(name.c_str(), value.c_str());
      } else {
        p.SetFieldValue(name.c_str(), value.c_str());
      }
    }
    p.AddRecord();
  }
  p.SetReqNum(static_cast<unsigned short>(reqNum));
  int length = 0;
  const char* bytes = p.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | Byte() << 8);
  }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  std::string Text() { return Bytes(Byte()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <class Exports>
class PluginSession {
 public:
  explicit PluginSession(PluginProfile profile) : p_(std::move(profile)) {}

  void Run(const std::uint8_t* data, std::size_t size) {
    if (broker_ == nullptr || ++inputs_ > 4000) Start();
    // The broker and the stand-in keep what they were asked: forgotten now
    // and then, so that memory stays flat.
    if (inputs_ % 256 == 0) {
      broker_->clear_requests();
      if (p_.clearRecords != nullptr) p_.clearRecords();
    }
    HostCounts& h = Host();
    Reader in(data, size);
    long sent = 0;
    for (int ops = 0; in.More() && ops < 8; ++ops) {
      const std::uint8_t op = in.Byte();
      switch (op & 3) {
        case 0:
        case 1: {
          const int func = Func(in);
          const bool session = IsSessionFunc(func);
          const int target = ((op & 3) == 1 || session) ? spare_ : main_;
          const int account = Account(in);
          std::string pack = Records(in, in.U16());
          if ((op & 8) != 0) pack.resize(std::min<std::size_t>(pack.size(), in.U16()));
          const int r = Exports::Send(target, account, func, pack.data(), static_cast<int>(pack.size()));
          if (target == main_ && r > 0) ++sent;
          break;
        }
        case 2: {
          const int func = Func(in);
          const int account = Account(in);
          const std::string raw = in.Bytes(in.U16());
          const int target = IsSessionFunc(func) ? spare_ : main_;
          const int r = Exports::Send(target, account, func, raw.data(), static_cast<int>(raw.size()));
          if (target == main_ && r > 0) ++sent;
          break;
        }
        default: {
          const std::uint8_t k = in.Byte();
          static constexpr int kKinds[] = {1, 3, 4, 2, 0, 5, -1};
          const int kind = k < 0xF0 ? kKinds[k % std::size(kKinds)] : static_cast<int>(in.U16()) - 100;
          const std::string pack = (op & 4) != 0 ? in.Bytes(in.U16()) : Records(in, 0);
          Exports::SetData(spare_, kind, pack.data(), static_cast<int>(pack.size()));
          std::vector<char> back(static_cast<std::size_t>(1 + in.Byte() * 16));
          Exports::GetData(spare_, kind, back.data(), static_cast<int>(back.size()));
          Exports::GetData(spare_, kind, nullptr, 0);
          if (kind == 1 && OnlyBrokerFronts()) Reconnect();
          break;
        }
      }
    }
    // Answers come on the plug-in's threads.  Once many requests wait for
    // theirs, the input waits for most of them: requests must not pile up
    // faster than the broker answers them.  Those that never come (a
    // request the broker leaves unanswered) end the world.
    sent_ += sent;
    auto outstanding = [&] { return sent_ - (h.replies.load() - repliesAtStart_); };
    if (outstanding() > 32) {
      WaitFor([&] { return outstanding() <= 16; }, 200);
      if (outstanding() > 16) late_ = true;
    }
    if (late_ || h.lost.load() != 0) Start();
  }

 private:
  bool IsSessionFunc(int func) const {
    for (int f : p_.sessionFuncs)
      if (f == func) return true;
    return false;
  }
  int Func(Reader& in) {
    const std::uint8_t b = in.Byte();
    if (b == 0xFF) return in.U16();
    if (b == 0xFE) return static_cast<int>(in.U16()) | static_cast<int>(in.U16()) << 16;
    return p_.funcs[b % p_.funcs.size()];
  }
  static int Account(Reader& in) {
    static constexpr int kAccounts[] = {1, 0, 2, -1, 3, 100};
    return kAccounts[in.Byte() % std::size(kAccounts)];
  }
  std::string Value(Reader& in, const std::string& name, gw::CSendPackage& p) {
    const std::uint8_t mode = in.Byte();
    std::string v;
    switch ((mode & 7) % 5) {
      case 0: v = in.Text(); break;
      case 1: {
        const char c = static_cast<char>(in.Byte());
        v.assign(in.U16() % 4096, c == 0 ? 'x' : c);
        break;
      }
      case 2: v = kHostileNumbers[in.Byte() % std::size(kHostileNumbers)]; break;
      case 3: v = p_.goodValues[in.Byte() % p_.goodValues.size()]; break;
      default: {
        const std::uint8_t front = in.Byte();
        v = std::to_string(broker_->port(front % broker_->front_addresses().size()));
        break;
      }
    }
    if ((mode & 0x80) != 0 && IsSecretName(name)) {
      p.SetFieldEncrypt(name.c_str(), v.c_str());
    } else {
      p.SetFieldValue(name.c_str(), v.c_str());
    }
    return v;
  }
  std::string Records(Reader& in, int reqNum) {
    gw::CSendPackage p;
    const int records = in.Byte() % 5;
    for (int r = 0; r < records; ++r) {
      p.NewRecord();
      const int fields = in.Byte() % 16;
      for (int f = 0; f < fields; ++f) {
        const std::uint8_t b = in.Byte();
        const std::string name = b == 0xFF ? in.Text() : kFieldNames[b % kFieldNameCount];
        Value(in, name, p);
      }
      p.AddRecord();
    }
    p.SetReqNum(static_cast<unsigned short>(reqNum));
    int length = 0;
    const char* bytes = p.GetPackages(length);
    return bytes != nullptr && length > 0 ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
  }

  // Whether spare's server rows all name the broker's fronts.
  bool OnlyBrokerFronts() {
    std::vector<char> rows(1 << 16);
    const int n = Exports::GetData(spare_, 1, rows.data(), static_cast<int>(rows.size()));
    if (n <= 0) return false;
    gw::CPackage pack;
    if (yz::gateway::DecodePack(rows.data(), n, pack) < 0 || pack.GetRecordCount() <= 0) return false;
    for (int i = 0; i < pack.GetRecordCount(); ++i) {
      pack.GotoRecord(i);
      char ip[64] = {};
      pack.GetFieldValue("ServerIP", ip, sizeof ip);
      const int port = pack.GetFieldInt("ServerPort");
      bool front = false;
      for (std::size_t f = 0; f < broker_->front_addresses().size(); ++f) front |= port == broker_->port(f);
      if (std::string(ip) != "127.0.0.1" || !front) return false;
    }
    return true;
  }
  // Spare connects again through the rows it was given.  Its front comes
  // up while the next operations run, or never (an encrypted connection to
  // a plain front): it is not waited for.  A disconnect waits some 100 ms
  // for the connection's threads: once in 200 inputs at most.
  void Reconnect() {
    if (inputs_ - lastReconnect_ < 200) return;
    lastReconnect_ = inputs_;
    Exports::DisConnect(spare_);
    Exports::Connect(spare_);
  }

  static void Fail(const char* what) {
    std::fprintf(stderr, "plug-in session: %s\n", what);
    std::abort();
  }
  template <class Pred>
  static bool WaitFor(Pred pred, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::string ServersPack() const {
    RecordList rows;
    for (std::size_t i = 0; i < broker_->front_addresses().size(); ++i) {
      rows.push_back({{"ServerName", "f" + std::to_string(i + 1)},
                      {"ServerIP", "127.0.0.1"},
                      {"ServerPort", std::to_string(broker_->port(i))},
                      {"CTPConnType", "0"}});
    }
    return PackOf(rows);
  }

  int Open() {
    HostCounts& h = Host();
    const int handle = Exports::Create();
    if (handle <= 0) Fail("no connection");
    const std::string& account = p_.accounts[worlds_ % p_.accounts.size()].first;
    Exports::SetData(handle, 4, account.data(), static_cast<int>(account.size()));
    const std::string servers = ServersPack();
    Exports::SetData(handle, 1, servers.data(), static_cast<int>(servers.size()));
    const long before = h.connected.load();
    if (Exports::Connect(handle) != 1) Fail("no connect");
    if (!WaitFor([&] { return h.connected.load() > before; }, 20000)) Fail("front not up");
    return handle;
  }

  // A new broker, plug-in and both connections; main logged in.
  // The plug-in's and the broker's threads end before the process does:
  // a thread still running at the leak check would hold memory the check
  // cannot see.
  void Stop() {
    if (broker_ == nullptr) return;
    Exports::Release();
    broker_.reset();
    yz::plat::remove_tree(folder_);
  }
  static PluginSession*& Current() {
    static PluginSession* current = nullptr;
    return current;
  }

  void Start() {
    HostCounts& h = Host();
    Stop();
    h.mainHandle.store(0);
    if (p_.clearRecords != nullptr) p_.clearRecords();
    inputs_ = 0;
    lastReconnect_ = -1000;
    late_ = false;
    sent_ = 0;
    yz::sim::broker::BrokerOptions o;
    o.scenario = p_.scenario;
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    if (!broker_->start(&error)) Fail(error.c_str());
    folder_ = yz::plat::create_temp_dir("yzfuzzplugin");
    if (Exports::Initialize(folder_.c_str()) != 1) Fail("no initialize");
    Exports::SetCallBack(&HostCallback);
    main_ = Open();
    h.mainHandle.store(main_);
    h.loginError.store(1);
    h.lost.store(0);
    const std::string& login = p_.accounts[worlds_ % p_.accounts.size()].second;
    Exports::Send(main_, p_.loginAccount, 256, login.data(), static_cast<int>(login.size()));
    if (!WaitFor([&] { return h.loginError.load() <= 0; }, 20000) || h.loginError.load() != 0)
      Fail("main did not log in");
    spare_ = Open();
    repliesAtStart_ = h.replies.load();
    ++worlds_;
    // Registered once the plug-in's own singletons exist, so that it runs
    // before they are destroyed.
    if (Current() == nullptr) {
      Current() = this;
      std::atexit([] { Current()->Stop(); });
    }
  }

  PluginProfile p_;
  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::string folder_;
  int main_ = 0, spare_ = 0;
  int inputs_ = 0, lastReconnect_ = -1000;
  bool late_ = false;
  long sent_ = 0, repliesAtStart_ = 0;
  std::size_t worlds_ = 0;
};

}  // namespace yz::fuzz

// The broker's and the plug-in's own threads add features to every input,
// and every input leaves allocations to them: entropic scheduling's
// bookkeeping of those features and a leak check after each input took ten
// times as long as the input.  Both are off (leaks still show at the end).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char entropic[] = "-entropic=0";
  static char leaks[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  args.push_back(entropic);
  args.push_back(leaks);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}
