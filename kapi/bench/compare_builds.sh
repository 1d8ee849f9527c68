#!/usr/bin/env bash
# usage: kapi/bench/compare_builds.sh OLD_BUILD NEW_BUILD [KEYS] [ROUNDS]
# Two builds side by side on one test stack of their own (pcscd and KEYS
# virtual keys, default 2; inside private namespaces): in alternating
# rounds (default 3 each, the first alternating) the token server of one build serves, and that
# build's own benchmarks (its libqxkapi) measure
#   - the APDU round trip through the token server and straight through
#     PC/SC on the same key (qxkapi_bench_roundtrip): the hop's ratio;
#   - one process on one key for 2 s (qxkapi_bench_throughput --processes 1);
#   - with KEYS above 1, 2 x KEYS processes spread over all keys for 2 s, by
#     NEW_BUILD's benchmark against either token server (older benchmarks
#     cannot spread), so only the servers differ.
# Only one token server runs at a time; both use the one socket name. The
# figures of each round are printed as they come, then the medians.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
(($# >= 2)) || { echo "usage: kapi/bench/compare_builds.sh OLD_BUILD NEW_BUILD [KEYS] [ROUNDS]" >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
keys=${3:-2} rounds=${4:-3}
bin=$new/bin

bench_isolate "$top/kapi/bench/compare_builds.sh" "$old" "$new" "$keys" "$rounds"
server_pid=""
bench_on_exit() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; return 0; }
bench_stack_start qxkapi-compare --keys "$keys" --bin-dir "$bin"
export QX_TOKENSERVER_START_SCRIPT=/bin/false  # only the server started here

# Starts BUILD's token server and waits until it serves KEYS keys.
serve() {
  "$1/bin/QXTokenServer_v6" </dev/null >/dev/null 2>&1 &
  server_pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    [[ $("$1/bin/qxk_probe" 2>/dev/null | grep -c '^token 0x') == "$keys" ]] && return 0
    sleep 0.1
  done
  echo "compare_builds.sh: the token server of $1 does not serve $keys keys" >&2
  exit 1
}
stop_serving() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }

results=$dir/results
: >"$results"
for ((round = 1; round <= rounds; round++)); do
  order=(old new)
  ((round % 2 == 0)) && order=(new old)  # neither build always goes first
  for side in "${order[@]}"; do
    build=${!side}
    serve "$build"
    trip=$("$build/bin/qxkapi_bench_roundtrip" --iterations 4000 --rounds 4)
    ratio=$(sed -n 's/^ratio token server \/ direct: mean [0-9.]*, p50 \([0-9.]*\).*/\1/p' <<<"$trip")
    server_us=$(awk '/^token server \(QXK_Transmit\)/ {print $(NF-1)}' <<<"$trip")
    direct_us=$(awk '/^PC\/SC direct/ {print $(NF-1)}' <<<"$trip")
    rate=$("$build/bin/qxkapi_bench_throughput" --processes 1 --seconds 2 | sed -n 's/.*, \([0-9]*\) APDUs\/s.*/\1/p')
    spread=0
    if ((keys > 1)); then
      spread=$("$new/bin/qxkapi_bench_throughput" --processes $((2 * keys)) --keys "$keys" --seconds 2 |
        sed -n 's/.*, \([0-9]*\) APDUs\/s.*/\1/p')
    fi
    stop_serving
    printf '%s %s %s %s %s %s\n' "$side" "$ratio" "$server_us" "$direct_us" "$rate" "$spread" >>"$results"
    printf 'round %d %-3s  ratio (p50) %s  token server p50 %s us  direct p50 %s us  one process %s APDUs/s  %d processes on %d keys %s APDUs/s\n' \
      "$round" "$side" "$ratio" "$server_us" "$direct_us" "$rate" $((2 * keys)) "$keys" "$spread"
  done
done
python3 - "$results" "$keys" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"\nmedians over the rounds, {sys.argv[2]} keys on the stack")
print(f"{'build':6} {'ratio server/direct':>20} {'server p50 us':>14} {'direct p50 us':>14} {'1 process APDUs/s':>18} {'spread APDUs/s':>15}")
for side in ("old", "new"):
    r = [x for x in rows if x[0] == side]
    col = lambda i: statistics.median(float(x[i]) for x in r)
    print(f"{side:6} {col(1):20.3f} {col(2):14.1f} {col(3):14.1f} {col(4):18.0f} {col(5):15.0f}")
PY
