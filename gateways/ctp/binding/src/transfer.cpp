/*
 * Turns each CTP callback into a response record posted to the linked asynchronous user, with
 * disconnect and heartbeat integers carried in a built info block; it also writes diagnostic lines
 * for maximum-volume answers and totals the parts of trade answers.
 */
#include "yz/ctp/transfer.h"

#include <cstdio>
#include <cstring>

#include "YZTradeUtil.h"
#include "yz/gateway/common/field_text.h"
#include "yz/platform/debug.h"

// Static, so trade answers of every transfer object add into the same totals.
std::atomic<int> CThostFtdcTransfer::trade_records_{0};
std::atomic<int> CThostFtdcTransfer::trade_volume_{0};

using yz::gateway::FieldText;

CThostFtdcTransfer::CThostFtdcTransfer() = default;
CThostFtdcTransfer::~CThostFtdcTransfer() = default;

void CThostFtdcTransfer::Post(int code, const void* data, const CThostFtdcRspInfoField* info,
                              int requestId, bool isLast) {
  CThostFtdcAsyncUser* user = GetUser();
  if (user == nullptr) return;
  CThostFtdcAsyncRsp record(code, data, info, requestId, isLast);
  user->PostVendorResponse(record);
  yz::ctp::ScrubRecord(record);
}

void CThostFtdcTransfer::PostEvent(int code, int value, const char* text) {
  CThostFtdcRspInfoField info{};
  info.ErrorID = value;
  std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "%s", text);
  Post(code, nullptr, &info, 0, true);
}

void CThostFtdcTransfer::Note(CThostFtdcQueryMaxOrderVolumeField* p, bool) {
  if (p == nullptr) return;
  char line[1024];
  std::snprintf(line, sizeof line - 1,
                "[CThostFtdcTransfer::OnRspQueryMaxOrderVolume]Res> Code:%s%s, Dir:%d, Flag:%d, Volume:%d",
                FieldText(p->ExchangeID).text, FieldText(p->InstrumentID).text, p->Direction,
                p->OffsetFlag, p->MaxVolume);
  LogInfo("%s", line);
  std::strcat(line, "\n");
  yz::plat::debug_output(line);
}

void CThostFtdcTransfer::Note(CThostFtdcTradeField* p, bool isLast) {
  trade_records_.fetch_add(1, std::memory_order_relaxed);
  if (p != nullptr) trade_volume_.fetch_add(p->Volume, std::memory_order_relaxed);
  // The last part logs and resets the totals: parts of volume 2, 1 and 5 log 3 records and volume
  // 8; a part without a record still counts as one.
  if (isLast) {
    const int records = trade_records_.exchange(0, std::memory_order_relaxed);
    const int volume = trade_volume_.exchange(0, std::memory_order_relaxed);
    LogInfo("[测试CTP成交记录 处理前]CTP收到总共记录数:%d,总共成交张数:%d", records, volume);
  }
}
