#!/usr/bin/env bash
# Runs a command in private mount and network namespaces, with its own
# /run/pcscd and loopback: the pcscd, virtual keys, token server and prompt
# service that the command starts cannot meet those of any other run or of
# the machine (abstract sockets and TCP ports are per network namespace).
#   isolate.sh COMMAND [ARGUMENTS...]
set -euo pipefail
if [[ "${1:-}" == --help || $# == 0 ]]; then
  usage='usage: tools/isolate.sh COMMAND [ARGUMENTS...]
Runs COMMAND in private mount and network namespaces (needs root): a private
/run/pcscd and its own loopback, so the pcscd, virtual keys, token server and
prompt service it starts cannot meet those of another run or of the machine.
Inside, QX_ISOLATED=1; a nested call runs COMMAND directly.'
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
if [[ "${QX_ISOLATED:-}" == 1 ]]; then exec "$@"; fi
exec unshare --mount --net --propagation private \
  env QX_ISOLATED=1 bash -c '
    set -e
    mkdir -p /run/pcscd
    mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
    ip link set lo up
    exec "$@"' isolate "$@"
