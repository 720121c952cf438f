#include "yz/xspeed/stock.h"

#include <yz/gateway/common/post_signal.h>
#include <yz/pack/package_gw.h>
#include <yz/pack/wipe.h>
#include <yz/gateway/plugin_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "yz/platform/path.h"
#include "yz/xspeed/app.h"
#include "yz/xspeed/reply_keys.h"

namespace DFITCSEC {

namespace {

namespace gw = yz::pack::gw;

constexpr std::string_view kFolderSuffix = "\\XSpeedStock";

// Formats into out; false when the text would pass kPathChars (refused
// rather than cut: a cut folder names another place).
template <class... Args>
bool FormatPath(std::string& out, const char* format, Args... args) {
  char text[CYZXSpeedStock::kPathChars + 1];
  const int n = std::snprintf(text, sizeof text, format, args...);
  if (n < 0 || n > CYZXSpeedStock::kPathChars) return false;
  out.assign(text, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

CYZXSpeedStock::CYZXSpeedStock(yz::gateway::HostSink sink)
    : worker_("XSpeedStock工作线程"), engine_(lock_, this, sink) {}

CYZXSpeedStock::~CYZXSpeedStock() {
  DisConnect();
  worker_.Stop(kStopMs);
}

bool CYZXSpeedStock::Init(const char* folder) {
  SetBaseFolder(folder);
  return true;
}

int CYZXSpeedStock::SetBaseFolder(const char* folder) {
  if (folder != nullptr) base_folder_ = folder;
  return 1;
}

int CYZXSpeedStock::SetData(int type, const char* data, int len) {
  if (type != SetDataServers && type != SetDataAccount) return 1;
  gw::CPackage pack;
  // Bytes that are no whole pack leave the settings as they were.
  if (yz::gateway::DecodePack(data, len, pack) < 0) {
    yz::pack::WipeIfSecret(pack);
    return 1;
  }
  if (type == SetDataServers) {
    yz::gateway::ServerRowRule rule;
    rule.check_address = true;
    yz::gateway::ReadServerRows(pack, servers_, rule, "CYZXSpeedStock", nullptr);
  } else if (pack.GetRecordCount() > 0) {
    // The first record names the account; a pack without one changes
    // nothing (it would turn an option account into a stock one).
    pack.MoveFirst();
    pack.GetFieldValue(key::Account, account_, sizeof account_);
    pack.GetFieldValue(key::AccAtt, account_attribute_text_, sizeof account_attribute_text_);
    account_attribute_ = std::atoi(account_attribute_text_);
  }
  yz::pack::WipeIfSecret(pack);
  return 1;
}

int CYZXSpeedStock::GetData(int type, char* buf, int len) {
  static const std::vector<ServerEntry> kNone;
  return yz::gateway::WriteServerRows(type == SetDataServers ? servers_ : kNone, false, buf, len);
}

bool CYZXSpeedStock::BaseFolderUsable() const {
  // The host gives an absolute folder; without one (no COM_Initialize, or
  // an empty text) the vendor folders would land below the process's
  // current folder.
  std::string_view given = base_folder_;
  if (given.size() >= kFolderSuffix.size() && given.substr(given.size() - kFolderSuffix.size()) == kFolderSuffix) {
    given.remove_suffix(kFolderSuffix.size());
  }
  return !given.empty() && yz::plat::is_absolute(given);
}

bool CYZXSpeedStock::BuildFolders() {
  const char* base = base_folder_.c_str();
  if (account_[0] != '\0') {
    return FormatPath(flow_folder_, "%s\\%s\\flow", base, account_) &&
           FormatPath(log_folder_, "%s\\%s\\log", base, account_);
  }
  return FormatPath(flow_folder_, "%s\\flow", base) && FormatPath(log_folder_, "%s\\log", base);
}

int CYZXSpeedStock::Connect() {
  // Inside the loss report of a failed worker its thread is ending: refused.
  // After it, what is left of the failed run goes first (its worker joined,
  // the vendor released): the front then comes up anew and is reported.
  if (!engine_.Fault().BeginConnect([this] { DisConnect(); })) return -1;
  if (IsConnected()) {
    // The host waits for a report after every connect: give it at once.
    NotifyHost(CallbackConnected);
    return 1;
  }
  if (!BaseFolderUsable() || !yz::gateway::IsPlainName(account_) || !BuildFolders()) return -1;
  if (!api_.Create(log_folder_.c_str(), flow_folder_.c_str())) return -1;

  spi_.SetStopping(false);
  // From inside the host callback the worker is the caller itself: it runs
  // on past the stop event a disconnect there set, and is not restarted
  // beside itself.
  if (!worker_.Rearm()) {
    worker_runs_.fetch_add(1, std::memory_order_acq_rel);
    if (worker_.Start(&CYZXSpeedStock::WorkerProc, this, kWorkerName) != 1) {
      // Not reported (requests then wait unsent), as the thread object's own
      // failure is not.
      worker_runs_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  std::string fronts;
  fronts.reserve(servers_.size() * 32);
  for (const ServerEntry& s : servers_) {
    std::string entry;
    if (!FormatPath(entry, fronts.empty() ? "tcp://%s:%u" : ";tcp://%s:%u", s.Address,
                    static_cast<unsigned>(s.Port))) {
      continue;
    }
    fronts += entry;
  }
  const int started = api_.Start(fronts.c_str(), &spi_);
  return started == 0 ? 1 : started;
}

int CYZXSpeedStock::DisConnect() {
  // No vendor thread waits for room in the event queue from here on: the
  // vendor's release below waits for its threads.  On the worker the stop
  // only sets the stop event; the thread ends once the report it is in has
  // returned.
  spi_.SetStopping(true);
  worker_.Stop(kStopMs);
  api_.Release();
  api_.ClearRequests();
  spi_.ClearResponses();
  {
    YZLocalSection hold(&lock_);
    connected_.store(false, std::memory_order_release);
  }
  ResetPending();
  return 1;
}

}  // namespace DFITCSEC
