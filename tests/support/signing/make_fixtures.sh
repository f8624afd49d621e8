#!/usr/bin/env bash
# Makes the code-signature fixtures in OUT from the DLLs given: a test root
# CA and a signer it certifies, a second ("rogue") root with a signer of the
# same name, and each DLL signed by both with osslsigncode.
#
#   make_fixtures.sh OUT NAME=DLL...
#
# OUT/ca.pem, OUT/ca.der        the test root (PEM bundle, DER)
# OUT/signed-NAME.dll           signed by "KOV Test Signer" under the test root
# OUT/rogue-NAME.dll            signed by "KOV Test Signer" under the rogue root
# OUT/unsigned-NAME.dll         the DLL as built
# OUT/signer/                   the test signer's key and chain, for sign.sh
set -euo pipefail
out=$1
shift
work=$out/work
rm -rf "$work"
mkdir -p "$work"

cat >"$work/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# A root and a code-signing certificate under it: $1 the file prefix, $2 the
# root's name. Valid from yesterday for ten years.
make_pki() {
  local p=$work/$1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$p-ca.key" -out "$p-ca.pem" -days 3650 \
    -subj "/O=KOV Tests/CN=$2" -extensions ca -config "$work/ext.cnf" -set_serial 1 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -keyout "$p-signer.key" -out "$p-signer.csr" \
    -subj "/O=KOV Tests/CN=KOV Test Signer" 2>/dev/null
  openssl x509 -req -in "$p-signer.csr" -CA "$p-ca.pem" -CAkey "$p-ca.key" -set_serial 2 -days 3650 \
    -extfile "$work/ext.cnf" -extensions signer -out "$p-signer.pem" 2>/dev/null
  cat "$p-signer.pem" "$p-ca.pem" >"$p-chain.pem"
}
make_pki test "KOV Test Root"
make_pki rogue "KOV Rogue Root"
cp "$work/test-ca.pem" "$out/ca.pem"
openssl x509 -in "$work/test-ca.pem" -outform DER -out "$out/ca.der"

for pair in "$@"; do
  name=${pair%%=*}
  dll=${pair#*=}
  cp "$dll" "$out/unsigned-$name.dll"
  for who in test rogue; do
    target=$out/signed-$name.dll
    [[ $who == rogue ]] && target=$out/rogue-$name.dll
    rm -f "$target"
    osslsigncode sign -certs "$work/$who-chain.pem" -key "$work/$who-signer.key" -h sha256 \
      -n "KOV test fixture" -in "$dll" -out "$target" >/dev/null
  done
done
mkdir -p "$out/signer"
cp "$work/test-signer.key" "$out/signer/signer.key"
cp "$work/test-chain.pem" "$out/signer/chain.pem"
rm -rf "$work"
