// The stock-option account's reply builders and pushes.
#include "yz/xspeed/replies.h"

namespace DFITCSEC {

namespace {

// Until the option builders come, their answers run the generic answer.
constexpr BuilderRow kOptionBuilders[] = {{OptLogout, &WriteNoFields}};

}  // namespace

BuilderRows OptionReplyBuilders() { return RowsOf(kOptionBuilders); }

}  // namespace DFITCSEC
