#!/bin/sh
# Starts the token server detached from the calling process. The daemon
# lies next to this script; nothing from the caller is used to build the
# command. A second server started while one runs ends by itself.
here=$(dirname "$(readlink -f "$0")")
daemon="$here/QXTokenServer_v6"
[ -x "$daemon" ] || exit 1
cd / || exit 1
setsid nohup "$daemon" </dev/null >/dev/null 2>&1 &
exit 0
