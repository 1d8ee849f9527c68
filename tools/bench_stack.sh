# shellcheck shell=bash disable=SC2154  # $top and $bin come from the sourcing script
# Sourced by the benchmark scripts (with $top set): each runs inside private
# namespaces against a test stack of its own, stopped when the script ends.
#
#   bench_isolate SCRIPT ARGS...   re-runs SCRIPT inside tools/isolate.sh
#                                  unless it already runs there
#   bench_stack_start NAME STACK_START_ARGS...
#                                  starts the stack in a new folder $dir
#                                  (/tmp/NAME.XXXXXX) and lets clients find
#                                  its token server; on exit bench_on_exit
#                                  (when the script defines it) runs, then the
#                                  stack is stopped and the folder removed

# Run rather than sourced, it only tells how it is used.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  usage='usage: source tools/bench_stack.sh   (from a benchmark script, with $top set)
Gives a benchmark script bench_isolate SCRIPT ARGS... (re-runs it inside
tools/isolate.sh) and bench_stack_start NAME STACK-START-ARGUMENTS... (a test
stack of its own in /tmp/NAME.XXXXXX, stopped and removed when the script ends).'
  if [[ "${1:-}" == --help ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2
  exit 2
fi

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
