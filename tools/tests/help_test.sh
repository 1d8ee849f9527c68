#!/usr/bin/env bash
# Every program and script of the token server, the tools, the virtual key,
# the device access and token manager tools and the scripted prompt service
# answers --help with its usage and starts nothing: exit status 0, a first
# line "usage: ..." on standard output, nothing on standard error, no process
# left behind, no Unix socket left bound, and no connection to pcscd (a
# stand-in listens under its name and counts them). A client that looked for
# the token server would start one through the start script: it would be left.
#
#   help_test.sh BUILD_DIR    (needs root: private PID, mount and network namespaces)
set -euo pipefail
if [[ "${1:-}" == --help || $# != 1 ]]; then
  usage='usage: tools/tests/help_test.sh BUILD_DIR
Runs every program and script of tokenserver/, tools/, vkey/programs, kapi/tools,
keycore/tools, keymodel/tools and the scripted prompt service with --help in
private PID, mount and network namespaces (needs root), and checks for each:
exit status 0, its usage on standard output, nothing on standard error, and
nothing started (no process left, no socket bound, pcscd not reached).'
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)

if [[ "${QX_HELPTEST_INNER:-}" != 1 ]]; then
  # This shell becomes process 1 of a PID namespace of its own: whatever a
  # command leaves running is still there after the command returns.
  exec unshare --pid --fork --mount-proc --mount --net --propagation private \
    env QX_HELPTEST_INNER=1 bash "$0" "$build"
fi

mkdir -p /run/pcscd
mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
work=$(mktemp -d)
trap 'kill "$listener" 2>/dev/null || true; rm -rf "$work"' EXIT

# A stand-in for pcscd's socket: every connection made to it is written to
# the log.
cat >"$work/listen.py" <<'EOF'
import selectors, socket, sys
log = open(sys.argv[1], "a", buffering=1)
sel = selectors.DefaultSelector()
for name in sys.argv[2:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + name[1:] if name.startswith("@") else name)
    s.listen(16)
    sel.register(s, selectors.EVENT_READ, name)
while True:
    for key, _ in sel.select():
        conn, _ = key.fileobj.accept()
        log.write(key.data + "\n")
        conn.close()
EOF
: >"$work/connections"
python3 "$work/listen.py" "$work/connections" /run/pcscd/pcscd.comm &
listener=$!
for ((i = 0; i < 500; i++)); do
  (($(awk '$4 == "00010000"' /proc/net/unix | wc -l) == 1)) && break
  sleep 0.02
done
sockets_before=$(wc -l </proc/net/unix)
# A token server that a client started through the start script stays (no
# other one holds its name here).
export QX_TOKENSERVER_START_SCRIPT=$build/bin/qxtokenserver.sh

# Processes of this namespace other than this shell and the stand-in, into
# $left (builtins only: nothing is started while looking).
others() {
  local d pid stat name
  left=""
  for d in /proc/[0-9]*; do
    pid=${d#/proc/}
    [[ $pid == "$$" || $pid == "$listener" ]] && continue
    read -r stat <"$d/stat" 2>/dev/null || continue
    name=${stat#*(}
    name=${name%)*}
    stat=${stat##*) }
    [[ ${stat%% *} == Z ]] || left+="$pid($name) "
  done
}

failed=0
check() {
  local what=$1 status=0
  shift
  timeout 60 "$@" --help >"$work/out" 2>"$work/err" </dev/null || status=$?
  local problems=()
  ((status == 0)) || problems+=("exit status $status")
  head -n1 "$work/out" | grep -q '^usage: ' || problems+=("no usage on standard output")
  [[ ! -s "$work/err" ]] || problems+=("standard error: $(head -c 300 "$work/err")")
  others
  [[ -z "$left" ]] || problems+=("left running: $left")
  (($(wc -l </proc/net/unix) == sockets_before)) || problems+=("a socket is left bound")
  [[ ! -s "$work/connections" ]] || problems+=("reached: $(tr '\n' ' ' <"$work/connections")")
  if ((${#problems[@]})); then
    printf 'FAIL: %s --help: %s\n' "$what" "$(IFS=';'; echo "${problems[*]}")"
    failed=1
    for pid in $left; do kill -KILL "${pid%%(*}" 2>/dev/null || true; done
    : >"$work/connections"
    sockets_before=$(wc -l </proc/net/unix)
  else
    echo "ok: $what --help"
  fi
}

for program in QXTokenServer_v6 qx_vkey qx_vkeyctl qx_pcsc_probe qxk_probe qxkc_sign qx_pin_check \
               qx_prompt_script; do
  check "bin/$program" "$build/bin/$program"
done
check "bin/qxtokenserver.sh" "$build/bin/qxtokenserver.sh"
check "tokenserver/qxtokenserver.sh" sh "$top/tokenserver/qxtokenserver.sh"
for script in "$top"/tools/*.sh "$top"/tools/tests/*.sh "$top"/tokenserver/tests/*.sh; do
  check "${script#"$top"/}" bash "$script"
done
exit $failed
