// The account replies of both account kinds: login, logout, password
// change, customer information and shareholder accounts, and the answers
// that carry no fields.
#include <dfitc/structs.h>

#include "yz/xspeed/replies.h"
#include "yz/xspeed/reply_keys.h"

namespace DFITCSEC {

namespace {

using namespace rows;
using Codes = CYZXSpeedConvert;

// The host's ComType of every login and customer reply.
constexpr int kComType = 2;

// Any value other than 1 becomes 0; used for IsPrimary.
int OneWhenOne(int v) { return v == 1 ? 1 : 0; }
// The vendor's password kind 1 (trading) is the host's 0.
int PasswordKind(int v) { return v == 1 ? 0 : 1; }

// Each row pairs a host key with a field of the vendor's customer structure. ComType is the
// constant kComType rather than a vendor field.
constexpr FieldRow kCustomerRows[] = {
    Text(key::Phone, XS_AT(DFITCSecCustomer, Phone, 4)),
    Text(key::CAccount, XS_AT(DFITCSecCustomer, AccountID, 25)),
    Text(key::ClientName, XS_AT(DFITCSecCustomer, CustomerName, 46)),
    Text(key::CertNO, XS_AT(DFITCSecCustomer, CertNo, 127)),
    Int(key::CertType, XS_AT(DFITCSecCustomer, CertType, 160)),
    Text(key::BrokerBrchID, XS_AT(DFITCSecCustomer, BranchID, 164)),
    Text(key::Mobile, XS_AT(DFITCSecCustomer, Mobile, 176)),
    Int(key::EntrustMode, XS_AT(DFITCSecCustomer, EntrustMode, 200)),
    ConstInt(key::ComType, kComType),
};

// The same host keys as kCustomerRows, read from the option structure's own field positions.
constexpr FieldRow kOptCustomerRows[] = {
    Text(key::Phone, XS_AT(DFITCSecOptCustomer, Phone, 227)),
    Text(key::CAccount, XS_AT(DFITCSecOptCustomer, AccountID, 4)),
    Text(key::ClientName, XS_AT(DFITCSecOptCustomer, CustomerName, 25)),
    Text(key::CertNO, XS_AT(DFITCSecOptCustomer, CertNo, 196)),
    Int(key::CertType, XS_AT(DFITCSecOptCustomer, CertType, 192)),
    Text(key::BrokerBrchID, XS_AT(DFITCSecOptCustomer, BranchID, 187)),
    Text(key::Mobile, XS_AT(DFITCSecOptCustomer, Mobile, 248)),
    Int(key::EntrustMode, XS_AT(DFITCSecOptCustomer, EntrustMode, 284)),
    ConstInt(key::ComType, kComType),
};

// Both account kinds answer a password change with one structure.
constexpr FieldRow kPasswordRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecPasswordRsp, AccountID, 4)),
    Convert(key::PwdType, XS_AT(DFITCSecPasswordRsp, PasswordType, 28), &PasswordKind),
    Int(key::ErrorCode, XS_AT(DFITCSecPasswordRsp, Result, 32)),
    Text(key::RetInfo, XS_AT(DFITCSecPasswordRsp, ResultMsg, 36)),
};

// ExchangeID is read twice: once turned into the host's number through FromExchangeCode (for
// example, "SH" gives 1), and once copied as text for ExchangeName.
constexpr FieldRow kShareholderRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecShareholder, AccountID, 4)),
    Text(key::SAccount, XS_AT(DFITCSecShareholder, ShareholderID, 25)),
    Convert(key::ExchangeNum, XS_AT(DFITCSecShareholder, ExchangeID, 44), &Codes::FromExchangeCode),
    Text(key::ExchangeName, XS_AT(DFITCSecShareholder, ExchangeID, 44)),
    Convert(key::IsPrimary, XS_AT(DFITCSecShareholder, AccountType, 52), &OneWhenOne),
    Text(key::BrokerBrchID, XS_AT(DFITCSecShareholder, BranchID, 60)),
};

