#!/bin/sh
# Starts the token server detached from the calling process. The daemon
# lies next to this script; nothing from the caller is used to build the
# command. A second server started while one runs stops at once by itself.
#
#   qxtokenserver.sh           start QXTokenServer_v6 (no log), detached
#   qxtokenserver.sh --help    print this text
if [ "${1:-}" = --help ]; then
  echo "usage: qxtokenserver.sh [--help]"
  echo "Starts the token server QXTokenServer_v6 from this script's folder, detached"
  echo "(new session, output to /dev/null), and returns at once with status 0; 1 when"
  echo "the daemon is missing. The device access library runs it when it cannot reach"
  echo "the token server. A second server started while one runs stops by itself."
  exit 0
fi
here=$(dirname "$(readlink -f "$0")")
daemon="$here/QXTokenServer_v6"
[ -x "$daemon" ] || exit 1
cd / || exit 1
setsid nohup "$daemon" </dev/null >/dev/null 2>&1 &
exit 0
