#!/usr/bin/env bash
# Sixteen keys at rest on a stack of their own (a private pcscd in private
# namespaces): the token server's device-event loop waits instead of
# spinning, and a key pulled out among the sixteen readers, and put back, is
# still noticed. Then pcscd goes away: the token server says once, not at
# every attempt, that no reader service answers, and a client that lists no
# key says why in the day log. No timed assertion: the loop is judged by how often it
# listed the readers (each listing logs "listReaders: push" per reader) and
# by the CPU time it took, each against a bound far above what waiting
# costs and far below what the busy loop did.
#   sixteen_readers_test.sh BIN_DIR
set -euo pipefail
if [[ "${1:-}" == --help || $# != 1 ]]; then
  usage='usage: tokenserver/tests/sixteen_readers_test.sh BIN_DIR
Starts sixteen virtual keys, pcscd and the token server of BIN_DIR in private
namespaces of their own (needs root), and checks that the token server waits
at rest (few reader listings, little CPU), notices a key pulled out and put
back among the sixteen readers, and logs one line when pcscd goes away, and
that a client then says in the day log why it lists no key.'
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=$(cd "$1" && pwd)

if [[ "${QX_SIXTEEN_PRIVATE:-}" != 1 ]]; then
  exec env -u QX_ISOLATED QX_SIXTEEN_PRIVATE=1 "$top/tools/isolate.sh" bash "$0" "$bin"
fi

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$dir/tokenserver.log" ]] && grep -v 'listReaders: push' "$dir/tokenserver.log" | tail -20 >&2
  exit 1
}
dir=$(mktemp -d /tmp/qx-sixteen.XXXXXX)
trap '"$top/tools/stack.sh" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$top/tools/stack.sh" start --dir "$dir" --keys 16 --bin-dir "$bin" \
  --tokenserver "$bin/QXTokenServer_v6" -d >/dev/null
# shellcheck disable=SC1091
source "$dir/stack.env"
log=$dir/tokenserver.log
export QX_TOKENSERVER_START_SCRIPT=/bin/false  # only the stack's token server

# Polls COMMAND until it succeeds (at most about 30 s).
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
probe() { "$bin/qxk_probe" 2>/dev/null || true; }
keys_served() { probe | grep -c '^token 0x' || true; }
serves() { [[ $(keys_served) == "$1" ]]; }
connected() { [[ $(grep -c '设备已连接' "$log") -ge $1 ]]; }

wait_for connected 16 || fail "the token server did not connect the 16 keys"
wait_for serves 16 || fail "the token server does not serve 16 keys"

# At rest: a few seconds without a client.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$QX_TOKENSERVER_PID/stat"; }
listings() { grep -c 'listReaders: push' "$log" || true; }
ticks_per_second=$(getconf CLK_TCK)
seconds=4
cpu0=$(cpu_ticks) lines0=$(listings)
sleep "$seconds"  # the window measured, not a wait for a condition
cpu1=$(cpu_ticks) lines1=$(listings)
readers_listed=$(((lines1 - lines0) / 16))
cpu_ms=$(((cpu1 - cpu0) * 1000 / ticks_per_second))
echo "at rest over ${seconds} s: readers listed ${readers_listed} times, ${cpu_ms} ms CPU"
# Waiting lists them once per 5 s; the busy loop did so thousands of times a second.
((readers_listed <= 4)) || fail "the readers were listed $readers_listed times in $seconds s: a busy loop"
# Waiting takes next to nothing; the busy loop took 16-19 % of a core.
((cpu_ms * 10 <= seconds * 1000)) || fail "$cpu_ms ms of CPU in $seconds s at rest"
grep -q 'SCardGetStatusChange failed' "$log" && fail "the wait failed at rest"

# A key pulled out among the sixteen (one in each group of the wait), then put back.
for key in 15 3; do
  reader_var=QX_KEY${key}_READER
  reader=${!reader_var}
  "$top/tools/stack.sh" remove-key --dir "$dir" "$key" >/dev/null
  wait_for serves 15 || fail "key $key pulled out: still $(keys_served) keys served"
  probe | grep -F "$reader" >/dev/null && fail "key $key pulled out: its reader is still served"
  "$top/tools/stack.sh" insert-key --dir "$dir" "$key" >/dev/null
  wait_for serves 16 || fail "key $key put back: $(keys_served) keys served"
  probe | grep -F "$reader" >/dev/null || fail "key $key put back: its reader is not served"
done

# pcscd goes away: one line for the outage, however many attempts follow.
outage_lines() { grep -c '没有读卡器服务应答' "$log" || true; }
kill -TERM "$QX_PCSCD_PID"
wait_for serves 0 || fail "keys still served without pcscd"
wait_for eval '(( $(outage_lines) >= 1 ))' || fail "no log line says that no reader service answers"
sleep 3  # the window measured: three more attempts, one a second
lines=$(outage_lines)
((lines == 1)) || fail "$lines log lines for one outage"
echo "pcscd away: one log line for the outage"

# A client that finds no key is told why: one line of its own process in the
# shared day log.
day_log() { echo "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB/$(date +%F).txt"; }
log0=$(day_log)
size0=$(stat -c %s "$log0" 2>/dev/null || echo 0)
"$bin/qxk_probe" >/dev/null 2>&1 &
probe_pid=$!
wait "$probe_pid" && fail "qxk_probe found keys without pcscd"
log1=$(day_log)
added() {
  tail -c +$((size0 + 1)) "$log0" 2>/dev/null || true
  if [[ $log1 != "$log0" ]]; then cat "$log1" 2>/dev/null || true; fi
}
said=$(added | grep -F -- "-[$(printf %08d "$probe_pid"):" |
  grep -c -F 'no reader service (PC/SC, pcscd) answers the token server' || true)
((said == 1)) || fail "the client's day log says $said times that no reader service answers"
echo "pcscd away: the client's day log says why no key is listed"
echo "PASS"
