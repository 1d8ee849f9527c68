#!/usr/bin/env bash
# End to end under an X server (run through xvfb-run): the real Promptor, a
# client that asks for the user PIN through libqxuiapi, the PIN typed with
# xdotool.
usage() {
  cat <<'EOF'
usage: e2e_pin_xdotool.sh BIN_DIR LIB_DIR TEST_BIN_DIR SHOT_DIR
Runs under an X server (xvfb-run): starts BIN_DIR/Promptor, waits until it
listens, lets TEST_BIN_DIR/promptor_pin_client ask for the user PIN through
LIB_DIR/libqxuiapi.so, types 123456 with xdotool and checks the bytes that
arrive; the screenshot goes to SHOT_DIR. The client never starts a service of
its own, and the script stops its Promptor before it ends.
EOF
}
[[ "${1:-}" == --help || "${1:-}" == -h ]] && { usage; exit 0; }
(($# == 4)) || { usage >&2; exit 2; }
set -euo pipefail
bin=$1 lib=$2 tests=$3 shots=$4
mkdir -p "$shots"
work=$(mktemp -d)
promptor_pid=
client_pid=
stop() {  # stop PID: ends a process of this script and waits for it
  [[ -n "$1" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$client_pid"
  stop "$promptor_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# The user's socket, as /proc/net/unix lists a listening abstract socket.
socket="@Promptor.$(id -u)"
listening() { grep -q " $socket\$" /proc/net/unix; }
if listening; then
  echo "a prompt service already listens on $socket"; exit 1
fi

# The dialogs need no OpenGL (and the GL driver's unload at exit is not ours).
export QT_XCB_GL_INTEGRATION=none
"$bin/Promptor" &
promptor_pid=$!
for _ in $(seq 200); do
  listening && break
  kill -0 "$promptor_pid" 2>/dev/null || { echo "Promptor ended before it listened"; exit 1; }
  sleep 0.1
done
listening || { echo "Promptor did not listen on $socket"; exit 1; }

# Only this script's Promptor may serve: the client is given nothing to start.
QXUI_PROMPTOR=/nonexistent/Promptor \
  "$tests/promptor_pin_client" "$lib" 0x20000010 >"$work/client.out" 2>&1 &
client_pid=$!

# The verification dialog, by its title.
wid=$(timeout 20 xdotool search --sync --onlyvisible --name "Verify UKey password" | head -n1)
xdotool windowfocus --sync "$wid"
xdotool type --delay 50 123456
sleep 0.3
"$tests/promptor_screenshot" "$shots/e2e_verify_pin_typed.png"
xdotool key Return

if ! timeout 20 bash -c "while kill -0 $client_pid 2>/dev/null; do sleep 0.1; done"; then
  echo "client did not finish"; cat "$work/client.out"; exit 1
fi
wait "$client_pid" || true
client_pid=
cat "$work/client.out"
# u32 6, "123456", u32 0 on the wire; the library hands out the two PINs.
grep -q '^get=0 pin1=313233343536 pin2=$' "$work/client.out"
echo "PIN arrived at the client"

# The one Promptor was this script's: once stopped, nobody listens.
stop "$promptor_pid"
promptor_pid=
if listening; then
  echo "a prompt service still listens on $socket"; exit 1
fi
