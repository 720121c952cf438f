/*
 * Gives the process one app object, made on the first Instance call; destroying it calls
 * ReleaseAll.
 */
#include "yz/xspeed/app.h"

#include "yz/xspeed/stock.h"

CYZTradeXSpeedStockApp::CYZTradeXSpeedStockApp() = default;

CYZTradeXSpeedStockApp::~CYZTradeXSpeedStockApp() { ReleaseAll(); }

CYZTradeXSpeedStockApp& CYZTradeXSpeedStockApp::Instance() {
  static CYZTradeXSpeedStockApp app;
  return app;
}
