#!/usr/bin/env bash
# The main job: installs what is needed (tools/deps.sh), builds what it runs
# (the target qx_main_job; build folder $QX_BUILD_DIR or build/), then shows
# the system at work in private namespaces (tools/isolate.sh), in six
# sections ("==" lines):
#   1. pcscd with Debian's vpcd reader driver, two virtual keys and the token
#      server: each key's reader, ATR and answer to GET CHALLENGE through
#      PC/SC, then its token ID and a GET CHALLENGE through the token server;
#   2. each key opened through the token manager (key 1 over the protected
#      line), its user PIN verified and the tries left printed;
#   3. key 0 made factory-new and, through the token manager, its application
#      created, the user PIN changed from its default, an SM2 key pair
#      generated in a container and a message signed (keycore/tools/qxkc_sign);
#      the openssl command line verifies the signature;
#   4. an outside application signing on the same key through the SKF
#      provider with SM2 and RSA-2048 (skf/tools/skf_sign_demo.sh), both
#      verified by openssl;
#   5. the slots and tokens of two keys as OpenSC's pkcs11-tool lists them
#      through the PKCS#11 provider (pkcs11/tools/p11_list_demo.sh);
#   6. an RSA-2048 key pair generated with pkcs11-tool through the PKCS#11
#      provider, a message signed and OpenSSL verifying it
#      (pkcs11/tools/p11_rsa_road.sh).
# Outputs stay in build/main-sign/ and build/p11-road/. One main job runs at a
# time in a build folder (lock file main.lock there): a second one says so and
# waits for the first to end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}

usage() {
  cat <<'EOF'
usage: tools/main.sh [--help]
The main job, as root on Debian 12: installs what is needed (tools/deps.sh),
builds what it runs into build/ (seconds when nothing changed), then in private
namespaces (tools/isolate.sh) shows six sections:
  1. two virtual keys through PC/SC and through the token server;
  2. each key through the token manager (user PIN verified, tries left);
  3. the first key made factory-new: application, user PIN changed, SM2 key
     pair and signature through the token manager, verified by openssl;
  4. SM2 and RSA-2048 signatures through the SKF provider, verified by openssl;
  5. the keys' slots and tokens through the PKCS#11 provider (pkcs11-tool -L -T);
  6. an RSA-2048 key pair and signature through the PKCS#11 provider
     (pkcs11-tool), verified by OpenSSL.
Outputs stay in build/main-sign/ and build/p11-road/. One main job runs at a
time in a build folder: a second one waits for it.
environment: QX_BUILD_DIR (default build/), QX_BUILD_JOBS (build jobs)
EOF
}

case ${1:-} in
  --help) usage; exit 0 ;;
  --demo | "") ;;
  *) usage >&2; exit 2 ;;
esac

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
# One target holds what the job runs (qx_main_job in CMakeLists.txt).
QX_BUILD_TARGETS=qx_main_job "$top/tools/build.sh" 9>&-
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
