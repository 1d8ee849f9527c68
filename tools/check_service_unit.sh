#!/usr/bin/env bash
# Installs the build tree into a scratch root (DESTDIR) and checks the token
# server's system service there: the unit lies where systemd reads units,
# starts the installed daemon (which runs as root: no User= line), and is
# enabled for the normal boot target.
#   check_service_unit.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || $# != 1 ]]; then
  usage="usage: tools/check_service_unit.sh BUILD_DIR
Installs BUILD_DIR into a scratch root (DESTDIR, removed at the end) and checks
the token server's system service there: the unit lies in a systemd unit folder,
starts the installed daemon as root and is enabled for multi-user.target."
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" >/dev/null
unit=$(find "$root" -name qxtokenserver.service -path '*/systemd/system/*' | head -n1)
[[ -n "$unit" ]] || { echo "qxtokenserver.service not installed into a systemd unit folder"; exit 1; }
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ "$exec_start" == /*/QXTokenServer_v6 ]] || { echo "ExecStart is not the daemon: $exec_start"; exit 1; }
[[ -x "$root$exec_start" ]] || { echo "ExecStart names no installed program: $exec_start"; exit 1; }
! grep -q '^User=' "$unit" || { echo "the service must run as root"; exit 1; }
grep -q '^WantedBy=multi-user.target' "$unit" || { echo "the service is not enabled for boot"; exit 1; }
echo "ok: $unit -> $exec_start"
