#!/usr/bin/env bash
# usage: outside_client.sh TOP BIN_DIR LIB_DIR CLIENT
# Runs an outside PKCS#11 client from Debian against the provider, as a user
# would, on a stack of its own (pcscd, two virtual keys with the application,
# the token server) in namespaces of its own:
#
# CLIENT: pkcs11-tool  (OpenSC: -L -T -I, --login --pin ... -O, --change-pin, -M (ECDSA and SM2 too),
#                       an EC key pair refused, two --keypairgen one after the other (both stay and
#                       sign with their own keys), --keypairgen, --sign verified by openssl,
#                       --write-object of a certificate and a private key, --read-object, --delete-object, AES-CBC-PAD with
#                       a secret key written to the key against openssl, --test)
#         pykcs11      (python3-pykcs11 with /usr/bin/python3: slots, tokens, login, a key
#                       pair and a signature that python3-cryptography verifies; the published
#                       SM2 example signature verified, an SM2 encryption)
#         p11-kit      (p11-kit list-modules with a module file in a private config folder:
#                       p11-kit's module folder, mounted privately for the run)
#         nss          (modutil -add into a private NSS database, certutil -L -h all)
#         gnutls       (p11tool --list-all, --export of the key's certificate)
#         openssh      (ssh-keygen -D lists the key's RSA public key; ssh -I logs in with
#                       it to an sshd of the run on the loopback of its own namespace)
#         pubkey       (pkcs11-tool --write-object --type pubkey of RSA-1024 and RSA-2048 public
#                       keys made by openssl, read back by a fresh process and compared with
#                       openssl's DER; a generated pair's own public key written again, after
#                       which its private key still signs for that public key)
# Prints PASS and exits 0 when the client saw what it should. In a sanitizer
# build QX_P11_CLIENT_PRELOAD names the sanitizer runtimes that the client
# process needs to load the provider.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h || $# -ne 4 ]]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  [[ "${1:-}" == --help || "${1:-}" == -h ]] && exit 0 || exit 2
fi
top=$(cd "$1" && pwd) bin=$(cd "$2" && pwd) lib=$(cd "$3" && pwd) client=$4
if [[ "${QX_P11_CLIENT_INSIDE:-}" != 1 ]]; then
  QX_ISOLATED=0 QX_P11_CLIENT_INSIDE=1 exec "$top/tools/isolate.sh" "$0" "$@"
fi
module=$lib/libqxpkcs_nklb_51.so
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$top/tools/stack.sh" stop --dir "$work/stack" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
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
# Certificates written into a container are registered with the user's store: the run's own.
export XDG_DATA_HOME=$work/user-data

"$top/tools/stack.sh" start --dir "$work/stack" --keys 2 --bin-dir "$bin" --lib-dir "$lib" \
  --tokenserver "$bin/QXTokenServer_v6" >/dev/null
for i in 0 1; do
  "$bin/qx_vkeyctl" "$work/stack/key$i.ctl" mkapp 4D01 "$user_pin" "$so_pin" 6 1 >/dev/null
done
# The prompt service of a desktop session: key-pair generation holds a
# session with it (no dialog is answered: every PIN is given).
export QXUI_SOCKET=QXP11Client.$$
# Started as the command itself (not through a shell function, whose
# background copy of the shell would be $!), so that the clean-up ends it.
"$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --idle 0 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q " @$QXUI_SOCKET\$" /proc/net/unix && break; sleep 0.05; done

