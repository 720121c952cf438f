// Constructors and destructors of the concrete pack classes, both editions.
// The bases do all the work: each builds its empty lines and data block and
// frees whatever the caller's pack operations allocated since.
#include <YZTradePub.h>

#define YZPUB_PACK_BODIES                          \
  CYZPack::CYZPack() = default;                    \
  CYZPack::~CYZPack() = default;                   \
  CYZPackSend::CYZPackSend() = default;            \
  CYZPackSend::~CYZPackSend() = default;           \
  CYZPackSendBin::CYZPackSendBin() = default;      \
  CYZPackSendBin::~CYZPackSendBin() = default;

namespace yz::pack::hub {
YZPUB_PACK_BODIES
}  // namespace yz::pack::hub

namespace yz::pack::gw {
YZPUB_PACK_BODIES
}  // namespace yz::pack::gw
