#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}
"$top/tools/deps.sh"
"$top/tools/build.sh"
cd "$build"
"$top/tools/isolate.sh" ctest --output-on-failure -j"$(nproc)" --timeout 600
