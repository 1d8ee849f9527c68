#!/usr/bin/env bash
# End to end under an X server (run through xvfb-run): the real Promptor, a
# client that asks for the user PIN through libqxuiapi, the PIN typed with
# xdotool. Usage: e2e_pin_xdotool.sh BIN_DIR LIB_DIR TEST_BIN_DIR SHOT_DIR
set -euo pipefail
bin=$1 lib=$2 tests=$3 shots=$4
mkdir -p "$shots"
work=$(mktemp -d)
promptor_pid=
cleanup() {
  [[ -n "$promptor_pid" ]] && kill "$promptor_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/Promptor" &
promptor_pid=$!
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
cat "$work/client.out"
# u32 6, "123456", u32 0 on the wire; the library hands out the two PINs.
grep -q '^get=0 pin1=313233343536 pin2=$' "$work/client.out"
echo "PIN arrived at the client"
