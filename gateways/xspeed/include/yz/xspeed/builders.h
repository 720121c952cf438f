// The request builders of the XSpeed plug-in: one per request kind a chain
// can hold, each filling the kind's zeroed vendor request structure from the
// host record being served and the connection.
//
// A builder reads what it needs through CRequestContext, which the connection
// implements over one pending request and its own state; it runs with the
// connection lock held, on whichever thread sends the request.  Before it
// changes the connection (the local order counter, the account a login
// brings) it has read and checked every field, so a refused build leaves the
// connection as it was and the structure all zero.
//
// A text longer than its field (a code, the account, a password over 16
// characters) is refused with kInputTooLong rather than cut: a cut code names
// another security, a cut password is another password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace yz::pack::gw {
class CPackage;
}

namespace DFITCSEC {

// The builders' refusal of a text over its width; the reply carries
// kInputTooLongText (GBK) as its message.
inline constexpr int kInputTooLong = -301;
extern const char kInputTooLongText[];

// The largest request structure (the fund transfer): the request record's
// data area.
inline constexpr std::size_t kRequestArea = 1072;

// What a builder may read and change.  The connection implements it for
// the pending request being sent; every call comes under the connection
// lock.
class CRequestContext {
 public:
  // The pending request's Serial: the request number of the structure.
  virtual int RequestNumber() const = 0;
  // The host's function number.
  virtual int FuncNo() const = 0;
  // The position of the paged option queries (0 for a new request).
  virtual std::int64_t ContinuationKey() const = 0;
  // The pending request's pack, its current record the host record served.
  // The password getter needs it writable.
  virtual yz::pack::gw::CPackage& RequestPack() = 0;
  // The connection's account attribute (0 securities, 6 stock options).
  virtual int AccAtt() const = 0;
  // The connection's 21-byte account field; the login builders replace all
  // 21 bytes with the login's Account.
  virtual char* Account() = 0;
  // Adds 1 to the connection's local order counter and gives the new value.
  virtual int NextLocalOrderNumber() = 0;

 protected:
  ~CRequestContext() = default;
};

// Fills structure (the kind's Bytes, all zero on entry, aligned for a
// double) from the context.  0, or kInputTooLong with the structure zeroed
// again and nothing of the connection changed.
using BuildRequestFn = int (*)(CRequestContext& context, void* structure);

struct RequestBuilder {
  int Kind;      // the request kind (TradeFuncCode)
  int Bytes;     // the size of its vendor request structure
  BuildRequestFn Build;
};

// Every request kind with a builder, in kind order: 5-17, 20, 21, 24, 26,
// 32-52 and 55 (12 and 21 are reached by no chain).
std::span<const RequestBuilder> RequestBuilders() noexcept;

// The builder of a kind; null for a kind without one.
const RequestBuilder* FindRequestBuilder(int kind) noexcept;

}  // namespace DFITCSEC
