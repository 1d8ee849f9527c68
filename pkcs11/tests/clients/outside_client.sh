#!/usr/bin/env bash
# Runs an outside PKCS#11 client from Debian against the provider, as a user
# would, on a stack of its own (pcscd, two virtual keys with the application,
# the token server) in namespaces of its own:
#
#   outside_client.sh TOP BIN_DIR LIB_DIR CLIENT
#
# CLIENT: pkcs11-tool  (OpenSC: -L -T -I, --login --pin ... -O, --change-pin)
#         pykcs11      (python3-pykcs11 with /usr/bin/python3: slots, tokens, login)
#         p11-kit      (p11-kit list-modules with a module file in a private config folder:
#                       p11-kit's module folder, mounted privately for the run)
# Prints PASS and exits 0 when the client saw what it should. In a sanitizer
# build QX_P11_CLIENT_PRELOAD names the sanitizer runtimes that the client
# process needs to load the provider.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h || $# -ne 4 ]]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  [[ "${1:-}" == --help || "${1:-}" == -h ]] && exit 0 || exit 2
fi
top=$(cd "$1" && pwd) bin=$(cd "$2" && pwd) lib=$(cd "$3" && pwd) client=$4
if [[ "${QX_P11_CLIENT_INSIDE:-}" != 1 ]]; then
  QX_ISOLATED=0 QX_P11_CLIENT_INSIDE=1 exec "$top/tools/isolate.sh" "$0" "$@"
fi
module=$lib/libqxpkcs_nklb_51.so
work=$(mktemp -d)
trap '"$top/tools/stack.sh" stop --dir "$work/stack" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The client's own leaks are not the provider's.
client() {
  if [[ -n "${QX_P11_CLIENT_PRELOAD:-}" ]]; then
    LD_PRELOAD=$QX_P11_CLIENT_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 "$@"
  else
    "$@"
  fi
}

# The keys' PINs (test values) and the settings the provider reads.
user_pin=273645 new_pin=364758 so_pin=81726354
cat >"$work/QuillVela.ini" <<INI
[PIN]
MinLength=6
MaxLength=8
[PKCS11]
NoProtectedAuthPath=1
INI
export QX_AUX_INI=$work/QuillVela.ini

"$top/tools/stack.sh" start --dir "$work/stack" --keys 2 --bin-dir "$bin" --lib-dir "$lib" \
  --tokenserver "$bin/QXTokenServer_v6" >/dev/null
for i in 0 1; do
  "$bin/qx_vkeyctl" "$work/stack/key$i.ctl" mkapp 4D01 "$user_pin" "$so_pin" 6 1 >/dev/null
done

case $client in
  pkcs11-tool)
    out=$(client pkcs11-tool --module "$module" -L -T -I)
    echo "$out"
    grep -q "Cryptoki version 2.20" <<<"$out" || fail "module information"
    grep -q "Manufacturer *Quillonix" <<<"$out" || fail "manufacturer"
    [[ $(grep -c "Quillonix IC CARD Reader/Writer" <<<"$out") -ge 2 ]] || fail "two slots with keys"
    grep -q "token label *: QuillVela Ultimate(2)" <<<"$out" || fail "the second key's label"
    out=$(client pkcs11-tool --module "$module" --slot 1 --login --pin "$user_pin" -O 2>&1) || fail "login and object list: $out"
    echo "$out"
    if client pkcs11-tool --module "$module" --slot 1 --login --pin 000000 -O >/dev/null 2>&1; then fail "a wrong PIN logged in"; fi
    client pkcs11-tool --module "$module" --slot 1 --login --pin "$user_pin" --change-pin --new-pin "$new_pin" ||
      fail "change PIN"
    client pkcs11-tool --module "$module" --slot 1 --login --pin "$new_pin" -O >/dev/null || fail "login with the new PIN"
    if client pkcs11-tool --module "$module" --slot 1 --login --pin "$user_pin" -O >/dev/null 2>&1; then
      fail "the old PIN still logs in"
    fi
    ;;
  pykcs11)
    client /usr/bin/python3 "$(dirname "$0")/pykcs11_client.py" "$module" "$user_pin" || fail "python3-pykcs11"
    ;;
  p11-kit)
    # p11-kit reads no user configuration as root: the module file goes into
    # a private copy of its module folder, mounted in this run's own mount
    # namespace only.
    modules=/usr/share/p11-kit/modules
    mount -t tmpfs -o mode=0755 tmpfs "$modules" || fail "cannot mount a private $modules"
    printf 'module: %s\n' "$module" >"$modules/quillvela.module"
    out=$(client p11-kit list-modules)
    echo "$out"
    grep -q "^quillvela: $module" <<<"$out" || fail "the module file was not read"
    grep -q "library-manufacturer: Quillonix" <<<"$out" || fail "the module's information"
    grep -q "token: QuillVela Ultimate(2)" <<<"$out" || fail "the tokens"
    ;;
  *) fail "unknown client $client" ;;
esac
echo PASS
