// The securities account's reply builders and pushes.
#include "yz/xspeed/replies.h"

namespace DFITCSEC {

namespace {

constexpr BuilderRow kStockBuilders[] = {{StockLogout, &WriteNoFields}};

}  // namespace

BuilderRows StockReplyBuilders() { return RowsOf(kStockBuilders); }

}  // namespace DFITCSEC
