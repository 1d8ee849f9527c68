#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need (run as root).
#   deps.sh [--help]
set -euo pipefail
if [[ "${1:-}" == --help ]]; then
  cat <<'EOF'
usage: tools/deps.sh [--help]
Installs with apt-get the Debian 12 packages that building and testing need
(compilers, CMake, GoogleTest, OpenSSL, pcsc-lite with pcscd and the vpcd reader
driver, Qt 5, Xvfb, clang for fuzzing, ...), those that are missing only. Run as
root; it does nothing when every package is installed.
EOF
  exit 0
fi
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libpcsclite-dev pcscd pcsc-tools vsmartcard-vpcd
  libp11-kit-dev p11-kit opensc python3 python3-pykcs11 python3-cryptography libengine-pkcs11-openssl
  libnss3-tools gnutls-bin openssh-client openssh-server
  softhsm2
  qtbase5-dev libxcb1-dev qttools5-dev-tools xvfb xauth xdotool fonts-wqy-zenhei
  clang libclang-rt-14-dev
  iproute2 util-linux procps psmisc
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
