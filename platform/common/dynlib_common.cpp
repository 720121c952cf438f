// The OS-independent half of dynlib.h: destruction and moves, which only hand
// the handle on and leave the unloading to each OS's free().
#include <yz/platform/dynlib.h>

#include <utility>

namespace yz::plat {

DynLib::~DynLib() { free(); }

DynLib::DynLib(DynLib&& other) noexcept
    : handle_(other.handle_), error_code_(other.error_code_), error_text_(std::move(other.error_text_)) {
  other.handle_ = nullptr;
}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    free();
    handle_ = other.handle_;
    error_code_ = other.error_code_;
    error_text_ = std::move(other.error_text_);
    other.handle_ = nullptr;
  }
  return *this;
}

}  // namespace yz::plat
