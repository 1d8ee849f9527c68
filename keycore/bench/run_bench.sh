#!/usr/bin/env bash
# usage: keycore/bench/run_bench.sh [BUILD_DIR]   (default: build/ or $QX_BUILD_DIR)
# Runs the token manager's benchmarks against a test stack of its own
# (pcscd, one virtual key, the token server), inside private namespaces:
# the user PIN verified from the PIN cache, alone and with opening and
# closing the key, then SM2 and RSA-2048 signatures with the PIN from the
# cache. Per operation it prints the APDUs, the other requests to the token
# server and the log lines, and the time against the sum of the operation's
# APDUs sent bare (QXK_TransmitAPDU) with the floor its requests and lines
# leave.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
bin=$build/bin

bench_isolate "$top/keycore/bench/run_bench.sh" "$build"
bench_stack_start keycore-bench --keys 1 --bin-dir "$bin" --tokenserver "$bin/QXTokenServer_v6"
# shellcheck disable=SC1091
. "$dir/stack.env"
"$bin/keycore_bench_open" "$QX_KEY0_READER" "$QX_KEY0_CTL"
# Signing with a cached PIN (built once the key and signing functions are).
if [[ -x "$bin/keycore_bench_sign" ]]; then
  echo
  "$bin/keycore_bench_sign" "$QX_KEY0_READER" "$QX_KEY0_CTL"
fi
