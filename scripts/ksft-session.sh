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
# (--help prints it).
# The exit code is trademgr's.
set -euo pipefail

. "$(dirname "$0")/session-args.sh"
session_build ksft-session "usage: scripts/ksft-session.sh [BUILD] [TRADEMGR OPTION]...

Runs one Kingstar session of trademgr's built-in broker mode: the simulated broker in
trademgr's own process on 127.0.0.1 and a plug-in session through YZTradeCOM and
YZTradeKsft.  BUILD is the build folder (default build); the trade manager's options
that follow are added (--broker takes --wait MS; BUILD/bin/trademgr --help lists
them; --plugin is the script's own).  The plug-in's copy lives in a temporary folder
removed however the session ends.  The exit code is trademgr's: 0 every step
succeeded, 1 a step failed, 2 a bad command line, 3 the library could not be loaded." "$@"
shift || true
session_refuse ksft-session "--plugin" "$@"
[ -x "$bin/trademgr" ] || { echo "ksft-session: $bin/trademgr is not built" >&2; exit 2; }
for lib in YZTradeKsft KSTradeAPI; do
  if [ ! -e "$bin/$lib.so" ] && [ ! -e "$bin/$lib.dll" ]; then
    echo "ksft-session: $lib is not built in $bin" >&2
    exit 2
  fi
done
session_temp
"$bin/trademgr" --broker --plugin YZTradeKsft "$@"
