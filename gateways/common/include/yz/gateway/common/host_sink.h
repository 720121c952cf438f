// HostSink: where a plug-in connection's reports go, handed to it by the
// module object that makes it.
#pragma once

namespace yz::gateway {

// Where a connection's reports go: the module object that made it.  A
// connection made without one (a test's own) reports to nobody (-1).
class HostSink {
 public:
  using Notify = int (*)(const void* owner, const void* connection, int kind, const char* data, int len);
  constexpr HostSink() noexcept = default;
  constexpr HostSink(Notify notify, const void* owner) noexcept : notify_(notify), owner_(owner) {}
  int operator()(const void* connection, int kind, const char* data, int len) const {
    return notify_ == nullptr ? -1 : notify_(owner_, connection, kind, data, len);
  }

 private:
  Notify notify_ = nullptr;
  const void* owner_ = nullptr;
};

}  // namespace yz::gateway
