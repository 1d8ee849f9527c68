#!/usr/bin/env bash
# usage: run_example.sh BIN_DIR LIB_DIR    (QX_STACK_DIR names the running stack:
#                                         the CTest fixture qx_stack sets it)
# Runs the first steps of pkcs11/README.md on the test stack, as a user of
# the PKCS#11 provider would, with Debian's clients: key 0 of the stack gets
# the application as a bank's key has it (the default user PIN), then
#   - pkcs11-tool -L without a token server fails and says what is missing;
#   - with the token server running, pkcs11-tool -L lists the key;
#   - pkcs11-tool --change-pin replaces the default user PIN;
#   - pkcs11-tool --keypairgen makes an RSA-2048 key pair on the key;
#   - pkcs11-tool --sign signs a message, and OpenSSL verifies the signature
#     with the public key read back from the key;
#   - OpenSSL's pkcs11 engine (libengine-pkcs11-openssl) signs with the same
#     private key, with the PIN in the key's URI and then without it (the
#     PIN dialog answers), and plain OpenSSL verifies both signatures.
# The token server and the prompt service run in a network namespace of
# their own, so that their abstract sockets meet no other run's; a process
# of that namespace still running when the run ends is one it started and
# failed to end: it is ended and the run fails. In a
# sanitizer build QX_P11_CLIENT_PRELOAD names the runtimes that the clients
# must preload to load the provider.
set -euo pipefail
if [[ "${1:-}" == --help || $# -ne 2 ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  [[ "${1:-}" == --help ]] && exit 0 || exit 2
fi
if [[ "${QX_EXAMPLE_NETNS:-}" != 1 ]]; then
  exec unshare --net env QX_EXAMPLE_NETNS=1 bash "$0" "$@"
fi
bin=$(cd "$1" && pwd)
lib=$(cd "$2" && pwd)
: "${QX_STACK_DIR:?the stack is not running (QX_STACK_DIR)}"
source "$QX_STACK_DIR/stack.env"
module=$lib/libqxpkcs_nklb_51.so

# The application's PINs: the default user PIN of QuillVela.ini (as the
# stack's --app leaves it), the user PIN it is changed to, and the
# administrator PIN.
default_pin=572613
user_pin=135790
so_pin=12345678

work=$(mktemp -d)
pids=()
# The processes of this run's network namespace other than this shell.
namespace_processes() {
  local entry p
  for entry in /proc/[0-9]*; do
    p=${entry#/proc/}
    [[ $p == "$$" || $p == "$BASHPID" ]] && continue
    [[ $entry/ns/net -ef /proc/$$/ns/net ]] && echo "$p"
  done
  return 0
}
cleanup() {
  local status=$? left p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  left=$(namespace_processes)
  if [[ -n $left ]]; then
    echo "run_example.sh: processes outlived the run:" >&2
    for p in $left; do echo "  $p: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null)" >&2; done
    for p in $left; do kill "$p" 2>/dev/null || true; done
    status=1
  fi
  "$bin/qx_vkeyctl" "$QX_KEY0_CTL" factory-reset >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "run_example.sh: $*" >&2; exit 1; }

# A client process; the client's own leaks are not the provider's.
client() {
  if [[ -n "${QX_P11_CLIENT_PRELOAD:-}" ]]; then
    LD_PRELOAD=$QX_P11_CLIENT_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 "$@"
  else
    "$@"
  fi
}
# pkcs11-tool on the key's slot.
tool() {
  client pkcs11-tool --module "$module" --slot 1 "$@" 2>&1
}
# Waits until an abstract socket listens in this namespace.
wait_socket() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q -- " @$1\$" /proc/net/unix && return 0
    sleep 0.05
  done
  fail "nothing listens on @$1"
}

# Key 0 as the stack's --app leaves it: the application with the default user PIN.
"$bin/qx_vkeyctl" "$QX_KEY0_CTL" factory-reset >/dev/null
"$bin/qx_vkeyctl" "$QX_KEY0_CTL" mkapp 4D01 - "$so_pin" >/dev/null

echo "== pkcs11-tool -L without a token server"
if QX_TOKENSERVER_START_SCRIPT=$work/no-such-start-script client pkcs11-tool --module "$module" -L \
  >"$work/no-server.out" 2>"$work/no-server.err"; then
  fail "pkcs11-tool -L succeeded without a token server"
fi
cat "$work/no-server.err"
for said in "cannot reach the token server (@QXTokenServer_v6.socket)" \
  "could not start it with $work/no-such-start-script" "systemctl start qxtokenserver.service" \
  "QX_TOKENSERVER_START_SCRIPT" "see kapi/README.md"; do
  grep -qF "$said" "$work/no-server.err" || fail "standard error does not say: $said"
done

# The token server (a desktop gets it from its system service, or libqxkapi
# starts it through its start script when none runs).
"$bin/QXTokenServer_v6" &
pids+=($!)
wait_socket QXTokenServer_v6.socket
# The prompt service: key-pair generation holds a session with it; the
# scripted one answers, in the user's place, a PIN dialog that a client
# without a PIN of its own opens.
umask 077
printf 'pin %s\npin %s\npin %s\n' "$user_pin" "$user_pin" "$user_pin" >"$work/script"
export QXUI_SOCKET="QXP11Example.$$"
# Started as the command itself (not through a shell function, whose
# background copy of the shell would be $!), so that the clean-up ends it.
"$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --script-file "$work/script" --idle 0 >/dev/null 2>&1 &
pids+=($!)
wait_socket "$QXUI_SOCKET"

echo "== pkcs11-tool -L"
client pkcs11-tool --module "$module" -L | tee "$work/list"
grep -q "token label *: QuillVela Ultimate" "$work/list" || fail "pkcs11-tool -L lists no key"

echo "== pkcs11-tool --change-pin"
tool --login --pin "$default_pin" --change-pin --new-pin "$user_pin" || fail "changing the default PIN"

echo "== pkcs11-tool --keypairgen --key-type rsa:2048"
tool --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 01 --label example || fail "key-pair generation"

echo "== pkcs11-tool --sign -m SHA256-RSA-PKCS"
cd "$work"
echo "pay 100.00 CNY to account 6222 0000 1111" >message.txt
tool --login --pin "$user_pin" --sign -m SHA256-RSA-PKCS --id 01 -i message.txt -o message.sig || fail "signing"
tool --read-object --type pubkey --id 01 -o public.der || fail "reading the public key"
openssl pkey -pubin -inform DER -in public.der -out public.pem

echo "== openssl dgst -sha256 -verify"
openssl dgst -sha256 -verify public.pem -signature message.sig message.txt || fail "OpenSSL does not verify"

echo "== openssl pkeyutl -engine pkcs11 -sign"
openssl dgst -sha256 -binary -out message.sha256 message.txt
PKCS11_MODULE_PATH=$module client openssl pkeyutl -engine pkcs11 -keyform engine -sign \
  -inkey "pkcs11:token=QuillVela%20Ultimate;id=%01;type=private;pin-value=$user_pin" \
  -pkeyopt digest:sha256 -in message.sha256 -out engine.sig || fail "signing through the engine"
openssl dgst -sha256 -verify public.pem -signature engine.sig message.txt ||
  fail "OpenSSL does not verify the engine's signature"

echo "== openssl pkeyutl -engine pkcs11 -sign, the PIN from the prompt service"
PKCS11_MODULE_PATH=$module client openssl pkeyutl -engine pkcs11 -keyform engine -sign \
  -inkey "pkcs11:token=QuillVela%20Ultimate;id=%01;type=private" \
  -pkeyopt digest:sha256 -in message.sha256 -out engine-dialog.sig </dev/null ||
  fail "signing through the engine without a PIN of its own"
openssl dgst -sha256 -verify public.pem -signature engine-dialog.sig message.txt ||
  fail "OpenSSL does not verify the engine's second signature"
echo "the example ran"
