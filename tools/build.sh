#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $QX_BUILD_DIR); further
# arguments go to cmake's configure step (e.g. -DQX_WERROR=ON). The number of
# parallel jobs is $QX_BUILD_JOBS, else the number of processors; the targets
# are $QX_BUILD_TARGETS (names separated by blanks), else every target.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then
  cat <<'EOF'
usage: tools/build.sh [CMAKE-CONFIGURE-ARGUMENTS...]
Configures the tree (RelWithDebInfo) and builds it into build/.
  CMAKE-CONFIGURE-ARGUMENTS  passed to cmake's configure step, e.g. -DQX_WERROR=ON
environment:
  QX_BUILD_DIR      build folder (default: build/ in the repository)
  QX_BUILD_JOBS     parallel jobs (default: the number of processors)
  QX_BUILD_TARGETS  targets to build, separated by blanks (default: every target)
EOF
  exit 0
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}
jobs=${QX_BUILD_JOBS:-$(nproc)}
read -r -a targets <<<"${QX_BUILD_TARGETS:-}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$jobs" ${targets[@]+--target "${targets[@]}"}
