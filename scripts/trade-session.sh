#!/usr/bin/env bash
# One trade session of sim/trademgr through YZTradeCOM against trade_server_sim:
# the connect exchange, TLS, the connection request, requests with records,
# a synchronous request and a push, then disconnect and clean-up.
# Usage: scripts/trade-session.sh [build folder] [more trademgr arguments]
# (--help prints it).
# Certificates (a CA and a server certificate for 127.0.0.1) are made with
# openssl in a temporary folder.  The exit code is trademgr's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/session-args.sh"
session_build trade-session "usage: scripts/trade-session.sh [BUILD] [TRADEMGR OPTION]...

Runs one trade session of trademgr through YZTradeCOM against trade_server_sim over
TLS, with certificates made by openssl in a temporary folder.  BUILD is the build
folder (default build); the trade manager's options that follow are added to the
session's own (BUILD/bin/trademgr --help lists them; --broker, --plugin and --mode,
which would make it another kind of session, are refused).  The exit code is trademgr's:
0 every step succeeded, 1 a step failed, 2 a bad command line, 3 the library could
not be loaded." "$@"
shift || true
# A direct session against the script's own server: an option of another
# kind of session is named as given.
for arg in "$@"; do
  case "$arg" in
    --broker | --plugin | --mode)
      echo "trade-session: $arg makes another kind of session than this script's direct one against" \
        "trade_server_sim (the broker sessions are ctp-session.sh, ksft-session.sh and xspeed-session.sh)" >&2
      exit 2
      ;;
  esac
done
for program in trade_server_sim trademgr; do
  [ -x "$bin/$program" ] || { echo "trade-session: $bin/$program is not built" >&2; exit 2; }
done
session=(--account 10001
  --send 120 --send 140:StockCode=600000,EntrustPrice=10.50,EntrustAmount=100,BSType=1
  --sync 151 --post 603 --pushes 1 --wait 10000)
# The arguments are checked before a server is started (--check reads no
# file and connects nowhere).
"$bin/trademgr" --check --trade 127.0.0.1:1 --ca ca.pem "${session[@]}" "$@"
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 2 -subj /CN=YZ-Session-CA -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj /CN=127.0.0.1 -keyout "$work/srv.key" -out "$work/srv.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/srv.pem" 2>/dev/null

"$bin/trade_server_sim" "$root/tests/data/tradesrv/packs.txt" --cert "$work/srv.pem" --key "$work/srv.key" \
  --until-signal > "$work/server.out" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port //p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "trade-session: trade_server_sim did not start" >&2; cat "$work/server.out" >&2; exit 2; }

code=0
"$bin/trademgr" --trade "127.0.0.1:$port" --ca "$work/ca.pem" "${session[@]}" "$@" || code=$?
exit $code
