// YZTradeSSL: the maker's TLS client library, as the communications library
// uses it.  This stand-in is built over OpenSSL 3 on Linux; on Windows (where
// no OpenSSL is at hand) it has the same exports and fails closed: no context
// is ever made, so no TLS object either.
//
// Exports (cdecl, undecorated):
//   SSL_CTX_initialize(caFile, certFile, keyPass, flag, ioTimeoutMs)
//       Makes a client context.  caFile: PEM file of the CA certificates the
//       server's chain must lead to (required: without it no context is
//       made).  certFile: PEM file holding the client certificate and its
//       private key, presented when flag is non-zero and the server asks for
//       one.  keyPass: pass phrase of that key (may be empty).  ioTimeoutMs:
//       how long one socket wait of a TLS object may last when the socket has
//       no receive or send time-out of its own (as it has them when
//       SSL_set_socket is called); 0 or less: 30000.  Returns
//       the context handle, or null (the reason goes to the log).  The flag
//       never turns off verification of the server: only the stand-in's own
//       setting YZTRADESSL_INSECURE_NO_VERIFY=1 in the environment does, and
//       each context made under it logs a warning.
//   SSL_verify_cert(certFile, keyPass)
//       Checks the client certificate file: 0 when certFile is empty
//       (nothing to check); 1 when it holds a certificate within its validity
//       period and a private key that the pass phrase opens and that belongs
//       to the certificate, and, when a context exists, the certificate chains
//       to that context's CA; negative otherwise (see kSslVerify* below).
//   SSL_new_ssl(ctx)          a TLS object of the context, or null.
//   SSL_set_socket(ssl, s)    the connected socket the object talks over;
//                             1, or 0 for an unknown object.  The caller
//                             keeps owning the socket.  Its receive and send
//                             time-outs are read here: set them before.
//   SSL_hand_shake(ssl)       the client handshake: 1 done; 0 failed (peer
//                             closed, refused, a server certificate that does
//                             not verify, a socket error); -18 a socket wait
//                             ran out (last error WSAETIMEDOUT).
//   SSL_api_write(ssl, p, n)  writes all n bytes: n, or a negative value
//                             with the Winsock last error set.
//   SSL_api_read(ssl, p, n)   up to n bytes: the count, 0 when the peer
//                             closed (with or without close_notify), or a
//                             negative value with the Winsock last error set
//                             (10060 when a wait ran out).
//                             The negative value of both is the negated
//                             Winsock error (-10060 ...): on Linux every
//                             module keeps its own last error, so a caller
//                             takes the reason from the result.
//   SSL_api_pending(ssl)      bytes that a read can serve without waiting on
//                             the socket: decrypted bytes plus bytes already
//                             taken from the socket and not yet decrypted.
//   SSL_free_ssl(ssl)         releases the object.
//
// Handles are registry numbers, never addresses.  Threads: one thread may
// read while others write on the same object; every OpenSSL call on an object
// runs under that object's lock, which is never held while a socket is
// waited on.  SSL_free_ssl while another thread still uses the object is
// safe: the object lives until the last call on it returns.
#pragma once

#include <stdint.h>

#include <yz/platform/export.h>

#ifdef YZTRADESSL_BUILDING
#  define YZSSL_API YZ_DLL_EXPORT
#else
#  define YZSSL_API YZ_DLL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of SSL_verify_cert besides 1 and 0.
enum {
  kSslVerifyNoFile = -1,      // the file cannot be read or holds no certificate
  kSslVerifyBadKey = -2,      // no private key, or the pass phrase does not open it
  kSslVerifyKeyMismatch = -3, // the key does not belong to the certificate
  kSslVerifyExpired = -4,     // outside its validity period
  kSslVerifyUntrusted = -5,   // does not chain to the context's CA
  kSslVerifyUnavailable = -6  // no TLS in this build
};

// The hand-shake result for a socket wait that ran out.
enum { kSslHandshakeTimedOut = -18 };

YZSSL_API void* YZ_CDECL SSL_CTX_initialize(const char* caFile, const char* certFile, const char* keyPass,
                                            unsigned char flag, int ioTimeoutMs);
YZSSL_API int YZ_CDECL SSL_verify_cert(const char* certFile, const char* keyPass);
YZSSL_API void* YZ_CDECL SSL_new_ssl(void* ctx);
YZSSL_API int YZ_CDECL SSL_set_socket(void* ssl, uintptr_t socket);
YZSSL_API int YZ_CDECL SSL_hand_shake(void* ssl);
YZSSL_API int YZ_CDECL SSL_api_write(void* ssl, const void* data, int len);
YZSSL_API int YZ_CDECL SSL_api_read(void* ssl, void* buf, int len);
YZSSL_API int YZ_CDECL SSL_api_pending(void* ssl);
YZSSL_API void YZ_CDECL SSL_free_ssl(void* ssl);

#ifdef __cplusplus
}
#endif
