#!/usr/bin/env bash
# One Kingstar session of sim/trademgr in its built-in broker mode: the
# simulated broker in the program's own process on 127.0.0.1, and a plug-in
# session through YZTradeCOM and the Kingstar plug-in YZTradeKsft (run from a
# copy in a fresh temporary folder, with the stand-in KSTradeAPI beside it)
# that logs in, lists exchanges, products and instruments, places an order
# that is filled, places a resting one and cancels it, lists orders, working
# orders and trades, and asks for positions and funds.  Every export's
# result, request and answer is printed.
# Usage: scripts/ksft-session.sh [build folder] [more trademgr arguments, e.g. --wait MS]
# The exit code is trademgr's.
set -euo pipefail

build=${1:-build}
shift || true
bin=$build/bin
[ -x "$bin/trademgr" ] || { echo "ksft-session: $bin/trademgr is not built" >&2; exit 2; }
for lib in YZTradeKsft KSTradeAPI; do
  if [ ! -e "$bin/$lib.so" ] && [ ! -e "$bin/$lib.dll" ]; then
    echo "ksft-session: $lib is not built in $bin" >&2
    exit 2
  fi
done
exec "$bin/trademgr" --broker --plugin YZTradeKsft "$@"
