/*
 * Routes the traits' log text to the error log and gives the app one lazily built, process-wide
 * instance that releases everything when destroyed.
 */
#include "yz/ctp/app.h"

#include "YZTradeUtil.h"
#include "yz/ctp/gateway.h"

void CYZThostFtdcTraits::Log(const char* text) { LogError("%s", text); }

CYZThostFtdcApp::CYZThostFtdcApp() = default;

CYZThostFtdcApp::~CYZThostFtdcApp() { ReleaseAll(); }

CYZThostFtdcApp& CYZThostFtdcApp::Instance() {
  static CYZThostFtdcApp app;
  return app;
}
