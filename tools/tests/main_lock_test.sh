#!/usr/bin/env bash
# Two main jobs in one build folder: while one holds the folder's lock
# (main.lock), a second tools/main.sh says that one is running, names its
# process, and waits without doing any work (nothing is installed, configured
# or built in the folder).
#
#   main_lock_test.sh
set -euo pipefail
if [[ $# != 0 ]]; then
  usage='usage: tools/tests/main_lock_test.sh
Holds the lock of a scratch build folder as a running main job does and checks
that a second tools/main.sh on that folder says a main job is running and waits
without touching the folder.'
  if [[ "$1" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
top=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
work=$(mktemp -d)
build=$work/build
mkdir "$build"
second=""
cleanup() {
  if [[ -n "$second" ]]; then kill -TERM -- "-$second" 2>/dev/null || true; wait "$second" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The first job: this shell holds the lock and has written its process ID.
exec 8>>"$build/main.lock"
flock 8
echo $$ >"$build/main.lock"

# The second job, in a process group of its own so that it can be stopped whole.
QX_BUILD_DIR=$build setsid bash "$top/tools/main.sh" >"$work/out" 2>"$work/err" 8>&- &
second=$!
said=0
for ((i = 0; i < 1500; i++)); do
  grep -q "another main job is running in $build (process $$); waiting until it ends" "$work/err" && { said=1; break; }
  kill -0 "$second" 2>/dev/null || break
  sleep 0.02
done
((said)) || fail "the second job did not say that one runs: $(cat "$work/err" "$work/out")"
kill -0 "$second" 2>/dev/null || fail "the second job did not wait"
left=$(find "$build" -mindepth 1 ! -name main.lock)
[[ -z "$left" ]] || fail "the second job worked in the folder while waiting: $left"
echo "ok: the second main job says that one runs and waits"
