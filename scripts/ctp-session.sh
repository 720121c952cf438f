#!/usr/bin/env bash
# One CTP session of sim/trademgr in its built-in broker mode: the simulated
# broker in the program's own process on 127.0.0.1, and a plug-in session
# through YZTradeCOM and the CTP plug-in YZThostFtdc (run from a copy in a
# fresh temporary folder) that logs in, lists the contracts, places an order
# that is filled and pushed, places and cancels a resting one, asks for
# positions and funds, transfers from the bank and asks the bank balance.
# Every export's result, request, answer and push is printed.
# Usage: scripts/ctp-session.sh [build folder] [more trademgr arguments, e.g. --wait MS]
# The exit code is trademgr's.
set -euo pipefail

build=${1:-build}
shift || true
bin=$build/bin
[ -x "$bin/trademgr" ] || { echo "ctp-session: $bin/trademgr is not built" >&2; exit 2; }
if [ ! -e "$bin/YZThostFtdc.so" ] && [ ! -e "$bin/YZThostFtdc.dll" ]; then
  echo "ctp-session: the plug-in YZThostFtdc is not built in $bin" >&2
  exit 2
fi
exec "$bin/trademgr" --broker "$@"
