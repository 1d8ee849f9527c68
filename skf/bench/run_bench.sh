#!/usr/bin/env bash
# usage: skf/bench/run_bench.sh [BUILD_DIR] [SECONDS_PER_FIGURE]   (default: build/ or $QX_BUILD_DIR; 2 s)
# The SKF provider's benchmark against a test stack of its own (pcscd, one
# virtual key with the application, the token server), inside private
# namespaces; a scripted prompt service answers the one PIN dialog.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
seconds=${2:-2}
bin=$build/bin

bench_isolate "$top/skf/bench/run_bench.sh" "$build" "$seconds"

# shellcheck source=skf/bench/skf_bench_stack.sh
. "$top/skf/bench/skf_bench_stack.sh"
# The application's default user PIN becomes a benchmark PIN, which the
# scripted prompt service gives at the one PIN dialog.
skf_bench_start skf-bench QXSkfBench
skf_bench_pins | "$bin/skf_bench" "$seconds"
