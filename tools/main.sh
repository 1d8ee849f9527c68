#!/usr/bin/env bash
# The main job: installs what is needed (tools/deps.sh), builds the tree
# (tools/build.sh; build folder $QX_BUILD_DIR or build/), then, in a private
# namespace (tools/isolate.sh), brings up pcscd with Debian's vpcd reader
# driver, two virtual keys and the token server, shows each key's reader,
# ATR and answer to GET CHALLENGE through PC/SC, then the token IDs the token
# server gives the keys and a GET CHALLENGE through it, then opens each key
# through the token manager (key 1 of the protected-line model), verifies its
# user PIN and prints the PIN tries left; then makes key 0 factory-new again
# and, through the token manager, creates its application, changes the user
# PIN from its default, generates an SM2 key pair in a container and signs a
# message with QXAsymSign (keycore/tools/qxkc_sign); the openssl command line
# verifies that signature with the key pair's public key; then an outside
# application signs on the same key through the SKF provider with SM2 and
# RSA-2048 (skf/tools/skf_sign_demo.sh) and openssl verifies both; the stack
# stops. It builds only the programs and libraries that it runs, and one main
# job runs at a time in a build folder (lock file main.lock there): a second
# one says so and waits for the first to end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}

usage() {
  cat <<'EOF'
usage: tools/main.sh [--help]
The main job, as root on Debian 12: installs what is needed (tools/deps.sh),
builds the programs and libraries it runs into build/, then in private
namespaces (tools/isolate.sh) brings up pcscd with two virtual keys and the
token server and shows, step by step, each key through PC/SC, through the
token server and through the token manager (user PIN verified, tries left);
then makes the first key factory-new, creates its application, changes the
user PIN, generates an SM2 key pair and signs a message through the token
manager, and signs again with SM2 and RSA-2048 through the SKF provider;
openssl verifies the three signatures. Outputs stay in build/main-sign/.
One main job runs at a time in a build folder: a second one waits for it.
environment: QX_BUILD_DIR (default build/), QX_BUILD_JOBS (build jobs)
EOF
}

case ${1:-} in
  --help) usage; exit 0 ;;
  --demo | "") ;;
  *) usage >&2; exit 2 ;;
esac

# What the job runs: the programs, and the libraries they load at run time.
main_targets=(
  QXTokenServer qx_vkey qx_vkeyctl qx_pcsc_probe qxk_probe qx_pin_check qxkc_sign
  qx_skf_sign qx_prompt_script Promptor vkey_ifd
  qxlog qxkapi keycore keymodel_sm2v1 qxalg qx_aux qxuiapi qxskf qxpkcs11
)

if [[ "${1:-}" == --demo ]]; then
  # Runs inside tools/isolate.sh.
  stack_dir=$build/main-stack
  # The prompt service, as a desktop session has it; no dialog is shown
  # (every PIN is given), so it runs without a display.
  [[ -x "$build/bin/Promptor" ]] || { echo "main.sh: no Promptor in $build/bin (build first)" >&2; exit 1; }
  QT_QPA_PLATFORM=offscreen "$build/bin/Promptor" >/dev/null 2>&1 &
  promptor_pid=$!
  trap 'kill "$promptor_pid" 2>/dev/null || true; "$top/tools/stack.sh" stop --dir "$stack_dir"' EXIT
  "$top/tools/stack.sh" start --dir "$stack_dir" --driver vpcd --keys 2 --models plain,line \
    --bin-dir "$build/bin" --lib-dir "$build/lib" --tokenserver "$build/bin/QXTokenServer_v6"
  echo "== the keys through PC/SC"
  "$build/bin/qx_pcsc_probe" QXTokenServerV5
  echo "== the keys through the token server"
  "$build/bin/qxk_probe"
  echo "== the keys through the token manager: user PIN"
  for i in 0 1; do "$build/bin/qx_vkeyctl" "$stack_dir/key$i.ctl" mkapp 4D01 - 12345678 >/dev/null; done
  "$build/bin/qx_pin_check"
  echo "== a factory-new key through the token manager: application, SM2 key pair, signature"
  source "$stack_dir/stack.env"
  "$build/bin/qx_vkeyctl" "$QX_KEY0_CTL" factory-reset >/dev/null
  sign_dir=$build/main-sign
  rm -rf "$sign_dir" && mkdir -p "$sign_dir"
  # SO PIN, then the holder's new user PIN (a demonstration key's values).
  printf '%s\n%s\n' 12345678 246810 |
    "$build/bin/qxkc_sign" --reader "$QX_KEY0_READER" --out "$sign_dir" \
      --message "QuillVela main job: pay 100.00 CNY to account 6222 0000 1111"
  echo "== OpenSSL verifies the signature (SM2 with SM3, default signer ID)"
  openssl pkeyutl -verify -pubin -inkey "$sign_dir/public.pem" -rawin -in "$sign_dir/message.txt" \
    -sigfile "$sign_dir/signature.der" -digest sm3 -pkeyopt distid:1234567812345678
  echo "== the same key through the SKF provider (dlopen, skf.h only): SM2 and RSA-2048 signatures"
  printf '%s\n' 246810 | bash "$top/skf/tools/skf_sign_demo.sh" "$build" "$sign_dir"
  exit 0
fi

# One main job at a time in this build folder: the lock is held on descriptor
# 9 until this script ends; the programs it starts do not inherit it.
mkdir -p "$build"
lock=$build/main.lock
exec 9>>"$lock"
if ! flock -n 9; then
  echo "main.sh: another main job is running in $build (process $(cat "$lock" 2>/dev/null || true)); waiting until it ends" >&2
  flock 9
  echo "main.sh: the other main job has ended; this one goes on" >&2
fi
echo $$ >"$lock"

"$top/tools/deps.sh" 9>&-
QX_BUILD_TARGETS="${main_targets[*]}" "$top/tools/build.sh" 9>&-
QX_BUILD_DIR=$build "$top/tools/isolate.sh" "$top/tools/main.sh" --demo 9>&-

# The PKCS#11 provider: the slots and tokens of two virtual keys as OpenSC's
# pkcs11-tool lists them, on a stack of its own.
echo "== the keys through the PKCS#11 provider (pkcs11-tool -L -T)"
QX_BUILD_DIR=$build "$top/tools/isolate.sh" "$top/pkcs11/tools/p11_list_demo.sh" "$build" 9>&-

# The PKCS#11 provider's main road: an RSA-2048 key pair generated on a
# virtual key with pkcs11-tool, a message signed through the provider, and
# OpenSSL verifying the signature with the key pair's public key.
echo "== an RSA key pair and a signature through the PKCS#11 provider (pkcs11-tool), verified by OpenSSL"
QX_BUILD_DIR=$build "$top/tools/isolate.sh" "$top/pkcs11/tools/p11_rsa_road.sh" "$build" 9>&-
