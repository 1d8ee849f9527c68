#!/usr/bin/env bash
# usage: p11_list_demo.sh BUILD_DIR
# Lists the slots and tokens of two virtual keys through the PKCS#11
# provider with OpenSC's pkcs11-tool, as an outside application sees them:
# starts a test stack of its own (tools/stack.sh: pcscd, two keys with the
# application, the token server), runs
#   pkcs11-tool --module BUILD/lib/libqxpkcs_nklb_51.so -L -T
# and stops the stack again. Run it inside tools/isolate.sh. In a sanitizer
# build QX_P11_CLIENT_PRELOAD names the runtimes pkcs11-tool must preload.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h || $# -ne 1 ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  [[ "${1:-}" == --help || "${1:-}" == -h ]] && exit 0 || exit 2
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
stack_dir=$build/p11-list-stack
trap '"$top/tools/stack.sh" stop --dir "$stack_dir" >/dev/null' EXIT
"$top/tools/stack.sh" start --dir "$stack_dir" --keys 2 --app \
  --bin-dir "$build/bin" --lib-dir "$build/lib" --tokenserver "$build/bin/QXTokenServer_v6" >/dev/null
# A sanitizer build's provider needs the sanitizer runtimes in the client.
if [[ -n "${QX_P11_CLIENT_PRELOAD:-}" ]]; then
  LD_PRELOAD=$QX_P11_CLIENT_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 \
    pkcs11-tool --module "$build/lib/libqxpkcs_nklb_51.so" -L -T
else
  pkcs11-tool --module "$build/lib/libqxpkcs_nklb_51.so" -L -T
fi
