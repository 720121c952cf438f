// The gateway channel client: loads the channel library (ChannelAgent.dll in
// the updater's folder), starts it on a local port from [SERVERGROUPYZFS]
// LISTENPORT of YZFS.INI and names the gateway server to it.  Process-wide
// state; the download thread calls StartGateway at the start of a flow and
// StopGateway at each of its ends.  Every text goes to standard output.
#pragma once

#include <cstdint>
#include <string>

#include "yz/platform/export.h"

namespace yz::upd {

// The channel library's entry points (cdecl, undecorated names).
using ChannelTextCallback = int(YZ_CDECL*)(const char* text);
using ChannelGetDllVersion = std::uint32_t(YZ_CDECL*)();
using ChannelStartWork = int(YZ_CDECL*)(int mode, int port);
using ChannelEndWork = void(YZ_CDECL*)();
using ChannelConfig = int(YZ_CDECL*)();
using ChannelSetCallBack = void(YZ_CDECL*)(ChannelTextCallback callback);
using ChannelComCmd = int(YZ_CDECL*)(int command, const void* data, int zero);

// StartWork's result for a port in use.
inline constexpr std::uint32_t kChannelPortInUse = 0x80002740u;

// The 56-byte block given with ComCmd -1: two identical groups of 28.
inline constexpr std::size_t kGatewayBaseConfigSize = 56;
void GatewayBaseConfig(std::uint8_t out[kGatewayBaseConfigSize]) noexcept;

// 1 when the library runs and the server is set, 0 otherwise.
int StartGateway(const char* host, std::uint16_t port);
void StopGateway();
// The text callback: prints "%s\n" to standard output; always 1.
int YZ_CDECL GatewayPrint(const char* text);

// The listening address and port of the last StartWork attempt (81 before
// any), and whether a channel started by StartGateway listens now.
const char* ChannelListenAddress() noexcept;
std::uint16_t ChannelListenPort() noexcept;
bool ChannelListening() noexcept;

// The folder the library and YZFS.INI are taken from: the updater's own
// folder unless set (tests point it at a folder of their own).
void SetChannelFolder(const std::string& folder);
std::string ChannelFolder();

}  // namespace yz::upd
