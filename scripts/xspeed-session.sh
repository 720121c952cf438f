#!/usr/bin/env bash
# The two XSpeed sessions of sim/trademgr in its built-in broker mode: the
# simulated broker's securities world in the program's own process on
# 127.0.0.1, and a plug-in session through YZTradeCOM and the XSpeed plug-in
# YZTradeXSpeedStock (run from a copy in a fresh temporary folder, with the
# DFITC stand-in DFITCSECTraderApi beside it), once for the stock account
# (--acc-att 0: login, shareholder accounts, an order that is filled and
# pushed, a resting one cancelled, orders, trades, positions, funds, a
# transfer in and the transfers) and once for the stock-option account
# (--acc-att 6: login, shareholder accounts, contracts, an order filled and
# pushed, a resting one cancelled, orders and trades over several pages,
# positions, funds and an exercise).  Every export's result, request, answer
# and push is printed.
# Usage: scripts/xspeed-session.sh [build folder] [more trademgr arguments, e.g. --wait MS]
# (--help prints it).
# The exit code is 0 when both sessions succeeded, else the first failing
# session's trademgr exit code.
set -euo pipefail

. "$(dirname "$0")/session-args.sh"
session_build xspeed-session "usage: scripts/xspeed-session.sh [BUILD] [TRADEMGR OPTION]...

Runs the two XSpeed sessions of trademgr's built-in broker mode: the simulated broker's
securities world in trademgr's own process on 127.0.0.1 and a plug-in session through
YZTradeCOM and YZTradeXSpeedStock, first with the stock account (--acc-att 0), then with
the stock-option account (--acc-att 6); both run even when the first fails.  BUILD is
the build folder (default build); the trade manager's options that follow are added to
both (--broker takes --wait MS; BUILD/bin/trademgr --help lists them; --plugin and
--acc-att are the script's own).  The plug-in's copies live in a temporary folder removed
however the sessions end.  The exit code is 0 when both succeeded, else trademgr's of the
first that failed: 1 a step failed, 2 a bad command line, 3 the library could not be
loaded." "$@"
shift || true
session_refuse xspeed-session "--plugin --acc-att" "$@"
[ -x "$bin/trademgr" ] || { echo "xspeed-session: $bin/trademgr is not built" >&2; exit 2; }
for lib in YZTradeXSpeedStock DFITCSECTraderApi; do
  if [ ! -e "$bin/$lib.so" ] && [ ! -e "$bin/$lib.dll" ]; then
    echo "xspeed-session: $lib is not built in $bin" >&2
    exit 2
  fi
done
# A bad command line fails before either session starts.
"$bin/trademgr" --broker --plugin YZTradeXSpeedStock "$@" --check
session_temp
status=0
for att in 0 6; do
  echo "=== XSpeed session, --acc-att $att"
  rc=0
  "$bin/trademgr" --broker --plugin YZTradeXSpeedStock --acc-att "$att" "$@" || rc=$?
  if [ "$rc" -ne 0 ] && [ "$status" -eq 0 ]; then status=$rc; fi
done
exit "$status"
