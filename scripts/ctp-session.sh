#!/usr/bin/env bash
# One CTP session of sim/trademgr in its built-in broker mode: the simulated
# broker in the program's own process on 127.0.0.1, and a plug-in session
# through YZTradeCOM and the CTP plug-in YZThostFtdc (run from a copy in a
# fresh temporary folder) that logs in, lists the contracts, places an order
# that is filled and pushed, places and cancels a resting one, asks for
# positions and funds, transfers from the bank and asks the bank balance.
# Every export's result, request, answer and push is printed.
# Usage: scripts/ctp-session.sh [build folder] [more trademgr arguments, e.g. --wait MS]
# (--help prints it).
# The exit code is trademgr's.
set -euo pipefail

. "$(dirname "$0")/session-args.sh"
session_build ctp-session "usage: scripts/ctp-session.sh [BUILD] [TRADEMGR OPTION]...

Runs one CTP session of trademgr's built-in broker mode: the simulated broker in
trademgr's own process on 127.0.0.1 and a plug-in session through YZTradeCOM and
YZThostFtdc.  BUILD is the build folder (default build); the trade manager's options
that follow are added (--broker takes --wait MS; BUILD/bin/trademgr --help lists
them; --plugin is the script's own).  The plug-in's copy lives in a temporary folder
removed however the session ends.  The exit code is trademgr's: 0 every step
succeeded, 1 a step failed, 2 a bad command line, 3 the library could not be loaded." "$@"
shift || true
session_refuse ctp-session "--plugin" "$@"
[ -x "$bin/trademgr" ] || { echo "ctp-session: $bin/trademgr is not built" >&2; exit 2; }
if [ ! -e "$bin/YZThostFtdc.so" ] && [ ! -e "$bin/YZThostFtdc.dll" ]; then
  echo "ctp-session: the plug-in YZThostFtdc is not built in $bin" >&2
  exit 2
fi
session_temp
"$bin/trademgr" --broker "$@"
