#!/usr/bin/env bash
# Signs a file of the build with the test signer of the code-signature
# fixtures (the key and chain make_fixtures.sh keeps in FIXTURES/signer).
#
#   sign.sh FIXTURES IN OUT
set -euo pipefail
fixtures=$1
rm -f "$3"
osslsigncode sign -certs "$fixtures/signer/chain.pem" -key "$fixtures/signer/signer.key" -h sha256 \
  -n "KOV test fixture" -in "$2" -out "$3" >/dev/null
