#!/usr/bin/env bash
# usage: skf_sign_demo.sh BUILD_DIR OUT_DIR   (the user PIN on standard input)
# Signs a message through the SKF provider on the first key, as an outside
# application (bin/qx_skf_sign: SM2 with SM3 and the default signer ID, and
# RSA-2048 with SHA-256, each key pair made in the container "QXSignDemo"),
# then verifies both signatures with the openssl command line.
#
# Runs against a running stack (tools/stack.sh) whose first key holds the
# application with that user PIN. GM/T 0016 hands the key no PIN of the
# application's: the token manager asks the prompt service, and here a
# scripted prompt service (bin/qx_prompt_script, its own socket) answers the
# PIN dialog in the user's place. The PIN reaches it in a file private to
# this user that is removed when the script ends; it is never on a command line.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 0
fi
build=$1
out=$2
mkdir -p "$out"
IFS= read -r pin

umask 077
work=$(mktemp -d)
socket="QXSkfSignDemo.$$"
prompt_pids=()
cleanup() {
  for p in "${prompt_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
printf 'pin %s\n' "$pin" > "$work/script"
pin=

printf 'QuillVela main job: pay 100.00 CNY to account 6222 0000 1111 (SKF)\n' > "$out/skf-message.txt"
for alg in sm2 rsa; do
  "$build/bin/qx_prompt_script" --socket "$socket" --script-file "$work/script" --idle 30 &
  prompt_pids+=($!)
  sleep 0.3
  QXUI_SOCKET=$socket "$build/bin/qx_skf_sign" --alg "$alg" --in "$out/skf-message.txt" \
    --sig "$out/skf-$alg.sig" --pub "$out/skf-$alg-public.pem"
  kill "${prompt_pids[-1]}" 2>/dev/null || true
  wait "${prompt_pids[-1]}" 2>/dev/null || true
done
echo "== OpenSSL verifies the SKF signatures (SM2 with SM3 and the default signer ID; RSA with SHA-256)"
openssl dgst -sm3 -sigopt distid:1234567812345678 -verify "$out/skf-sm2-public.pem" \
  -signature "$out/skf-sm2.sig" "$out/skf-message.txt"
openssl dgst -sha256 -verify "$out/skf-rsa-public.pem" -signature "$out/skf-rsa.sig" "$out/skf-message.txt"
