// CYZTradeSRL: the server-list facade of a handle's settings.  It owns the
// dispatcher client, made by the first Init, and forwards to it; every
// operation gives -1 while there is none.
#pragma once

#include <cstdint>
#include <memory>

#include "yz/comm/poise.h"

namespace yz::comm {

class CYZTradeSRL {
 public:
  CYZTradeSRL();
  virtual ~CYZTradeSRL();
  CYZTradeSRL(const CYZTradeSRL&) = delete;
  CYZTradeSRL& operator=(const CYZTradeSRL&) = delete;

  // First call only (later calls return 0): makes the client and
  // initialises it with the data folder.  0, -1 when no memory.
  int Init(const char* folder, int len);
  int SetServers(const _tagServerItem* entries, int count);
  int SetProxyEntry(const ProxyEntry* entry);
  int SetTimeout(int ms);
  int SetQueryValue(int value);
  int QueryServer(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t flagB);
  int QueryTestSpeedAddr(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t* rows, int capacity);
  int QueryGroup(PoiseForm form, uint8_t* rows, int capacity);
  int QueryChannel(PoiseForm form, uint8_t* rows, int capacity);
  int GetCurServer(_tagServerItem* out);
  int GetTradeSrv(const char* ownCode, uint8_t flagA, uint8_t flagB, _tagServerItem* out, int capacity);
  int GetUpdateSrv(_tagServerItem* out, int capacity);

  CYZPoise* Poise() { return poise_.get(); }

 private:
  std::unique_ptr<CYZPoise> poise_;
};

}  // namespace yz::comm
