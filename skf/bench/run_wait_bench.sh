#!/usr/bin/env bash
# usage: skf/bench/run_wait_bench.sh [BUILD_DIR] [SECONDS] [PROCESSES] [THREADS]
#   (default: build/ or $QX_BUILD_DIR; 30 s; 2 processes; 8 threads)
# How evenly the threads of several processes get one virtual key through
# SKF (skf_wait_bench), against a test stack of BUILD_DIR's own (pcscd, one
# key with the application, its token server) inside private namespaces; a
# scripted prompt service answers the one PIN dialog. The program is this
# tree's (build/ or $QX_BUILD_DIR, or $QX_SKF_WAIT_BENCH), so that a previous
# build's provider and stack are measured by the same program:
#   bash skf/bench/run_wait_bench.sh ../previous/build 30
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
seconds=${2:-30}
processes=${3:-2}
threads=${4:-8}
bin=$build/bin
program=${QX_SKF_WAIT_BENCH:-${QX_BUILD_DIR:-$top/build}/bin/skf_wait_bench}

bench_isolate "$top/skf/bench/run_wait_bench.sh" "$build" "$seconds" "$processes" "$threads"

# shellcheck source=skf/bench/skf_bench_stack.sh
. "$top/skf/bench/skf_bench_stack.sh"
skf_bench_start skf-wait-bench QXSkfWaitBench
skf_bench_pins | "$program" --lib-dir "$build/lib" "$seconds" "$processes" "$threads"
