#!/usr/bin/env bash
# Runs the libqxkapi benchmarks against a test stack of their own (pcscd,
# two virtual keys, the token server), inside private namespaces.
#
#   kapi/bench/run_bench.sh [BUILD_DIR]      (default: build/ or $QX_BUILD_DIR)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
bin=$build/bin

if [[ "${QX_ISOLATED:-}" != 1 ]]; then
  exec "$top/tools/isolate.sh" "$top/kapi/bench/run_bench.sh" "$build"
fi

dir=$(mktemp -d /tmp/qxkapi-bench.XXXXXX)
cleanup() { "$top/tools/stack.sh" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
"$top/tools/stack.sh" start --dir "$dir" --keys 2 --bin-dir "$bin" \
  --tokenserver "$bin/QXTokenServer_v6" >/dev/null
# The stack's token server serves the benchmarks; the start script is the
# fallback should it not be up yet.
export QX_TOKENSERVER_START_SCRIPT="$bin/qxtokenserver.sh"

echo "== 1. APDU round trip: token server vs. PC/SC direct"
"$bin/qxkapi_bench_roundtrip" "$@"
echo
echo "== 2. APDU throughput: N processes, one and two keys"
"$bin/qxkapi_bench_throughput"
