// The market-data interface: the gateway only asks its version.  The object
// CreateFtdcMdApi makes keeps its registrations and connects nowhere.
#include <mutex>
#include <string>
#include <vector>

#include "ctp/md_api.h"

namespace {

// Satisfies the market-data interface with an inert object. CreateFtdcMdApi returns a new MdApi
// whose registrations and Init do nothing, whose Join returns 0, whose requests each return -1 and
// whose trading day is empty. GetApiVersion gives a fixed text. The destructor is private, so
// Release, which deletes the object, is the only way to end one.
class MdApi final : public CThostFtdcMdApi {
 public:
  void Release() override { delete this; }
  void Init() override {}
  int Join() override { return 0; }
  const char* GetTradingDay() override { return ""; }
  void RegisterFront(char*) override {}
  void RegisterNameServer(char*) override {}
  void RegisterFensUserInfo(CThostFtdcFensUserInfoField*) override {}
  void RegisterSpi(CThostFtdcMdSpi*) override {}
  int SubscribeMarketData(char*[], int) override { return -1; }
  int UnSubscribeMarketData(char*[], int) override { return -1; }
  int SubscribeForQuoteRsp(char*[], int) override { return -1; }
  int UnSubscribeForQuoteRsp(char*[], int) override { return -1; }
  int ReqUserLogin(CThostFtdcUserLoginField*, int) override { return -1; }
  int ReqUserLogout(CThostFtdcUserLogoutField*, int) override { return -1; }

 private:
  ~MdApi() override = default;
};

}  // namespace

CThostFtdcMdApi* CThostFtdcMdApi::CreateFtdcMdApi(const char*, bool, bool) { return new MdApi; }

const char* CThostFtdcMdApi::GetApiVersion() { return "YZCTP market data stand-in 1.0"; }
