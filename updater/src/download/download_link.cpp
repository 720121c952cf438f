/*
 * Passes connect, send and receive through to net_, narrowing the port to 16 bits, packing send
 * arguments into one SyncRequest and copying the received header into the caller's 11-byte array.
 */
#include "yz/upd/download_link.h"

#include <cstring>

namespace yz::upd {

int SyncNetLink::Connect(const char* host, int port) {
  // Only the low 16 bits of a port count.
  return net_.Connect(host, static_cast<std::uint16_t>(port));
}

int SyncNetLink::Send(std::uint8_t classByte, std::uint8_t requestId, std::uint16_t function, const void* body,
                      std::uint16_t length) {
  SyncRequest request;
  request.cls = classByte;
  request.requestId = requestId;
  request.function = function;
  request.body = body;
  request.length = length;
  return net_.Send(request);
}

int SyncNetLink::Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) {
  SyncPacketHeader h;
  const int n = net_.Receive(&h, payload, capacity);
  // A negative count leaves header untouched.
  if (n >= 0) std::memcpy(header, h.bytes, sizeof header);
  return n;
}

}  // namespace yz::upd
