#!/usr/bin/env bash
# The main job: installs what is needed (tools/deps.sh), builds the tree
# (tools/build.sh; build folder $QX_BUILD_DIR or build/), then, in a private
# namespace (tools/isolate.sh), brings up pcscd with Debian's vpcd reader
# driver, two virtual keys and the token server, shows each key's reader,
# ATR and answer to GET CHALLENGE through PC/SC, then the token IDs the token
# server gives the keys and a GET CHALLENGE through it, then opens each key
# through the token manager (key 1 of the protected-line model), verifies its
# user PIN and prints the PIN tries left, and stops the stack.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}

if [[ "${1:-}" == --demo ]]; then
  # Runs inside tools/isolate.sh.
  stack_dir=$build/main-stack
  trap '"$top/tools/stack.sh" stop --dir "$stack_dir"' EXIT
  "$top/tools/stack.sh" start --dir "$stack_dir" --driver vpcd --keys 2 --models plain,line \
    --bin-dir "$build/bin" --lib-dir "$build/lib" --tokenserver "$build/bin/QXTokenServer_v6"
  echo "== the keys through PC/SC"
  "$build/bin/qx_pcsc_probe" QXTokenServerV5
  echo "== the keys through the token server"
  "$build/bin/qxk_probe"
  echo "== the keys through the token manager: user PIN"
  for i in 0 1; do "$build/bin/qx_vkeyctl" "$stack_dir/key$i.ctl" mkapp 4D01 - 12345678 >/dev/null; done
  "$build/bin/qx_pin_check"
  exit 0
fi

"$top/tools/deps.sh"
"$top/tools/build.sh"
QX_BUILD_DIR=$build "$top/tools/isolate.sh" "$top/tools/main.sh" --demo
