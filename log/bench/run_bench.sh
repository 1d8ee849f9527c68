#!/usr/bin/env bash
# usage: log/bench/run_bench.sh [BUILD_DIR] [qxlog_bench options...]
#        (default BUILD_DIR: build/ or $QX_BUILD_DIR; see qxlog_bench --help)
# Runs the log library's benchmark (qxlog_bench: microseconds and system
# calls per log line) with a private /tmp: a fresh folder of the build tree
# is mounted over /tmp in a mount namespace of its own, so the log folder
# lies on a disk as usual while the machine's own log files are left alone.
# Needs root (or the right to make a mount namespace).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
shift || true

if [[ "${QX_LOG_BENCH_PRIVATE_TMP:-}" != 1 ]]; then
  scratch=$(mktemp -d "$build/log-bench.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  chmod 1777 "$scratch"
  unshare --mount --propagation private \
    env QX_LOG_BENCH_PRIVATE_TMP=1 bash -c 'mount --bind "$1" /tmp && shift && exec "$@"' \
    run_bench "$scratch" "${BASH_SOURCE[0]}" "$build" "$@"
  exit
fi
exec "$build/bin/qxlog_bench" "$@"
