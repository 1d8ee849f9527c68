#!/usr/bin/env bash
# The README's test command and the CI run (.ci/run), from a clean clone as
# root on Debian 12:
#   1. installs what is needed (tools/deps.sh);
#   2. builds build/ with warnings as errors, and build-asan/ with warnings
#      as errors plus AddressSanitizer and UndefinedBehaviorSanitizer
#      (QX_SANITIZE), the two side by side;
#   3. runs every test of build/, then every test of build-asan/, each run
#      inside tools/isolate.sh (its own pcscd, keys and token servers);
#   4. runs the short fuzzing pass, tools/fuzz.sh.
# A failed build stops the script; a failed test run or fuzzing pass is
# reported at the end and fails it too. Folders: $QX_BUILD_DIR (default build/)
# and $QX_ASAN_BUILD_DIR (default build-asan/).
set -euo pipefail
if [[ "${1:-}" == --help ]]; then
  cat <<'EOF'
usage: tools/test.sh [--help]
The CI run: installs what is needed (tools/deps.sh), builds build/ and
build-asan/ (AddressSanitizer and UndefinedBehaviorSanitizer) side by side with
warnings as errors, runs every test of each inside tools/isolate.sh, then the
short fuzzing pass (tools/fuzz.sh). Every gate runs; the failed ones are listed
at the end and make the exit status 1. Run as root.
environment: QX_BUILD_DIR (default build/), QX_ASAN_BUILD_DIR (default
build-asan/), QX_FUZZ_JOBS, ASAN_OPTIONS, UBSAN_OPTIONS
EOF
  exit 0
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD_DIR:-$top/build}
asan_build=${QX_ASAN_BUILD_DIR:-$top/build-asan}
cpus=$(nproc)

"$top/tools/deps.sh"

# Both builds at once, each with every processor: one is often waiting on a
# link or a long file while the other compiles. Each build's output goes to
# its own log, shown whole when that build fails.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
QX_BUILD_DIR=$build QX_BUILD_JOBS=$cpus \
  "$top/tools/build.sh" -DQX_WERROR=ON -DQX_SANITIZE=OFF >"$logs/build.log" 2>&1 &
plain=$!
QX_BUILD_DIR=$asan_build QX_BUILD_JOBS=$cpus \
  "$top/tools/build.sh" -DQX_WERROR=ON -DQX_SANITIZE=ON >"$logs/asan.log" 2>&1 &
sanitized=$!
status=0
wait "$plain" || { status=1; echo "== build of $build failed:"; cat "$logs/build.log"; }
wait "$sanitized" || { status=1; echo "== build of $asan_build failed:"; cat "$logs/asan.log"; }
((status == 0)) || exit 1
echo "== built $build and $asan_build (warnings as errors)"

run_tests() {
  local dir=$1
  echo "== tests of $dir"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  (cd "$dir" && "$top/tools/isolate.sh" \
     ctest --output-on-failure --no-label-summary -j"$cpus" --timeout 600)
}

# Every gate runs even after one failed, so that one run shows them all;
# the script fails at the end if any did.
failed=()
run_tests "$build" || failed+=("tests of $build")
# A sanitizer report ends the process that met it, so the test fails.
# intercept_tls_get_addr=0: Debian 12's runtime (GCC 12) guesses where a
# dlopen'd library's thread-local block begins from the 16 bytes before it
# when the block starts 16 bytes into a page (a layout of glibc 2.19); with
# glibc 2.36 those bytes are the allocator's own chunk header, and the
# leak check at exit then scans a made-up range and dies ("Tracer caught
# signal 11"), now and then, in a process that used such a library's
# thread-local variable (the PKCS#11 provider has one). The leak check still
# reaches those blocks through the dynamic linker's allocations; newer
# runtimes no longer guess.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_tests "$asan_build" || failed+=("tests of $asan_build")

echo "== fuzzing"
QX_FUZZ_JOBS=${QX_FUZZ_JOBS:-$cpus} bash "$top/tools/fuzz.sh" || failed+=("fuzzing")

if ((${#failed[@]})); then
  printf '== FAILED: %s\n' "${failed[@]}"
  # The failed tests again, so that the end of a long log names them.
  for dir in "$build" "$asan_build"; do
    list=$dir/Testing/Temporary/LastTestsFailed.log
    [[ -s $list ]] && { echo "== failed tests of $dir:"; cat "$list"; }
  done
  exit 1
fi
echo "== all gates passed"
