// Result codes of the communications library.
//
// Operations return 0 or a positive value (a handle, a count, a request
// number, an answer position) for success and one of these negative codes for
// failure.  The exports hand them to the trade manager unchanged, so the
// numbers are part of the library's interface and never change.  A class
// whose results mean something else under the same numbers names them in a
// set of its own (CYzProxySock's ProxyResult).
#pragma once

namespace yz::comm {

inline constexpr int kOk = 0;
// General failure: no memory, a library that cannot be loaded, a thread that
// does not start, a null buffer, an entry that is not there.
inline constexpr int kGeneral = -1;
// A bad argument (an empty host), or no server of the wanted kind.
inline constexpr int kBadArgument = -7;
inline constexpr int kNoServer = kBadArgument;
// A TCP connect, a connect exchange or a TLS handshake failed, or a plug-in
// reported its front disconnected while COM_Connect waited.
inline constexpr int kConnectFailed = -8;
// The proxy handshake failed.
inline constexpr int kProxyFailed = -9;
// The socket's blocking mode could not be changed.
inline constexpr int kBlockingMode = -16;
// A send failed, or there is no socket to send on.
inline constexpr int kSendFailed = -17;
inline constexpr int kTimeOut = -18;
// The TLS layer gave no context.
inline constexpr int kTlsContext = -19;
// The TLS layer gave no TLS object for a connection.
inline constexpr int kTlsObject = -22;
// A handle without the session or tool the call needs.
inline constexpr int kUnregistered = -25;

// What a result code means, for the messages of programs that print results
// (ASCII); nullptr for a code not listed here.
inline constexpr const char* ResultMeaning(int code) {
  switch (code) {
    case kOk:
      return "success";
    case kGeneral:
      return "general failure: no memory, a library that cannot be loaded, a thread that did not start, "
             "a null buffer or an entry that is not there";
    case kBadArgument:
      return "no server of the wanted kind, or a bad argument";
    case kConnectFailed:
      return "no server answered: a TCP connect, a connect exchange or a TLS handshake failed";
    case kProxyFailed:
      return "the proxy handshake failed";
    case kBlockingMode:
      return "the socket's blocking mode could not be changed";
    case kSendFailed:
      return "a send failed, or there is no socket to send on";
    case kTimeOut:
      return "timed out";
    case kTlsContext:
      return "the TLS layer gave no context";
    case kTlsObject:
      return "the TLS layer gave no TLS object for the connection";
    case kUnregistered:
      return "the handle has no session or tool for this call";
    default:
      return nullptr;
  }
}

}  // namespace yz::comm
