// Host requests into vendor requests: the chain tables, the pending table
// and the direct items of 4230.
#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/post_signal.h>
#include <yz/gateway/common/vendor_tables.h>
#include <yz/pack/wipe.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "yz/platform/bytes.h"
#include "yz/platform/time.h"
#include "yz/xspeed/builders.h"
#include "yz/xspeed/reply_keys.h"
#include "yz/xspeed/stock.h"

namespace DFITCSEC {

namespace {

namespace gw = yz::pack::gw;

using yz::gateway::ChainRow;
using yz::gateway::FindChain;

constexpr ChainRow kStockChains[] = {
    {{FuncUserLogin}, {StockLogin, StockCustomer}},
    {{257}, {StockLogout}},
    {{272}, {StockPassword}},
    {{304}, {StockShareholders}},
    {{768}, {StockOrder}},
    {{769}, {StockCancel}},
    {{1280}, {StockMaxVolume}},
    {{1281}, {StockPositions}},
    {{1282}, {StockFunds}},
    {{1296, 1314}, {StockOrders}},
    {{1297}, {StockTrades}},
    {{1536}, {StockSecurity}},
    {{2304}, {StockTransfer}},
    {{2305}, {StockTransferDetails}},
};
static_assert(std::size(kStockChains) == 14);

// 4099 and 4351 give an exercise order for BSType 39 and 40.
constexpr int kOrderOrExercise[] = {4099, 4351};

constexpr ChainRow kOptionChains[] = {
    {{FuncUserLogin}, {OptLogin, OptCustomer}},
    {{257}, {OptLogout}},
    {{272, 4133}, {OptPassword}},
    {{304}, {OptShareholders}},
    {{1282, 4103, 4160}, {OptFunds}},
    {{1536, 4101}, {OptUnderlying}},
    {{4096, 4097, 4211}, {OptContracts}},
    {{4098}, {OptMaxVolume}},
    {{4099, 4351}, {OptOrder}},
    {{4100, 4350}, {OptCancel}},
    {{4102}, {OptLock}},
    {{4104, 4111}, {OptTradingDate, OptPositions}},
    {{4106, 4107, 4144, 4145, 4212}, {OptOrders}},
    {{4108}, {OptTrades}},
    {{4112}, {OptMargin}},
    {{4146, 4154}, {OptExerciseDetails}},
    {{4153}, {OptLockable}},
    {{4209}, {OptComboOrder}},
    {{4210}, {OptComboPositions}},
};
static_assert(std::size(kOptionChains) == 19);

}  // namespace

// The builders' view of one pending request and the connection.
class CYZXSpeedStock::BuildContext final : public CRequestContext {
 public:
  BuildContext(CYZXSpeedStock& c, PendingRequest& e) : c_(c), e_(e) {}
  int RequestNumber() const override { return e_.Serial; }
  int FuncNo() const override { return e_.FuncNo; }
  std::int64_t ContinuationKey() const override { return e_.ContinuationKey; }
  gw::CPackage& RequestPack() override { return *e_.RequestPack; }
  int AccAtt() const override { return c_.account_attribute_; }
  char* Account() override { return c_.account_; }
  int NextLocalOrderNumber() override { return ++c_.local_order_; }

