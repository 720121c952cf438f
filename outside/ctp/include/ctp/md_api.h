// The CTP market-data interface: CThostFtdcMdApi, made by the library
// thostmduserapi_se, and CThostFtdcMdSpi.  The gateway binds the library
// for its version query only and never creates the interface; the object
// CreateFtdcMdApi makes connects nowhere: its requests answer -1 and it
// makes no callback.
#pragma once

#include "ctp/structs.h"

#include <yz/platform/export.h>

#ifdef YZCTP_MD_BUILDING
// With YZCTP_MD_BUILDING defined, the library being built exports the two static functions of
// CThostFtdcMdApi. Every other includer, the gateway among them, sees them as imports resolved
// against that library.
#  define YZCTP_MD_API YZ_DLL_EXPORT
#else
#  define YZCTP_MD_API YZ_DLL_IMPORT
#endif

// Every handler has an empty default body and casts its parameters to void. A subclass overrides
// only the callbacks it needs, and the rest compile without unused-parameter warnings.
class CThostFtdcMdSpi {
 public:
  virtual void OnFrontConnected() {}
  virtual void OnFrontDisconnected(int nReason) { (void)nReason; }
  virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; }
  virtual void OnRspUserLogin(CThostFtdcRspUserLoginField* p, CThostFtdcRspInfoField* pRspInfo,
                              int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspUserLogout(CThostFtdcUserLogoutField* p, CThostFtdcRspInfoField* pRspInfo,
                               int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspError(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspSubMarketData(CThostFtdcSpecificInstrumentField* p,
                                  CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspUnSubMarketData(CThostFtdcSpecificInstrumentField* p,
                                    CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspSubForQuoteRsp(CThostFtdcSpecificInstrumentField* p,
                                   CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRspUnSubForQuoteRsp(CThostFtdcSpecificInstrumentField* p,
                                     CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  virtual void OnRtnDepthMarketData(CThostFtdcDepthMarketDataField* p) { (void)p; }
  virtual void OnRtnForQuoteRsp(CThostFtdcForQuoteRspField* p) { (void)p; }

 protected:
  // The destructor is protected, so code outside the class hierarchy cannot delete a spi through a
  // CThostFtdcMdSpi pointer. Whoever creates a subclass object ends its life through the
  // subclass's own type.
  virtual ~CThostFtdcMdSpi() = default;
};

class CThostFtdcMdApi {
 public:
  // It is static and bound through the export macro rather than virtual, so it can be reached
  // before any interface object exists. All three arguments have defaults, so a caller may pass
  // none.
  YZCTP_MD_API static CThostFtdcMdApi* CreateFtdcMdApi(const char* pszFlowPath = "",
                                                       bool bIsUsingUdp = false,
                                                       bool bIsMulticast = false);
  YZCTP_MD_API static const char* GetApiVersion();

  // Because the destructor below is protected, Release is the only way a holder of a
  // CThostFtdcMdApi pointer can end the object.
  virtual void Release() = 0;
  virtual void Init() = 0;
  virtual int Join() = 0;
  virtual const char* GetTradingDay() = 0;
  virtual void RegisterFront(char* pszFrontAddress) = 0;
  virtual void RegisterNameServer(char* pszNsAddress) = 0;
  virtual void RegisterFensUserInfo(CThostFtdcFensUserInfoField* pFensUserInfo) = 0;
  virtual void RegisterSpi(CThostFtdcMdSpi* pSpi) = 0;
  // The four subscription requests share one shape: a non-const array of nCount instrument-id
  // strings and an int result.
  virtual int SubscribeMarketData(char* ppInstrumentID[], int nCount) = 0;
  virtual int UnSubscribeMarketData(char* ppInstrumentID[], int nCount) = 0;
  virtual int SubscribeForQuoteRsp(char* ppInstrumentID[], int nCount) = 0;
  virtual int UnSubscribeForQuoteRsp(char* ppInstrumentID[], int nCount) = 0;
  virtual int ReqUserLogin(CThostFtdcUserLoginField* p, int nRequestID) = 0;
  virtual int ReqUserLogout(CThostFtdcUserLogoutField* p, int nRequestID) = 0;

 protected:
  virtual ~CThostFtdcMdApi() = default;
};
