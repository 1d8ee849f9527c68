# shellcheck shell=bash disable=SC2154  # $top and $bin come from the sourcing script
# Sourced by the benchmark scripts (with $top set): each runs inside private
# namespaces against a test stack of its own, stopped when the script ends.
#
#   bench_help ARGS...             with --help or -h among ARGS: prints the
#                                  calling script's header and exits 0
#   bench_isolate SCRIPT ARGS...   re-runs SCRIPT inside tools/isolate.sh
#                                  unless it already runs there
#   bench_stack_start NAME STACK_START_ARGS...
#                                  starts the stack in a new folder $dir
#                                  (/tmp/NAME.XXXXXX) and lets clients find
#                                  its token server; on exit bench_on_exit
#                                  (when the script defines it) runs, then the
#                                  stack is stopped and the folder removed
#
# Usage, run directly:
#   bash tools/bench_stack.sh --help
#   bash tools/bench_stack.sh --check-help COMMAND...
#       runs each COMMAND (a benchmark program, or a script *.sh, run with
#       bash) with --help and fails unless it exits 0 with its usage;
#       nothing may start a token server meanwhile (start script /bin/false)

# Prints the header comment of a script (the lines after the first that
# begin with '#'), without the comment marks.
bench_print_header() {
  sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$1"
}

bench_help() {
  local arg
  for arg in "$@"; do
    if [[ "$arg" == --help || "$arg" == -h ]]; then
      bench_print_header "${BASH_SOURCE[1]}"
      exit 0
    fi
  done
}

bench_isolate() {
  if [[ "${QX_ISOLATED:-}" != 1 ]]; then
    exec "$top/tools/isolate.sh" "$@"
  fi
}

bench_stop_stack() {
  if declare -F bench_on_exit >/dev/null; then bench_on_exit || true; fi
  "$top/tools/stack.sh" stop --dir "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}

bench_stack_start() {
  local name=$1
  shift
  dir=$(mktemp -d "/tmp/$name.XXXXXX")
  trap bench_stop_stack EXIT
  "$top/tools/stack.sh" start --dir "$dir" "$@" >/dev/null
  # The stack's token server serves the benchmark; the start script is the
  # fallback should it not be up yet.
  export QX_TOKENSERVER_START_SCRIPT="$bin/qxtokenserver.sh"
}

# Each command answers --help with its usage and exit status 0.
bench_check_help() {
  local command out status failed=0
  for command in "$@"; do
    status=0
    local run=("$command")
    [[ "$command" == *.sh ]] && run=(bash "$command")
    out=$(QX_TOKENSERVER_START_SCRIPT=/bin/false "${run[@]}" --help </dev/null 2>&1) || status=$?
    if ((status != 0)) || ! grep -qi 'usage' <<<"$out"; then
      echo "bench_stack.sh: $command --help: exit status $status, output:" >&2
      printf '%s\n' "$out" | head -5 >&2
      failed=1
    fi
  done
  return "$failed"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    --help | -h)
      echo 'usage: source tools/bench_stack.sh (from a benchmark script, with $top set); bash tools/bench_stack.sh --check-help COMMAND...'
      bench_print_header "$0"
      exit 0 ;;
    --check-help) shift; bench_check_help "$@" ;;
    *) bench_print_header "$0" >&2; exit 2 ;;
  esac
fi
