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

umask 077
prompt_pid=
bench_on_exit() { [[ -z "$prompt_pid" ]] || kill "$prompt_pid" 2>/dev/null; }
bench_stack_start skf-bench --keys 1 --app --bin-dir "$bin" --lib-dir "$build/lib" \
  --tokenserver "$bin/QXTokenServer_v6"
# The application's default user PIN becomes a benchmark PIN, which the
# scripted prompt service gives at the one PIN dialog.
old_pin=572613
new_pin=864213
printf 'pin %s\n' "$new_pin" > "$dir/prompt-script"
export QXUI_SOCKET="QXSkfBench.$$"
"$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --script-file "$dir/prompt-script" --idle 0 &
prompt_pid=$!
sleep 0.3
printf '%s\n%s\n' "$old_pin" "$new_pin" | "$bin/skf_bench" "$seconds"