# pkcs11-tool on slot 1, without its warning about an attribute the provider does not know.
tool() {
  local out rc=0
  out=$(client pkcs11-tool --module "$module" --slot 1 "$@" 2>&1) || rc=$?
  grep -v 'ALWAYS_AUTHENTICATE' <<<"$out" || true
  return $rc
}
# An RSA-2048 key pair generated on key 1 and a certificate of its public
# key (signed by a key of the run) written next to it: what the clients below find.
make_key_and_certificate() {
  tool --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 01 --label road >/dev/null ||
    fail "key-pair generation"
  tool --read-object --type pubkey --id 01 -o "$work/road.pub.der" >/dev/null || fail "reading the public key"
  openssl pkey -pubin -inform DER -in "$work/road.pub.der" -out "$work/road.pub.pem"
  openssl genpkey -algorithm RSA -out "$work/issuer.key" 2>/dev/null
  openssl x509 -new -subj "/CN=QuillVela road" -key "$work/issuer.key" -force_pubkey "$work/road.pub.pem" -days 2 \
    -outform DER -out "$work/road.cert.der"
  tool --login --pin "$user_pin" --write-object "$work/road.cert.der" --type cert --id 01 --label road >/dev/null ||
    fail "writing the certificate"
}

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
    user_pin=$new_pin
    out=$(tool -M)
    echo "$out"
    grep -q "RSA-PKCS-KEY-PAIR-GEN, keySize={1024,2048}, hw, generate_key_pair" <<<"$out" || fail "mechanism list"
    grep -q "SHA256-RSA-PKCS, keySize={512,2048}, hw, sign, verify" <<<"$out" || fail "mechanism list"
    grep -q "ECDSA-SHA1, keySize={192,384}, hw, sign, verify" <<<"$out" || fail "mechanism list: ECDSA-SHA1"
    grep -qi "0x80000203.*keySize={256,256}, hw, sign, verify" <<<"$out" || fail "mechanism list: CKM_SM3_SM2"
    # The key model offers no EC keys: an EC key pair is refused and leaves nothing.
    if tool --login --pin "$user_pin" --keypairgen --key-type EC:prime256v1 --label ec-pair >/dev/null 2>&1; then
      fail "an EC key pair was generated"
    fi
    if tool --login --pin "$user_pin" -O 2>/dev/null | grep -q "ec-pair"; then fail "an EC key object stayed"; fi
    # Two key pairs one after the other: both stay, and each signs with its own key.
    echo "signed by one of two key pairs" > "$work/pairs.msg"
    for id in 11 12; do
      tool --login --pin "$user_pin" --keypairgen --key-type rsa:1024 --id $id >/dev/null || fail "key pair $id"
    done
    for id in 11 12; do
      tool --read-object --type pubkey --id $id -o "$work/pair$id.der" >/dev/null || fail "key pair $id is gone"
      tool --login --pin "$user_pin" --sign -m SHA256-RSA-PKCS --id $id -i "$work/pairs.msg" -o "$work/pair$id.sig" ||
        fail "signing with key pair $id"
      openssl dgst -sha256 -verify <(openssl pkey -pubin -inform DER -in "$work/pair$id.der") \
        -signature "$work/pair$id.sig" "$work/pairs.msg" || fail "key pair $id signed with another key"
    done
    # Deleting a private key takes its key pair off the key.
    for id in 11 12; do
      out=$(tool --login --pin "$user_pin" --delete-object --type privkey --id $id) || fail "deleting pair $id: $out"
    done
    make_key_and_certificate
    echo "an RSA-2048 key pair and its certificate on the key" > "$work/message"
    tool --login --pin "$user_pin" --sign -m SHA256-RSA-PKCS --id 01 -i "$work/message" -o "$work/message.sig" ||
      fail "signing"
    openssl dgst -sha256 -verify "$work/road.pub.pem" -signature "$work/message.sig" "$work/message" ||
      fail "openssl does not verify the signature"
    tool --read-object --type cert --id 01 -o "$work/back.der" >/dev/null || fail "reading the certificate"
    cmp "$work/road.cert.der" "$work/back.der" || fail "the certificate read back differs"
    # A private key made in software, written to the key, signs there.
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/imported.pem" 2>/dev/null
    openssl pkey -in "$work/imported.pem" -outform DER -out "$work/imported.der"
    tool --login --pin "$user_pin" --write-object "$work/imported.der" --type privkey --id 02 --label imported ||
      fail "writing a private key"
    tool --login --pin "$user_pin" --sign -m SHA1-RSA-PKCS --id 02 -i "$work/message" -o "$work/imported.sig" ||
      fail "signing with the written key"
    openssl dgst -sha1 -verify <(openssl pkey -in "$work/imported.pem" -pubout) -signature "$work/imported.sig" \
      "$work/message" || fail "openssl does not verify the written key's signature"
    # A secret key written to the key: AES-CBC-PAD through the provider,
    # OpenSSL on the other side.
    hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
    head -c 16 /dev/urandom > "$work/aes.key"
    tool --login --pin "$user_pin" --write-object "$work/aes.key" --type secrkey --key-type AES:16 --id 03 \
      --label aes --usage-decrypt >/dev/null || fail "writing an AES key"
    iv=000102030405060708090a0b0c0d0e0f
    tool --login --pin "$user_pin" --encrypt -m AES-CBC-PAD --iv $iv --id 03 -i "$work/message" \
      -o "$work/message.aes" >/dev/null || fail "AES-CBC-PAD encryption"
    openssl enc -d -aes-128-cbc -K "$(hex "$work/aes.key")" -iv $iv -in "$work/message.aes" -out "$work/aes.back" ||
      fail "openssl does not decipher AES-CBC-PAD"
    cmp "$work/message" "$work/aes.back" || fail "AES-CBC-PAD deciphered differs"
    tool --login --pin "$user_pin" --decrypt -m AES-CBC-PAD --iv $iv --id 03 -i "$work/message.aes" \
      -o "$work/aes.back2" >/dev/null || fail "AES-CBC-PAD decryption"
    cmp "$work/message" "$work/aes.back2" || fail "AES-CBC-PAD decrypted differs"
    out=$(tool --login --pin "$user_pin" --test)
    echo "$out"
    grep -q "^No errors" <<<"$out" || fail "pkcs11-tool --test"
    tool --login --pin "$user_pin" --delete-object --type cert --id 01 || fail "deleting the certificate"
    if tool --read-object --type cert --id 01 -o "$work/gone.der" >/dev/null; then fail "the certificate stayed"; fi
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
  nss)
    make_key_and_certificate
    db=sql:$work/nssdb
    mkdir -p "$work/nssdb"
    client certutil -N -d "$db" --empty-password || fail "a new NSS database"
    client modutil -dbdir "$db" -add quillvela -libfile "$module" -force || fail "modutil -add"
    # (modutil answers an error for the two slots without a key)
    out=$(client modutil -dbdir "$db" -list quillvela 2>&1) || true
    echo "$out"
    grep -q "QuillVela Ultimate" <<<"$out" || fail "the module's tokens"
    out=$(client certutil -d "$db" -L -h all)
    echo "$out"
    grep -q "QuillVela Ultimate:road" <<<"$out" || fail "certutil does not list the key's certificate"
    ;;
  gnutls)
    make_key_and_certificate
    token="pkcs11:token=QuillVela%20Ultimate"
    out=$(client p11tool --provider "$module" --list-all "$token")
    echo "$out"
    grep -q "Label: road" <<<"$out" || fail "p11tool --list-all"
    url=$(client p11tool --provider "$module" --list-all-certs "$token" | sed -n 's/^[[:space:]]*URL: //p' |
      grep 'object=road' | head -1)
    [[ -n $url ]] || fail "no URL of the certificate"
    client p11tool --provider "$module" --export "$url" >"$work/exported.pem" || fail "p11tool --export"
    openssl x509 -in "$work/exported.pem" -outform DER -out "$work/exported.der"
    cmp "$work/road.cert.der" "$work/exported.der" || fail "the exported certificate differs"
    ;;
  openssh)
    make_key_and_certificate
    client ssh-keygen -D "$module" >"$work/keys.pub" || fail "ssh-keygen -D"
    cat "$work/keys.pub"
    expected=$(ssh-keygen -i -m PKCS8 -f "$work/road.pub.pem")
    grep -qF "${expected#ssh-rsa }" "$work/keys.pub" || fail "ssh-keygen -D does not list the key's RSA key"
    # An sshd of this run, on the loopback of this namespace, that knows only that key.
    mkdir -p /run/sshd
    mount -t tmpfs -o mode=0755 tmpfs /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
    grep ssh-rsa "$work/keys.pub" >"$work/authorized_keys"
    chmod 600 "$work/authorized_keys"
    port=2222
    cat >"$work/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
