#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $QX_BUILD_DIR); further
# arguments go to cmake's configure step (e.g. -DQX_WERROR=ON). The number of
# parallel jobs is $QX_BUILD_JOBS, else the number of processors.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}
jobs=${QX_BUILD_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$jobs"
