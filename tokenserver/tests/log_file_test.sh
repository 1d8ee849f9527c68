#!/usr/bin/env bash
# The daemon's "-l" log in a private /tmp: a symbolic link or a hard link
# planted at /tmp/QXTokenServer.log is never written through, and a log file
# of its own is created with mode 0600.
# Usage: log_file_test.sh <daemon binary>   (needs root: private mount namespace)
set -euo pipefail
if [[ "${1:-}" == --help || $# != 1 ]]; then
  usage='usage: log_file_test.sh DAEMON
Checks in a private /tmp (needs root) that the token server DAEMON started with
-l never writes its log through a symbolic or hard link planted at
/tmp/QXTokenServer.log and creates a log file of its own with mode 0600.'
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
daemon=$(readlink -f "$1")
if [[ "${QX_LOGTEST_INNER:-}" != 1 ]]; then
  exec unshare --mount --propagation private env QX_LOGTEST_INNER=1 bash "$0" "$daemon"
fi
exec 3<"$daemon"           # still readable once /tmp is covered
mount -t tmpfs -o mode=1777 qx-logtest /tmp
work=$(mktemp -d)
cat <&3 > "$work/QXTS_logfile_$$"; exec 3<&-
chmod 755 "$work/QXTS_logfile_$$"

run_daemon() {   # starts the daemon with -l, waits for its socket, stops it
  "$work/QXTS_logfile_$$" -l >/dev/null 2>&1 &
  local pid=$! i
  for ((i = 0; i < 250; i++)); do
    # Listening, not only bound: the daemon binds its name first.
    awk -v name="@QXTS_logfile_$$.socket" '$4 == "00010000" && $8 == name { f = 1 } END { exit !f }' \
      /proc/net/unix && break
    sleep 0.02
  done
  kill -TERM "$pid"; wait "$pid" || true
}
fail() { echo "FAIL: $*"; exit 1; }

log=/tmp/QXTokenServer.log
printf 'keep\n' > /tmp/target

ln -s /tmp/target "$log"
run_daemon
[[ "$(cat /tmp/target)" == keep ]] || fail "written through a symbolic link"
rm -f "$log"

ln /tmp/target "$log"
run_daemon
[[ "$(cat /tmp/target)" == keep ]] || fail "written through a hard link"
rm -f "$log"

run_daemon
[[ -f "$log" && ! -L "$log" ]] || fail "no log file of its own"
[[ "$(stat -c %a "$log")" == 600 ]] || fail "mode $(stat -c %a "$log")"
grep -q '准备连接到pcscd' "$log" || fail "no lines in the log"
echo "ok"
