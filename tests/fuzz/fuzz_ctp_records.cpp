// The CTP plug-in's reply records built from vendor structures of arbitrary
// bytes, texts unterminated included.  The input: an account attribute byte,
// then records, each a kind byte and the bytes of its structure (zero-filled
// when the input ends).  Instruments, exchanges and products also go into
// the gateway's tables under their codes, orders into its order list, so
// that later records find their context.  Each structure lies on the heap
// in exactly its size, so a read past a field's array or past the structure
// shows.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include <yz/pack/package_gw.h>

#include "struct_input.h"
#include "yz/ctp/gateway.h"

namespace {

namespace gw = yz::pack::gw;

constexpr int kAttributes[] = {0, 3, 6, 8, 9};

std::string AccountPack(int accAtt) {
  gw::CSendPackage p;
  p.NewRecord();
  p.SetFieldValue("Account", "00001");
  p.SetFieldInt("AccAtt", accAtt);
  p.SetFieldValue("BROKER", "9999");
  p.AddRecord();
  int length = 0;
  const char* bytes = p.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static CYZCTP& c = *new CYZCTP();  // kept: one gateway object for every input
  static const std::string accounts[] = {AccountPack(0), AccountPack(3), AccountPack(6), AccountPack(8),
                                         AccountPack(9)};
  yz::fuzz::StructInput in(data, size);
  const std::string& account = accounts[in.Byte() % std::size(kAttributes)];
  c.SetData(SetDataAccount, account.data(), static_cast<int>(account.size()));
  c.Instruments().clear();
  c.Exchanges().clear();
  c.Products().clear();
  c.Orders().clear();
  PendingRequest pending;
  const int funcs[] = {1281, 4104, 12304, 1296, 4106, 12306};
  for (int records = 0; in.More() && records < 32; ++records) {
    const std::uint8_t kind = in.Byte();
    pending.FuncNo = funcs[(kind >> 4) % std::size(funcs)];
    gw::CSendPackage pack;
    switch (kind % 12) {
      case 0: {
        auto r = in.Next<CThostFtdcInstrumentField>();
        c.Instruments()[yz::fuzz::Key(r->InstrumentID)] = {*r, in.Byte() % 8};
        c.BuildInstrumentRecord(&pack, *r);
        break;
      }
      case 1: {
        auto r = in.Next<CThostFtdcExchangeField>();
        c.Exchanges()[yz::fuzz::Key(r->ExchangeID)] = *r;
        const std::string id = yz::fuzz::Key(r->ExchangeID);
        c.BuildExchangeRecord(&pack, id.c_str());
        break;
      }
      case 2: {
        auto r = in.Next<CThostFtdcProductField>();
        c.Products()[yz::fuzz::Key(r->ProductID)] = {*r, in.Byte() % 8};
        c.BuildProductRecord(&pack, *r);
        break;
      }
      case 3: {
        auto r = in.Next<CThostFtdcOrderField>();
        c.Orders().push_back(*r);
        c.BuildOrderRecord(&pack, &pending, *r);
        break;
      }
      case 4: c.BuildTradeRecord(&pack, *in.Next<CThostFtdcTradeField>()); break;
      case 5: c.BuildExecOrderRecord(&pack, *in.Next<CThostFtdcExecOrderField>()); break;
      case 6: c.BuildPositionRecord(&pack, kind & 1, &pending, *in.Next<CThostFtdcInvestorPositionField>()); break;
      case 7: c.BuildDepthRecord(&pack, *in.Next<CThostFtdcDepthMarketDataField>()); break;
      case 8: c.BuildTradeCostRecord(&pack, *in.Next<CThostFtdcOptionInstrTradeCostField>()); break;
      case 9: c.BuildParkedOrderRecord(&pack, *in.Next<CThostFtdcParkedOrderField>()); break;
      case 10: c.BuildParkedActionRecord(&pack, *in.Next<CThostFtdcParkedOrderActionField>()); break;
      default: c.BuildRemovedActionRecord(&pack, *in.Next<CThostFtdcRemoveParkedOrderActionField>()); break;
    }
  }
  return 0;
}
