#!/usr/bin/env bash
# usage: kapi/bench/run_bench.sh [BUILD_DIR]   (default: build/ or $QX_BUILD_DIR)
# Runs the libqxkapi benchmarks against a test stack of their own (pcscd,
# two virtual keys, the token server), inside private namespaces.
#
# To see where contention costs, two optional CPU lists (taskset syntax):
#   QX_BENCH_SERVER_CPUS  the token server runs only there
#   QX_BENCH_STACK_CPUS   pcscd and the virtual keys run only there
#   QX_BENCH_CLIENT_CPUS  the benchmark's own processes run only there
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
bin=$build/bin

bench_isolate "$top/kapi/bench/run_bench.sh" "$build"
bench_stack_start qxkapi-bench --keys 2 --bin-dir "$bin" --tokenserver "$bin/QXTokenServer_v6"

confine() {  # CPUS PATTERN: every thread of the stack's processes matching PATTERN
  local pid
  for pid in $(pgrep -f "$2"); do taskset -a -p -c "$1" "$pid" >/dev/null; done
  echo "(${3}: CPUs $1)"
}
[[ -n "${QX_BENCH_SERVER_CPUS:-}" ]] && confine "$QX_BENCH_SERVER_CPUS" "$bin/QXTokenServer_v6" "token server"
[[ -n "${QX_BENCH_STACK_CPUS:-}" ]] && confine "$QX_BENCH_STACK_CPUS" "pcscd -f -c $dir/|$bin/qx_vkey" "pcscd and keys"
clients=()
[[ -n "${QX_BENCH_CLIENT_CPUS:-}" ]] && { clients=(taskset -c "$QX_BENCH_CLIENT_CPUS"); echo "(benchmark: CPUs $QX_BENCH_CLIENT_CPUS)"; }

echo "== 1. APDU round trip: token server vs. PC/SC direct"
"${clients[@]}" "$bin/qxkapi_bench_roundtrip" "$@"
echo
echo "== 2. APDU throughput: N processes, one and two keys"
"${clients[@]}" "$bin/qxkapi_bench_throughput"
echo
echo "== 3. Turns on a busy key: 8 signers beside one writer"
"${clients[@]}" "$bin/qxkapi_bench_fairness"