 private:
  CYZXSpeedStock& c_;
  PendingRequest& e_;
};

bool CYZXSpeedStock::BuildRequestChain(int accAtt, int funcNo, yz::gateway::KindChain& chain, RecvPack& pack) {
  chain.clear();
  const ChainRow* row = nullptr;
  if (accAtt == AccAttStock) row = FindChain(kStockChains, funcNo);
  if (accAtt == AccAttOption) row = FindChain(kOptionChains, funcNo);
  if (row == nullptr) return false;
  yz::gateway::AppendChain(*row, chain);
  if (accAtt == AccAttOption && (funcNo == kOrderOrExercise[0] || funcNo == kOrderOrExercise[1])) {
    const int bs = pack.GetFieldInt(key::BSType);
    if (bs == 39 || bs == 40) chain.front() = OptExercise;
  }
  return !chain.empty();
}

bool CYZXSpeedStock::QueueDirectItem(int callerValue, int funcNo, const char* data, int len) {
  if (funcNo != FuncLocalEcho) return false;
  DirectItem item;
  item.CallerValue = callerValue;
  item.FuncNo = funcNo;
  item.RequestPack = std::make_unique<RecvPack>();
  // The header is read on its own: the pack reader passes over a package
  // with a negative error code, and -9999 is one.
  if (data != nullptr && len >= 16 && gw::GetPackageInfo(data, len, &item.Header) != 1) item.Header = {};
  yz::gateway::DecodePack(data, len, *item.RequestPack);
  direct_.push_back(std::move(item));
  direct_count_.store(direct_.size(), std::memory_order_release);
  return true;
}

int CYZXSpeedStock::Send(int callerValue, int funcNo, const char* data, int len) {
  // A connection whose worker was lost answers nothing any more (looked at
  // again under the lock by what queues).
  if (engine_.Faulted()) return -1;
  int result = 0;
  if (funcNo == FuncLocalEcho) {
    YZLocalSection hold(&lock_);
    if (engine_.Faulted()) return -1;
    QueueDirectItem(callerValue, funcNo, data, len);
  } else {
    result = AcceptRequest(callerValue, funcNo, data, len);
  }
  // Raised once the lock is let go: a worker woken while this thread still
  // held it would sleep on the lock at once and need a second wake.
  spi_.Posted().Notify();
  return result;
}

int CYZXSpeedStock::AcceptRequest(int callerValue, int funcNo, const char* data, int len) {
  // A pack of one record becomes its pending request's pack.  It is the
  // caller's alone until accepted, so it is read before the lock is taken.
  std::unique_ptr<RecvPack> host = TakeRequestPack();
  struct WipeOnExit {
    std::unique_ptr<RecvPack>& pack;
    ~WipeOnExit() {
      if (pack) yz::pack::WipeIfSecret(*pack);
    }
  } wipeHost{host};
  int reqNum = 0;
  yz::gateway::DecodePack(data, len, *host, &reqNum);
  YZLocalSection hold(&lock_);
  return engine_.Accept(
      callerValue, funcNo, reqNum, host,
      [this, funcNo](RecvPack& pack, yz::gateway::KindChain& chain) {
        return BuildRequestChain(funcNo, chain, pack);
      },
      [this](PendingRequest& entry) { return SendNextRequest(entry); });
}

int CYZXSpeedStock::SendNextRequest(PendingRequest& entry) {
  const std::int32_t kind = RequestEngine::NextStep(entry);
  if (kind == 0) return -1;
  const RequestBuilder* builder = FindRequestBuilder(kind);
  if (builder == nullptr) return -1;
  alignas(double) char structure[kRequestArea] = {};
  BuildContext context(*this, entry);
  entry.AskedKey = entry.ContinuationKey;
  const int built = builder->Build(context, structure);
  if (built < 0) {
    // Answered like a refusal at sending: the reply carries the code.
    PostRefusal(entry.Serial, built);
    return 1;
  }
  CTradeAsyncReq record(kind, structure);
  if (HoldsPassword(kind)) yz::plat::SecureWipe(structure, sizeof structure);
  // The worker is told by the caller, once the lock is let go (Send), or
  // is the caller (a chain's next step).
  api_.PostRequest(record);
  if (HoldsPassword(kind)) record.Wipe();
  return 1;
}

void CYZXSpeedStock::ResetPending() {
  YZLocalSection hold(&lock_);
  engine_.Reset();
  pushes_.clear();
  // Direct items keep their packs: the next worker answers them.
  local_order_ = 0;
}

PendingRequest* CYZXSpeedStock::FindPending(std::int32_t serial) { return engine_.Find(serial); }

std::size_t CYZXSpeedStock::PendingCount() {
  YZLocalSection hold(&lock_);
  return engine_.Count();
}

std::size_t CYZXSpeedStock::DirectCount() {
  YZLocalSection hold(&lock_);
  return direct_.size();
}

}  // namespace DFITCSEC
