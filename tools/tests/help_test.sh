#!/usr/bin/env bash
# Every program of the build's bin/ folder, every shell and Python script
# of the repository and the CI entry point .ci/run answer --help with their
# usage and start nothing: exit
# status 0, a first line "usage: ..." (any case) on standard output, nothing on standard
# error, no process left behind, no Unix socket left bound, no connection to
# pcscd (a stand-in listens under its name and counts them), and no file of
# the repository written (a generator that ignored --help would rewrite its
# output). A client that looked for the token server would start one through
# the start script: it would be left.
#
#   help_test.sh BUILD_DIR    (needs root: private PID, mount and network namespaces)
set -euo pipefail
if [[ "${1:-}" == --help || $# != 1 ]]; then
  usage='usage: tools/tests/help_test.sh BUILD_DIR
Runs every program of BUILD_DIR/bin and every shell and Python script of the
repository with --help in private PID, mount and network namespaces (needs
root), and checks for each: exit status 0, its usage on standard output,
nothing on standard error, nothing started (no process left, no socket bound,
pcscd not reached) and no file of the repository written.'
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
  touch "$work/mark"
  sleep 0.01   # a file written now is newer than the mark
  timeout 60 "$@" --help >"$work/out" 2>"$work/err" </dev/null || status=$?
  local problems=()
  ((status == 0)) || problems+=("exit status $status")
  head -n1 "$work/out" | grep -qi '^usage: ' || problems+=("no usage on standard output")
  [[ ! -s "$work/err" ]] || problems+=("standard error: $(head -c 300 "$work/err")")
  others
  local written
  written=$(find "$top" \( -name 'build*' -o -name .git \) -prune -o -type f -newer "$work/mark" -print -quit)
  [[ -z "$written" ]] || problems+=("wrote ${written#"$top"/}")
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

for program in "$build"/bin/*; do
  [[ -f $program && -x $program ]] || continue
  case $program in
    *.sh) check "bin/${program##*/}" sh "$program" ;;
    *) check "bin/${program##*/}" "$program" ;;
  esac
done
while IFS= read -r -d '' script; do
  case $script in
    *.py) check "${script#"$top"/}" python3 "$script" ;;
    */qxtokenserver.sh | */check_exports.sh) check "${script#"$top"/}" sh "$script" ;;
    *) check "${script#"$top"/}" bash "$script" ;;
  esac
done < <(find "$top" \( -name 'build*' -o -name .git \) -prune -o -type f \( -name '*.sh' -o -name '*.py' \) -print0 | sort -z)
# The CI entry point has no extension.
check ".ci/run" bash "$top/.ci/run"
exit $failed
