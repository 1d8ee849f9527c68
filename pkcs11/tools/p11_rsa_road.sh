#!/usr/bin/env bash
# usage: p11_rsa_road.sh BUILD_DIR
# The PKCS#11 provider's main road on a virtual key, with OpenSC's pkcs11-tool
# as the application: starts a test stack of its own (tools/stack.sh: pcscd,
# one key with the application, the token server) and a prompt service,
# generates an RSA-2048 key pair on the key, signs a message through the
# provider with CKM_SHA256_RSA_PKCS, and has OpenSSL verify the signature
# with the key pair's public key, read back from the key; the listing of
# the key's objects (pkcs11-tool -O) shows no warning. Run it inside
# tools/isolate.sh; its files stay in BUILD_DIR/p11-road/. In a sanitizer
# build QX_P11_CLIENT_PRELOAD names the runtimes pkcs11-tool must preload.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h || $# -ne 1 ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  [[ "${1:-}" == --help || "${1:-}" == -h ]] && exit 0 || exit 2
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
module=$build/lib/libqxpkcs_nklb_51.so
out=$build/p11-road
stack_dir=$build/p11-road-stack
prompt_pid=
stop() {
  [[ -z "$prompt_pid" ]] || kill "$prompt_pid" 2>/dev/null || true
  "$top/tools/stack.sh" stop --dir "$stack_dir" >/dev/null
}
trap stop EXIT
rm -rf "$out" && mkdir -p "$out"
"$top/tools/stack.sh" start --dir "$stack_dir" --keys 1 --bin-dir "$build/bin" --lib-dir "$build/lib" \
  --tokenserver "$build/bin/QXTokenServer_v6" >/dev/null
# A demonstration key's PINs: its application, the user PIN changed from its default.
user_pin=246810
"$build/bin/qx_vkeyctl" "$stack_dir/key0.ctl" mkapp 4D01 "$user_pin" 12345678 6 1 >/dev/null
# The prompt service of a desktop session: key-pair generation holds a session with it.
export QXUI_SOCKET=QXP11Road.$$
"$build/bin/qx_prompt_script" --socket "$QXUI_SOCKET" --idle 0 >/dev/null 2>&1 &
prompt_pid=$!
sleep 0.3

tool() {
  if [[ -n "${QX_P11_CLIENT_PRELOAD:-}" ]]; then
    LD_PRELOAD=$QX_P11_CLIENT_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 \
      pkcs11-tool --module "$module" --slot 1 "$@"
  else
    pkcs11-tool --module "$module" --slot 1 "$@"
  fi
}

echo "-- pkcs11-tool --keypairgen --key-type rsa:2048 (on the key)"
tool --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 01 --label "QuillVela RSA" 2>&1
echo "QuillVela main job: pay 100.00 CNY to account 6222 0000 1111" >"$out/message.txt"
echo "-- pkcs11-tool --sign -m SHA256-RSA-PKCS (on the key)"
tool --login --pin "$user_pin" --sign -m SHA256-RSA-PKCS --id 01 -i "$out/message.txt" -o "$out/signature.bin" 2>&1
echo "-- pkcs11-tool -O (the key's objects, listed without a warning)"
listing=$(tool --login --pin "$user_pin" -O 2>&1)
echo "$listing"
if grep -qi 'warning' <<<"$listing"; then
  echo "pkcs11-tool -O warned" >&2
  exit 1
fi
tool --read-object --type pubkey --id 01 -o "$out/public.der" 2>/dev/null
openssl pkey -pubin -inform DER -in "$out/public.der" -out "$out/public.pem"
echo "-- openssl dgst -sha256 -verify (the key pair's public key)"
openssl dgst -sha256 -verify "$out/public.pem" -signature "$out/signature.bin" "$out/message.txt"
