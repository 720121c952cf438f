#!/bin/sh
# Makes the signed files of the Windows signature test: a throw-away code
# signing certificate (openssl), a copy of a program signed with it
# (osslsigncode), the same signed file with one code byte changed, and the
# certificate's thumbprint (SHA-256 of its DER bytes).
# Usage: make_signed_fixture.sh <program.exe> <output folder>
set -eu
in=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=YZ Test Signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$out/key.pem" -out "$out/cert.pem" 2>/dev/null
cp "$in" "$out/unsigned.exe"
osslsigncode sign -certs "$out/cert.pem" -key "$out/key.pem" -h sha256 -n "YZ test" \
  -in "$out/unsigned.exe" -out "$out/signed.exe" >/dev/null
python3 - "$out/signed.exe" "$out/changed.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0x600] ^= 0x01  # inside the first section: covered by the signature
open(sys.argv[2], "wb").write(bytes(data))
PY
openssl x509 -in "$out/cert.pem" -outform DER | sha256sum | cut -c1-64 > "$out/pin.txt"
