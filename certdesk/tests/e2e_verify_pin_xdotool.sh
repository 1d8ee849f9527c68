#!/usr/bin/env bash
# usage: e2e_verify_pin_xdotool.sh BIN_DIR TEST_BIN_DIR SHOT_DIR
# End to end under an X server (run through xvfb-run, on the test stack): the
# real certdesk with its token server and the real Promptor. "Verify
# Password" is clicked, the PIN is typed into Promptor's dialog with
# xdotool, and certdesk shows "Verify UKey Password Successed".
# The stack is $QX_STACK_DIR (fixture qx_stack). Everything started here runs
# in namespaces of its own (network: a token server of its own; PID: all of
# it ends with the script).
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 0
fi
bin=$1 tests=$2 shots=$3
: "${QX_STACK_DIR:?the test stack (QX_STACK_DIR)}"
# shellcheck disable=SC1091
source "$QX_STACK_DIR/stack.env"
readonly pin=246813

if [[ "${CERTDESK_E2E_INNER:-}" != 1 ]]; then
  # Both keys get the application with a changed user PIN; both are left
  # factory-new again whatever happens.
  reset_keys() { for ctl in "$QX_KEY0_CTL" "$QX_KEY1_CTL"; do "$bin/qx_vkeyctl" "$ctl" factory-reset >/dev/null; done; }
  trap reset_keys EXIT
  for ctl in "$QX_KEY0_CTL" "$QX_KEY1_CTL"; do
    "$bin/qx_vkeyctl" "$ctl" factory-reset >/dev/null
    "$bin/qx_vkeyctl" "$ctl" mkapp 4D01 "$pin" 13572468 6 1 >/dev/null
  done
  CERTDESK_E2E_INNER=1 unshare --net --pid --fork --mount-proc bash "$0" "$@"
  exit $?
fi

mkdir -p "$shots"
work=$(mktemp -d)
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
export QX_TOKENSERVER_START_SCRIPT=$bin/qxtokenserver.sh
export QT_XCB_GL_INTEGRATION=none LANG=C LC_ALL=C
log=$work/certdesk.log
fail() {
  echo "e2e: $*"
  echo "---- certdesk log"; grep -v 'CertX509NameEntry\|GetTokenCertificate' "$log" | tail -60
  exit 1
}
# Waits up to $1 seconds for a line matching $2 in the log.
wait_log() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    grep -q -- "$2" "$log" && return 0
    sleep 0.1
  done
  fail "no '$2' in the log"
}

"$bin/certdesk" >"$log" 2>&1 &
wait_log 30 'MainWindow::RefreshCert at device  0'
wait_log 10 'after showNormal state'
main=$(timeout 20 xdotool search --sync --onlyvisible --name 'NKL Bank Certificate Management Tool' | head -n1) ||
  fail "no main window"
sleep 0.5
"$tests/promptor_screenshot" "$shots/e2e_main_window.png"

# "Verify Password": the first button of the key operations, in the window
# of fixed size (600 x 450) that the tool lays out.
xdotool mousemove --window "$main" 93 140 click 1
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name 'Verify UKey password' | head -n1) ||
  fail "no PIN dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 50 "$pin"
sleep 0.3
"$tests/promptor_screenshot" "$shots/e2e_verify_pin_typed.png"
xdotool key Return

wait_log 30 'ReceiveResult: result= 0'
grep -q 'retMessage= "Verify UKey Password Successed"' "$log" || fail "not the success message"
result=$(timeout 20 xdotool search --sync --onlyvisible --name '^Verify UKey Password$' | head -n1) ||
  fail "no result box"
sleep 0.3
"$tests/promptor_screenshot" "$shots/e2e_verify_result.png"
xdotool windowfocus --sync "$result" key Return
echo "Verify Password succeeded"
