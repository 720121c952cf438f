// CYZKsft: settings, the start and stop of the vendor link, the reset.
#include "yz/ksft/ksft.h"

#include <yz/gateway/plugin_api.h>
#include <yz/pack/wipe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yz/gateway/common/host_data.h"
#include "yz/gateway/common/field_text.h"
#include "yz/platform/bytes.h"
#include "yz/platform/path.h"
#include "yz/platform/thread.h"

namespace key = yz::gateway::key;

namespace Ksft {

namespace {

constexpr char kWorkerName[] = "Ksft工作线程";
constexpr std::uint32_t kStopMs = 5000;
constexpr std::size_t kSuffixLength = 7;  // "\YZKSFT"

}  // namespace

CYZKsft::CYZKsft(yz::gateway::HostSink sink) : engine_(lock_, this, sink), worker_(kWorkerName) {}

CYZKsft::~CYZKsft() {
  DisConnect();
  worker_.Stop(kStopMs);
  api_.ReleaseVendor();
  WipeSecrets();
}

bool CYZKsft::Init(const char* folder) {
  SetFolder(folder);
  return true;
}

int CYZKsft::SetFolder(const char* folder) {
  YZLocalSection hold(&lock_);
  folder_ = folder != nullptr ? folder : "";
  return 0;
}

void CYZKsft::WipeSecrets() noexcept { yz::plat::SecureWipe(trade_pwd_, sizeof trade_pwd_); }

bool CYZKsft::HoldsPassword() {
  YZLocalSection hold(&lock_);
  for (char c : trade_pwd_) {
    if (c != 0) return true;
  }
  return false;
}

int CYZKsft::SetData(int type, const char* data, int len) {
  RecvPack pack;
  yz::gateway::DecodePack(data, len, pack, nullptr);
  // The account pack holds the trade password.
  struct WipeOnExit {
    RecvPack& pack;
    ~WipeOnExit() { yz::pack::WipeIfSecret(pack); }
  } wipePack{pack};
  YZLocalSection hold(&lock_);
  if (type == SetDataServers) {
    yz::gateway::ReadServerRows(pack, servers_, yz::gateway::ServerRowRule{}, "CYZKsft", nullptr);
  } else if (type == SetDataAccount) {
    pack.MoveFirst();
    pack.GetFieldValue(key::BROKER, broker_, sizeof broker_);
    pack.GetFieldValue(key::Account, account_, sizeof account_);
    pack.GetFieldDecrypt(key::TradePwd, trade_pwd_, sizeof trade_pwd_);
    pack.GetFieldValue(key::AccAtt, acc_att_, sizeof acc_att_);
    acc_att_value_ = std::atoi(acc_att_);
  }
  return -1;
}

int CYZKsft::GetData(int, char*, int) { return 0; }

int CYZKsft::Connect() {
  // Inside the loss report of a failed worker its thread is ending: refused.
  // After it, what is left of the failed run goes first (its worker joined,
  // the vendor released): the front then comes up anew and is reported.
  if (!engine_.Fault().BeginConnect([this] { DisConnect(); })) return -1;
  if (linked_.load(std::memory_order_acquire)) {
    // The front is up already: the host waits for a report, not a second
    // start, which the vendor would ignore.
    engine_.Notify(CallbackConnected);
    return 1;
  }
  std::string path;
  char front[1024];
  {
    YZLocalSection hold(&lock_);
    const std::string base = folder_.size() >= kSuffixLength ? folder_.substr(0, folder_.size() - kSuffixLength) : "";
    if (base.empty() || !yz::plat::is_absolute(base)) {
      // A flow path built from no folder would name the current folder.
      return -1;
    }
    if (servers_.empty()) return -1;
    path = folder_;
    if (account_[0] != '\0') {
      // Each account keeps its own flow position.
      if (!yz::gateway::IsPlainName(account_)) return -1;
      path += '\\';
      path += account_;
    }
    if (path.size() > kFlowPathMax) {
      // Refused rather than cut: a cut path would name another folder.
      return -1;
    }
    std::snprintf(front, sizeof front, "tcp://%s:%d", servers_.front().Address,
                  static_cast<int>(servers_.front().Port));
    flow_path_ = path;
  }
  ks::CThostFtdcTraderApi* vendor = api_.Vendor();
  if (vendor == nullptr) {
    vendor = ks::CThostFtdcTraderApi::CreateFtdcTraderApi(path.c_str());
    if (vendor == nullptr) return -1;
    api_.SetVendor(vendor);
  }
  spi_.Replies().SetStopping(false);
  vendor->RegisterSpi(&spi_);
  vendor->SubscribePrivateTopic(ks::KS_TERT_RESUME);
  vendor->SubscribePublicTopic(ks::KS_TERT_QUICK);
  vendor->RegisterFront(front);
  vendor->Init();
  // From inside the host callback the worker is the caller itself: it runs
  // on past the stop event a disconnect there set, and is not restarted
  // under its own feet.
  if (!worker_.Rearm()) {
    const int started = worker_.Start(&CYZKsft::WorkerProc, this, kWorkerName);
    worker_started_.store(started == 1, std::memory_order_release);
  }
  return 1;
}

int CYZKsft::DisConnect() {
  linked_.store(false, std::memory_order_release);
  // No vendor thread waits for room in the reply queue from here on: the
  // vendor's release below waits for its threads.
  spi_.Replies().SetStopping(true);
  // Called on the worker itself (inside the host callback), this only sets
  // the stop event: the worker ends after its pass.
  worker_.Stop(kStopMs);
  api_.ReleaseVendor();
  // The queues go with the requests, under the connection lock: a record
  // left behind would match a request of the next connect, whose serials
  // start again at 1.
  YZLocalSection hold(&lock_);
  api_.Orders().Clear();
  api_.Queries().Clear();
  spi_.Replies().Clear();
  ResetPending();
  return 0;
}

bool CYZKsft::Ended() const noexcept {
  std::int32_t code = 0;
  return !worker_started_.load(std::memory_order_acquire) || worker_.GetExitCode(code);
}

void CYZKsft::ResetPending() {
  YZLocalSection hold(&lock_);
  engine_.Reset();
  exchanges_.clear();
  products_.clear();
  instruments_.clear();
  login_answer_ = {};
  // Account and attribute stay for the next connect: without them a
  // reconnect would send orders of the wrong kind.  The password does not.
  WipeSecrets();
  order_ref_ = 0;
}

std::size_t CYZKsft::PendingCount() {
  YZLocalSection hold(&lock_);
  return engine_.Count();
}

}  // namespace Ksft
