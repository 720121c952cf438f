/*
 * Wraps one CYZPoise object that is created on the first successful Init and kept until
 * destruction. Every other method forwards its arguments to it unchanged, and returns kGeneral
 * instead while no object exists. SetProxyEntry and GetCurServer also return kGeneral for a null
 * pointer.
 */
#include "yz/comm/trade_srl.h"

#include <new>

#include "yz/comm/result.h"

namespace yz::comm {

CYZTradeSRL::CYZTradeSRL() = default;
CYZTradeSRL::~CYZTradeSRL() = default;

// A second Init returns 0 without touching the existing object, so the folder from the first call
// stays in force. Allocation failure returns kGeneral and leaves no object, so a later Init tries
// again.
int CYZTradeSRL::Init(const char* folder, int len) {
  if (poise_) return 0;
  poise_.reset(new (std::nothrow) CYZPoise());
  if (!poise_) return kGeneral;
  poise_->Init(folder, len);
  return 0;
}

int CYZTradeSRL::SetServers(const _tagServerItem* entries, int count) {
  return poise_ ? poise_->SetServers(entries, count) : kGeneral;
}
int CYZTradeSRL::SetProxyEntry(const ProxyEntry* entry) {
  return poise_ && entry ? poise_->SetProxyEntry(entry) : kGeneral;
}
int CYZTradeSRL::SetTimeout(int ms) { return poise_ ? poise_->SetTimeout(ms) : kGeneral; }
int CYZTradeSRL::SetQueryValue(int value) { return poise_ ? poise_->SetQueryValue(value) : kGeneral; }
int CYZTradeSRL::QueryServer(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t flagB) {
  return poise_ ? poise_->QueryServer(form, ownCode, flagA, flagB) : kGeneral;
}
int CYZTradeSRL::QueryTestSpeedAddr(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t* rows,
                                    int capacity) {
  return poise_ ? poise_->QueryTestSpeedAddr(form, ownCode, flagA, rows, capacity) : kGeneral;
}
int CYZTradeSRL::QueryGroup(PoiseForm form, uint8_t* rows, int capacity) {
  return poise_ ? poise_->QueryGroup(form, rows, capacity) : kGeneral;
}
int CYZTradeSRL::QueryChannel(PoiseForm form, uint8_t* rows, int capacity) {
  return poise_ ? poise_->QueryChannel(form, rows, capacity) : kGeneral;
}
int CYZTradeSRL::GetCurServer(_tagServerItem* out) {
  return poise_ && out ? poise_->GetCurServer(out) : kGeneral;
}
int CYZTradeSRL::GetTradeSrv(const char* ownCode, uint8_t flagA, uint8_t flagB, _tagServerItem* out, int capacity) {
  return poise_ ? poise_->GetTradeSrv(ownCode, flagA, flagB, out, capacity) : kGeneral;
}
int CYZTradeSRL::GetUpdateSrv(_tagServerItem* out, int capacity) {
  return poise_ ? poise_->GetUpdateSrv(out, capacity) : kGeneral;
}

}  // namespace yz::comm
