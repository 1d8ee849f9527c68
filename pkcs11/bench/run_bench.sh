#!/usr/bin/env bash
# usage: pkcs11/bench/run_bench.sh [BUILD_DIR] [SECONDS_PER_FIGURE] [BASELINE_BUILD_DIR]
#        (default: build/ or $QX_BUILD_DIR; 2 s)
# The PKCS#11 provider's benchmark against a test stack of its own (pcscd, one
# virtual key with the application, the token server) and a prompt service,
# inside private namespaces: SHA-256 and SHA-1 through C_Digest next to OpenSSL
# alone, AES-128-CBC, SM4-CBC and HMAC-SHA256 next to OpenSSL alone and
# Debian's SoftHSM2 (a token of its own under BUILD_DIR/p11-bench-softhsm),
# RSA-2048 signatures per second next to the key's round trips, and SM2
# signatures per second on the key next to OpenSSL's SM2 in software. With
# BASELINE_BUILD_DIR (an earlier build's tree, e.g. ../previous/build) the
# RSA-2048 and SM2 signature figures of that build's provider follow on the
# same key in the same run, measured by this build's p11_bench.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
seconds=${2:-2}
baseline=${3:+$(cd "$3" && pwd)}
bin=$build/bin

bench_isolate "$top/pkcs11/bench/run_bench.sh" "$build" "$seconds" ${baseline:+"$baseline"}

umask 077
prompt_pid=
bench_on_exit() { [[ -z "$prompt_pid" ]] || kill "$prompt_pid" 2>/dev/null; }
bench_stack_start p11-bench --keys 1 --bin-dir "$bin" --lib-dir "$build/lib" --tokenserver "$bin/QXTokenServer_v6"
# The key's application with a benchmark user PIN, changed from its default.
user_pin=603728
"$bin/qx_vkeyctl" "$dir/key0.ctl" mkapp 4D01 "$user_pin" 92837465 6 1 >/dev/null
# Key-pair generation holds a session with the prompt service (no dialog is answered).
export QXUI_SOCKET="QXP11Bench.$$"
"$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --idle 0 >/dev/null 2>&1 &
prompt_pid=$!
sleep 0.3
# SoftHSM2 for the comparison: a private configuration and token folder in
# the build tree, a fresh token each run.
softhsm_module=/usr/lib/softhsm/libsofthsm2.so
[[ -f "$softhsm_module" ]] || { echo "run_bench.sh: $softhsm_module is missing (tools/deps.sh installs softhsm2)" >&2; exit 1; }
softhsm_dir=$build/p11-bench-softhsm
rm -rf "$softhsm_dir"
mkdir -p "$softhsm_dir/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$softhsm_dir/tokens" \
  > "$softhsm_dir/softhsm2.conf"
export SOFTHSM2_CONF=$softhsm_dir/softhsm2.conf
softhsm_pin=482916
softhsm2-util --init-token --free --label p11-bench --pin "$softhsm_pin" --so-pin 82736451 >/dev/null
"$bin/p11_bench" "$build/lib" "$dir/key0.ctl" "$user_pin" "$seconds" "$softhsm_module" "$softhsm_pin"
if [[ -n "$baseline" ]]; then
  echo "the provider of $baseline, on the same key:"
  "$bin/p11_bench" --signatures-only "$baseline/lib" "$dir/key0.ctl" "$user_pin" "$seconds"
fi
