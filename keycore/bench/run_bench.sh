#!/usr/bin/env bash
# Runs the token manager's benchmarks (open + PIN verification, signing)
# against a test stack of its own (pcscd,
# one virtual key, the token server), inside private namespaces.
#
#   keycore/bench/run_bench.sh [BUILD_DIR]      (default: build/ or $QX_BUILD_DIR)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
bin=$build/bin

if [[ "${QX_ISOLATED:-}" != 1 ]]; then
  exec "$top/tools/isolate.sh" "$top/keycore/bench/run_bench.sh" "$build"
fi

dir=$(mktemp -d /tmp/keycore-bench.XXXXXX)
cleanup() { "$top/tools/stack.sh" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
"$top/tools/stack.sh" start --dir "$dir" --keys 1 --bin-dir "$bin" \
  --tokenserver "$bin/QXTokenServer_v6" >/dev/null
export QX_TOKENSERVER_START_SCRIPT="$bin/qxtokenserver.sh"
# shellcheck disable=SC1091
. "$dir/stack.env"
"$bin/keycore_bench_open" "$QX_KEY0_READER" "$QX_KEY0_CTL"
# Signing with a cached PIN (built once the key and signing functions are).
if [[ -x "$bin/keycore_bench_sign" ]]; then
  echo
  "$bin/keycore_bench_sign" "$QX_KEY0_READER" "$QX_KEY0_CTL"
fi
