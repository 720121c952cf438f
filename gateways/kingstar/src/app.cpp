/*
 * Binds the registry's release and ended checks to a connection's DisConnect and Ended, and
 * provides the single module object.
 */
#include "yz/ksft/app.h"

#include "yz/ksft/ksft.h"

namespace Ksft {

void CYZTradeKsftTraits::Release(CYZKsft& c) { c.DisConnect(); }
bool CYZTradeKsftTraits::Ended(const CYZKsft& c) { return c.Ended(); }

CYZTradeKsftApp::CYZTradeKsftApp() = default;

CYZTradeKsftApp::~CYZTradeKsftApp() { ReleaseAll(); }

CYZTradeKsftApp& CYZTradeKsftApp::Instance() {
  // Built on the first call; every later call returns the same object.
  static CYZTradeKsftApp app;
  return app;
}

}  // namespace Ksft
