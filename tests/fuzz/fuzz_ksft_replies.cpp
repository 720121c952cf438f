// The Kingstar plug-in's reply rows built from vendor structures of arbitrary
// bytes, texts unterminated included.  The input: an account attribute byte,
// then records, each a kind byte and the bytes of its structure (zero-filled
// when the input ends).  Instruments, exchanges and products go into the
// caches the rows read, orders into the order cache, the login answer and
// the investor's name into the context, so that later records find them.
// Each structure lies on the heap in exactly its size, so a read past a
// field's array or past the structure shows.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include <yz/ksft/builders.h>
#include <yz/pack/package_gw.h>

#include "struct_input.h"

namespace {

namespace ks = KingstarAPI;
namespace gw = yz::pack::gw;
using yz::fuzz::StructInput;

constexpr int kAttributes[] = {0, 3, 6, 8, 9};
constexpr int kOrderFuncs[] = {4099, 4106, 4107, 12306};
constexpr int kPositionFuncs[] = {4104, 4111, 4146, 12304};
constexpr int kFundsFuncs[] = {4103, 4160, 1282, 304};

// The request a record answers: a cancel's and a batch member's fields.
void FillRequest(gw::CSendPackage& req, StructInput& in) {
  req.NewRecord();
  req.SetFieldInt("SNO", in.Byte());
  req.SetFieldInt("ExchangeNum", in.Byte());
  req.SetFieldValue("EntrustNo", "1001");
  req.SetFieldValue("OrderID", "12");
  req.SetFieldInt("FrontID", in.Byte());
  req.SetFieldInt("SessionID", in.Byte());
  req.SetFieldInt("BSType", in.Byte() % 41);
  req.AddRecord();
  req.MoveFirst();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  StructInput in(data, size);
  yz::ksft::InstrumentCache instruments;
  yz::ksft::ExchangeCache exchanges;
  yz::ksft::ProductCache products;
  yz::ksft::OrderCache orders;
  auto login = std::make_unique<ks::CThostFtdcRspUserLoginField>();
  char name[81] = {};
  yz::ksft::BuildContext c{kAttributes[in.Byte() % std::size(kAttributes)],
                           "9999",
                           "00001",
                           name,
                           instruments,
                           exchanges,
                           products,
                           orders,
                           *login};
  gw::CSendPackage req;
  FillRequest(req, in);
  for (int records = 0; in.More() && records < 32; ++records) {
    const std::uint8_t kind = in.Byte();
    const std::size_t pick = kind >> 4;
    gw::CSendPackage pack;
    switch (kind % 14) {
      case 0: yz::ksft::AddInstrumentRow(c, instruments, &pack, *in.Next<ks::CThostFtdcInstrumentField>()); break;
      case 1: yz::ksft::AddExchangeRow(exchanges, &pack, *in.Next<ks::CThostFtdcExchangeField>()); break;
      case 2: yz::ksft::AddProductRow(products, &pack, *in.Next<ks::CThostFtdcProductField>()); break;
      case 3: {
        auto o = in.Next<ks::CThostFtdcOrderField>();
        orders.Store(*o);
        yz::ksft::AddOrderRow(c, &pack, kOrderFuncs[pick % std::size(kOrderFuncs)], *o);
        yz::ksft::AnswerOrderPush(&pack, kOrderFuncs[pick % std::size(kOrderFuncs)], *o, req);
        yz::ksft::PushAnswersOrder(*login, *o, "12");
        yz::ksft::PushAnswersCancel(req, *o, *login);
        break;
      }
      case 4: yz::ksft::AddExecOrderRow(c, &pack, *in.Next<ks::CThostFtdcExecOrderField>(), (kind & 16) != 0); break;
      case 5: yz::ksft::AddTradeRow(c, &pack, *in.Next<ks::CThostFtdcTradeField>()); break;
      case 6: {
        auto r = in.Next<ks::CThostFtdcInvestorPositionField>();
        yz::ksft::AddPositionRow(c, &pack, kPositionFuncs[pick % std::size(kPositionFuncs)], *r);
        yz::ksft::FrozenCloseAmount(c, *r);
        break;
      }
      case 7:
        *login = *in.Next<ks::CThostFtdcRspUserLoginField>();  // the context reads it where it is
        yz::ksft::NextOrderRef(*login);
        break;
      case 8: yz::ksft::AddInvestorRow(&pack, *in.Next<ks::CThostFtdcInvestorField>(), name, sizeof name); break;
      case 9: {
        auto a = in.Next<ks::CThostFtdcTradingAccountField>();
        char risk[64];
        yz::ksft::RiskText(*a, risk, sizeof risk);
        yz::ksft::AddFundsRows(&pack, kFundsFuncs[pick % std::size(kFundsFuncs)], *a);
        break;
      }
      case 10: yz::ksft::AddMarginRateRow(c, &pack, *in.Next<ks::CThostFtdcInstrumentMarginRateField>()); break;
      case 11: yz::ksft::AddMaxVolumeRow(&pack, *in.Next<ks::CThostFtdcQueryMaxOrderVolumeField>()); break;
      case 12: {
        auto info = in.Next<ks::CThostFtdcRspInfoField>();
        auto order = in.Next<ks::CThostFtdcInputOrderField>();
        yz::ksft::AnswerOrderInsert(&pack, 4099, *info, *order, req);
        yz::ksft::AnswerCancel(&pack, *info);
        yz::ksft::AddBatchFailureRow(&pack, req, info->ErrorMsg[0] != '\0' ? "拒绝" : nullptr);
        break;
      }
      default: yz::ksft::AddNoticeRow(c, &pack); break;
    }
  }
  return 0;
}
