// YZTradeSSL where no OpenSSL is at hand (the Windows builds): the same
// exports, failing closed.  No context is made, so no TLS object either, and
// a trade-server connect ends before it would send anything in the clear.
#include "YZTradeSSL.h"

#include <cstdarg>

#include <yz/outside/log_core.h>
#include <yz/platform/socket.h>

namespace {

void LogUnavailable(const char* call) {
  static yz::outside::LogWriter writer("YZTradeSSL");
  const char* format = "[%s] 本版本不支持SSL！";
  // LogWriter takes a va_list; build one through a variadic helper.
  struct Helper {
    static void Write(yz::outside::LogWriter& w, const char* f, ...) {
      std::va_list args;
      va_start(args, f);
      w.Write(yz::outside::LogLevel::Error, f, args);
      va_end(args);
    }
  };
  Helper::Write(writer, format, call);
}

}  // namespace

extern "C" YZSSL_API void* YZ_CDECL SSL_CTX_initialize(const char*, const char*, const char*, unsigned char, int) {
  LogUnavailable("SSL_CTX_initialize");
  return nullptr;
}

extern "C" YZSSL_API int YZ_CDECL SSL_verify_cert(const char*, const char*) {
  LogUnavailable("SSL_verify_cert");
  return kSslVerifyUnavailable;
}

extern "C" YZSSL_API void* YZ_CDECL SSL_new_ssl(void*) {
  LogUnavailable("SSL_new_ssl");
  return nullptr;
}

extern "C" YZSSL_API int YZ_CDECL SSL_set_socket(void*, uintptr_t) { return 0; }

extern "C" YZSSL_API int YZ_CDECL SSL_hand_shake(void*) { return 0; }

extern "C" YZSSL_API int YZ_CDECL SSL_api_write(void*, const void*, int) {
  yz::plat::WSASetLastError(yz::plat::wsa::not_socket);
  return -yz::plat::wsa::not_socket;
}

extern "C" YZSSL_API int YZ_CDECL SSL_api_read(void*, void*, int) {
  yz::plat::WSASetLastError(yz::plat::wsa::not_socket);
  return -yz::plat::wsa::not_socket;
}

extern "C" YZSSL_API int YZ_CDECL SSL_api_pending(void*) { return 0; }

extern "C" YZSSL_API void YZ_CDECL SSL_free_ssl(void*) {}
