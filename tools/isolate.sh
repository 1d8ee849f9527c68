#!/usr/bin/env bash
# Runs a command in private mount and network namespaces, with its own
# /run/pcscd and loopback: the pcscd, virtual keys, token server and prompt
# service that the command starts cannot meet those of any other run or of
# the machine (abstract sockets and TCP ports are per network namespace).
set -euo pipefail
if [[ "${QX_ISOLATED:-}" == 1 ]]; then exec "$@"; fi
exec unshare --mount --net --propagation private \
  env QX_ISOLATED=1 bash -c '
    set -e
    mkdir -p /run/pcscd
    mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
    ip link set lo up
    exec "$@"' isolate "$@"
