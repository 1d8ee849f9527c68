#!/usr/bin/env bash
# usage: vpcd_stack_test.sh TOP BIN_DIR   (needs root: namespaces of its own)
# The virtual keys behind Debian's vsmartcard-vpcd reader driver: pcscd
# lists both vpcd readers with the keys' ATRs, the keys answer through
# PC/SC, and the token server serves them under token IDs 0x20000010 and
# 0x20000020. Runs a stack of its own, so it needs namespaces of its own.
set -euo pipefail
if [[ "${1:-}" == --help || $# != 2 ]]; then
  usage=$(awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0")
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
top=$1 bin=$2
if [[ "${QX_VPCD_TEST_INSIDE:-}" != 1 ]]; then
  QX_ISOLATED=0 QX_VPCD_TEST_INSIDE=1 exec "$top/tools/isolate.sh" "$0" "$@"
fi
dir=$(mktemp -d)
trap '"$top/tools/stack.sh" stop --dir "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$top/tools/stack.sh" start --dir "$dir" --driver vpcd --keys 2 --bin-dir "$bin" \
  --tokenserver "$bin/QXTokenServer_v6"
# shellcheck disable=SC1091
source "$dir/stack.env"

pcsc=$("$bin/qx_pcsc_probe" QXTokenServerV5)
echo "$pcsc"
for i in 0 1; do
  reader_var="QX_KEY${i}_READER" atr_var="QX_KEY${i}_ATR"
  grep -qx "reader: QXTokenServerV5 Test 00 0$i" <<<"$pcsc" || fail "no vpcd reader 00 0$i"
  grep -q "ATR: ${!atr_var} (T=1)" <<<"$pcsc" || fail "key $i's ATR not seen"
  [[ "${!reader_var}" == "QXTokenServerV5 Test 00 0$i" ]] || fail "stack.env reader $i"
done
[[ $(grep -c "GET CHALLENGE: [0-9A-F]\{16\} SW 9000" <<<"$pcsc") == 2 ]] || fail "GET CHALLENGE through PC/SC"

server=$("$bin/qxk_probe")
echo "$server"
grep -qx "token 0x20000010: QXTokenServerV5 Test 00 00" <<<"$server" || fail "first token ID"
grep -qx "token 0x20000020: QXTokenServerV5 Test 00 01" <<<"$server" || fail "second token ID"
[[ $(grep -c "GET CHALLENGE: [0-9A-F]\{16\} SW 9000" <<<"$server") == 2 ]] || fail "GET CHALLENGE through the token server"
echo "PASS"
