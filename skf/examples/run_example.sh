#!/usr/bin/env bash
# usage: run_example.sh BIN_DIR EXAMPLE    (QX_STACK_DIR names the running stack:
#                                         the CTest fixture qx_stack sets it)
# Runs skf_example on the test stack as an application's user would: key 0
# of the stack made factory-new, a token server and a scripted prompt
# service of this run, the key's application made through SKF and its first
# user PIN changed, then an SM2 signature made and verified on the key,
# twice (the second time with the key pair the first one left in its
# container); OpenSSL verifies each signature too. The token server and the
# prompt service run in a network namespace of their own, so that their
# abstract sockets meet no other run's.
set -euo pipefail
if [[ "${1:-}" == --help || $# -ne 2 ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  [[ "${1:-}" == --help ]] && exit 0 || exit 2
fi
if [[ "${QX_EXAMPLE_NETNS:-}" != 1 ]]; then
  exec unshare --net env QX_EXAMPLE_NETNS=1 bash "$0" "$@"
fi
bin=$1
example=$2
: "${QX_STACK_DIR:?the stack is not running (QX_STACK_DIR)}"
source "$QX_STACK_DIR/stack.env"

# A demonstration key's secrets: the factory device authentication key
# (ASCII 1234567812345678), the administrator PIN and the user PIN.
auth_key=31323334353637383132333435363738
so_pin=792468
first_pin=246813
user_pin=135790

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$bin/qx_vkeyctl" "$QX_KEY0_CTL" factory-reset >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Bytes from hexadecimal digits.
unhex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }
# A DER INTEGER of a 32-byte big-endian number in hexadecimal.
der_integer() {
  local v=$1
  while [[ ${#v} -gt 2 && ${v:0:2} == 00 ]]; do v=${v:2}; done
  if (( 16#${v:0:2} >= 128 )); then v=00$v; fi
  printf '02%02X%s' $((${#v} / 2)) "$v"
}
# OpenSSL verifies the signature that the example printed into $1 over $2.
openssl_verifies() {
  local x y r s rs
  x=$(sed -n 's/^public key x: //p' "$1")
  y=$(sed -n 's/^public key y: //p' "$1")
  r=$(sed -n 's/^signature r:  //p' "$1")
  s=$(sed -n 's/^signature s:  //p' "$1")
  # SubjectPublicKeyInfo of an SM2 key, and the ECDSA-Sig-Value (r, s).
  unhex "3059301306072A8648CE3D020106082A811CCF5501822D03420004$x$y" >"$work/public.der"
  rs=$(der_integer "$r")$(der_integer "$s")
  unhex "$(printf '30%02X%s' $((${#rs} / 2)) "$rs")" >"$work/signature.der"
  printf '%s' "$2" >"$work/message"
  openssl pkeyutl -verify -pubin -keyform DER -inkey "$work/public.der" -rawin -in "$work/message" \
    -sigfile "$work/signature.der" -digest sm3 -pkeyopt distid:1234567812345678
}

# Waits until an abstract socket listens in this namespace.
wait_socket() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q -- " @$1\$" /proc/net/unix && return 0
    sleep 0.05
  done
  echo "run_example.sh: nothing listens on @$1" >&2
  return 1
}

"$bin/qx_vkeyctl" "$QX_KEY0_CTL" factory-reset >/dev/null
# The token server (a desktop gets it from its system service, or libqxkapi
# starts it through its start script when none runs).
"$bin/QXTokenServer_v6" &
pids+=($!)
wait_socket QXTokenServer_v6.socket
# The prompt service: a scripted one answers the PIN dialogs in the user's
# place (one answer for each run of the example that asks).
umask 077
printf 'pin %s\npin %s\n' "$user_pin" "$user_pin" > "$work/script"
export QXUI_SOCKET="QXSkfExample.$$"
"$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --script-file "$work/script" --idle 60 &
pids+=($!)
wait_socket "$QXUI_SOCKET"

"$example" --help >/dev/null
printf '%s\n%s\n%s\n' "$auth_key" "$so_pin" "$first_pin" | "$example" create-app
printf '%s\n%s\n' "$first_pin" "$user_pin" | "$example" change-pin
message="pay 100.00 CNY to account 6222 0000 1111"
for run in first second; do
  echo "== $run signature"
  "$example" sign "$message" | tee "$work/out"
  grep -q '^the key verified the signature$' "$work/out"
  openssl_verifies "$work/out" "$message"
done
grep -q 'its SM2 signature key pair' "$work/out"
