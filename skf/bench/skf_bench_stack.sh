# shellcheck shell=bash disable=SC2154  # $top, $build and $bin come from the sourcing script
# Sourced by the SKF benchmark scripts, after tools/bench_stack.sh: the stack
# both benchmarks run on, and the PIN the benchmark program sets.
#
#   skf_bench_start NAME SOCKET
#       starts the stack in a new folder /tmp/NAME.XXXXXX (one virtual key
#       with the application, BUILD_DIR's token server) and a scripted prompt
#       service on the socket SOCKET.<pid of the script>; both stop when the
#       script ends
#   skf_bench_pins
#       prints the application's default user PIN and the benchmark PIN, a
#       line each: what the benchmark program reads to change the PIN, and
#       the prompt service then gives the new one at the one PIN dialog
#
# Run directly: bash skf/bench/skf_bench_stack.sh --help

skf_bench_old_pin=572613
skf_bench_new_pin=864213

prompt_pid=
bench_on_exit() { [[ -z "$prompt_pid" ]] || kill "$prompt_pid" 2>/dev/null; }

skf_bench_start() {
  local name=$1 socket=$2
  umask 077
  bench_stack_start "$name" --keys 1 --app --bin-dir "$bin" --lib-dir "$build/lib" \
    --tokenserver "$bin/QXTokenServer_v6"
  printf 'pin %s\n' "$skf_bench_new_pin" > "$dir/prompt-script"
  export QXUI_SOCKET="$socket.$$"
  "$bin/qx_prompt_script" --socket "$QXUI_SOCKET" --script-file "$dir/prompt-script" --idle 0 &
  prompt_pid=$!
  sleep 0.3
}

skf_bench_pins() {
  printf '%s\n%s\n' "$skf_bench_old_pin" "$skf_bench_new_pin"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  case "${1:-}" in
    --help | -h)
      echo 'usage: source skf/bench/skf_bench_stack.sh (from an SKF benchmark script, after tools/bench_stack.sh)'
      sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$0"
      exit 0 ;;
    *)
      echo 'usage: source skf/bench/skf_bench_stack.sh (from an SKF benchmark script, after tools/bench_stack.sh)' >&2
      exit 2 ;;
  esac
fi