CONF
    /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
    pids+=($!)
    for _ in $(seq 100); do grep -q ":$(printf '%04X' $port) 00000000:0000 0A" /proc/net/tcp && break; sleep 0.05; done
    printf '#!/bin/sh\necho %s\n' "$user_pin" >"$work/askpass"
    chmod 700 "$work/askpass"
    out=$(SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=none client ssh -p "$port" -I "$module" \
      -F none -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PasswordAuthentication=no \
      root@127.0.0.1 echo logged in with the key </dev/null) || { cat "$work/sshd.log"; fail "ssh -I"; }
    echo "$out"
    grep -q "^logged in with the key$" <<<"$out" || fail "the remote command's output"
    ;;
  pubkey)
    for bits in 1024 2048; do
      id=$((bits / 1024 + 10))
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out "$work/pub$bits.pem" 2>/dev/null
      openssl pkey -in "$work/pub$bits.pem" -pubout -outform DER -out "$work/pub$bits.der"
      tool --login --pin "$user_pin" --write-object "$work/pub$bits.der" --type pubkey --id "$id" \
        --label "pub$bits" || fail "writing an RSA-$bits public key"
      tool --read-object --type pubkey --id "$id" -o "$work/pub$bits.back" >/dev/null ||
        fail "reading the RSA-$bits public key back"
      cmp "$work/pub$bits.der" "$work/pub$bits.back" || fail "the RSA-$bits public key read back differs"
    done
    # A pair's own public key written again leaves its private key signing.
    tool --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 01 --label own >/dev/null ||
      fail "key-pair generation"
    tool --read-object --type pubkey --id 01 -o "$work/own.der" >/dev/null || fail "reading the pair's public key"
    tool --login --pin "$user_pin" --write-object "$work/own.der" --type pubkey --id 01 --label own-again ||
      fail "writing the pair's own public key"
    echo "signed after the public key was written again" >"$work/message"
    tool --login --pin "$user_pin" --sign -m SHA256-RSA-PKCS --id 01 -i "$work/message" -o "$work/message.sig" ||
      fail "signing after the public key was written again"
    openssl dgst -sha256 -verify <(openssl pkey -pubin -inform DER -in "$work/own.der") \
      -signature "$work/message.sig" "$work/message" || fail "the signature does not verify with the pair's public key"
    ;;
  *) fail "unknown client $client" ;;
esac
echo PASS
