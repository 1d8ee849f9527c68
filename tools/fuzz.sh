#!/usr/bin/env bash
# Builds every libFuzzer target (cmake/QxFuzz.cmake) with clang in a build
# folder of its own and runs each one on a copy of its committed seed corpus.
#
#   bash tools/fuzz.sh [SECONDS]
#
# SECONDS (or QX_FUZZ_SECONDS) is the time of the whole run, shared by the
# targets (default 60). QX_FUZZ_BUILD_DIR: build folder (default build-fuzz),
# QX_FUZZ_JOBS: build jobs (default 3). A crash leaves its input in
# <build>/fuzz/crashes/ and makes the script fail.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then
  cat <<'EOF'
usage: tools/fuzz.sh [SECONDS]
Builds every libFuzzer target with clang into build-fuzz/ and runs each on a
copy of its committed seed corpus; the targets share SECONDS (default 60). A
crash leaves its input in build-fuzz/fuzz/crashes/ and makes the exit status 1.
environment: QX_FUZZ_SECONDS (instead of SECONDS), QX_FUZZ_BUILD_DIR (default
build-fuzz/), QX_FUZZ_JOBS (build jobs, default 3)
EOF
  exit 0
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX_FUZZ_BUILD_DIR:-$root/build-fuzz}
total=${1:-${QX_FUZZ_SECONDS:-60}}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${QX_FUZZ_JOBS:-3}" --target qx_fuzz_all

mapfile -t targets < <(grep -v '^$' "$build/fuzz/targets.txt")
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: no targets" >&2
  exit 1
fi
each=$(( total / ${#targets[@]} ))
(( each >= 1 )) || each=1

mkdir -p "$build/fuzz/crashes"
status=0
for line in "${targets[@]}"; do
  read -r name corpus <<<"$line"
  work="$build/fuzz/work/$name"      # grows here; the committed seeds stay as they are
  mkdir -p "$work"
  echo "fuzz: $name for ${each}s (seeds: ${corpus#"$root"/})"
  if ! "$build/fuzz/$name" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/crashes/$name-" \
        "$work" "$corpus" 2> "$build/fuzz/$name.log"; then
    tail -n 40 "$build/fuzz/$name.log" >&2
    echo "fuzz: $name FAILED (inputs in $build/fuzz/crashes/)" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz/$name.log" | sed "s/^/  /" || true
  fi
done
exit $status