// The same keys and conversions as kShareholderRows, read from the option structure.
constexpr FieldRow kOptShareholderRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecOptShareholder, AccountID, 4)),
    Text(key::SAccount, XS_AT(DFITCSecOptShareholder, ShareholderID, 34)),
    Convert(key::ExchangeNum, XS_AT(DFITCSecOptShareholder, ExchangeID, 68), &Codes::FromExchangeCode),
    Text(key::ExchangeName, XS_AT(DFITCSecOptShareholder, ExchangeID, 68)),
    Convert(key::IsPrimary, XS_AT(DFITCSecOptShareholder, AccountType, 64), &OneWhenOne),
    Text(key::BrokerBrchID, XS_AT(DFITCSecOptShareholder, BranchID, 25)),
};

constexpr FieldTable kCustomer = Table(kCustomerRows);
constexpr FieldTable kOptCustomer = Table(kOptCustomerRows);
constexpr FieldTable kPassword = Table(kPasswordRows);
constexpr FieldTable kShareholder = Table(kShareholderRows);
constexpr FieldTable kOptShareholder = Table(kOptShareholderRows);

// The one field taken from the login answer, read with IntAt, so an answer too short for it gives
// 0.
constexpr FieldSource kLoginLocalOrder = XS_AT(DFITCSecLoginRsp, LocalOrderID, 36);
// The same sources as the option shareholder rows, read again by BuildOptShareholder to fill the
// connection's map.
constexpr FieldSource kOptShareholderID = XS_AT(DFITCSecOptShareholder, ShareholderID, 34);
constexpr FieldSource kOptShareholderExchange = XS_AT(DFITCSecOptShareholder, ExchangeID, 68);

// The login's answer restarts the local order counter where the vendor's
// day stands.  Its two fields go on the record being composed, which the
// customer-information step replaces: the host's login reply is that step's.
void BuildLogin(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  // When there is no pending entry, or the answer carries an error, the local order counter is
  // left as it was.
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  if (pack == nullptr) return;
  c.SetLocalOrder(IntAt(e.Data, EventBytes(e), kLoginLocalOrder));
  pack->SetFieldValue(key::CAccount, c.Account());
  pack->SetFieldInt(key::ComType, kComType);
}

void BuildCustomer(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kCustomer); }
void BuildOptCustomer(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kOptCustomer); }
void BuildPassword(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kPassword); }
void BuildShareholder(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kShareholder); }

// The option builders find the shareholder account of an exchange in the
// connection's map; the latest answer for an exchange wins.
void BuildOptShareholder(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  // The map is updated only when the answer has a pending entry and no error. Exchange text with
  // no row in the exchange table is stored under 0.
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  if (pack == nullptr) return;
  const std::size_t bytes = EventBytes(e);
  const int exchange =
      CYZXSpeedConvert::FromExchangeCode(VendorText(e.Data, bytes, kOptShareholderExchange).c_str());
  c.Shareholders()[exchange] = VendorText(e.Data, bytes, kOptShareholderID).c_str();
  pack->NewRecord();
  WriteFields(*pack, kOptShareholder, e.Data, bytes);
  pack->AddRecord();
}

// Each reply kind is paired with its builder. Both login kinds share BuildLogin, and the kinds
// mapped to WriteNoFields, Error among them, only settle their pending entry through AnswerFrame.
constexpr BuilderRow kAccountBuilders[] = {
    {Error, &WriteNoFields},
    {StockLogin, &BuildLogin},
    {OptLogin, &BuildLogin},
    {StockLogout, &WriteNoFields},
    {OptLogout, &WriteNoFields},
    {StockPassword, &BuildPassword},
    {OptPassword, &BuildPassword},
    {StockCustomer, &BuildCustomer},
    {OptCustomer, &BuildOptCustomer},
    {StockShareholders, &BuildShareholder},
    {OptShareholders, &BuildOptShareholder},
    {StockBatchOrder, &WriteNoFields},
    {StockBatchCancel, &WriteNoFields},
    {StockFrozenFunds, &WriteNoFields},
    {StockFrozenStock, &WriteNoFields},
    {StockStockTransfers, &WriteNoFields},
    {StockTradingTime, &WriteNoFields},
};

}  // namespace

BuilderRows AccountReplyBuilders() { return RowsOf(kAccountBuilders); }

}  // namespace DFITCSEC
