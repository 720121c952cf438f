#!/usr/bin/env bash
# One trade session of sim/trademgr through YZTradeCOM against sim/tradesrv:
# the connect exchange, TLS, the connection request, requests with records,
# a synchronous request and a push, then disconnect and clean-up.
# Usage: scripts/trade-session.sh [build folder] [more trademgr arguments]
# Certificates (a CA and a server certificate for 127.0.0.1) are made with
# openssl in a temporary folder.  The exit code is trademgr's.
set -euo pipefail

build=${1:-build}
shift || true
bin=$build/bin
for program in tradesrv trademgr; do
  [ -x "$bin/$program" ] || { echo "trade-session: $bin/$program is not built" >&2; exit 2; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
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

"$bin/tradesrv" "$root/tests/data/tradesrv/packs.txt" --cert "$work/srv.pem" --key "$work/srv.key" \
  --until-signal > "$work/tradesrv.out" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port //p' "$work/tradesrv.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "trade-session: tradesrv did not start" >&2; cat "$work/tradesrv.out" >&2; exit 2; }

code=0
"$bin/trademgr" --trade "127.0.0.1:$port" --ca "$work/ca.pem" --account 10001 \
  --send 120 --send 140:StockCode=600000,EntrustPrice=10.50,EntrustAmount=100,BSType=1 \
  --sync 151 --post 603 --pushes 1 --wait 10000 "$@" || code=$?
exit $code
