#!/bin/sh
# usage: check_exports.sh LIBRARY EXPECTED
# Checks that the library's defined dynamic symbols of every kind (code, data,
# weak template instances) are exactly the names listed in EXPECTED (one a
# line).
set -eu
if [ "${1:-}" = --help ] || [ $# -ne 2 ]; then
  usage=$(awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0")
  if [ "${1:-}" = --help ]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2; exit 2
fi
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
expected=$(sort "$2")
if [ "$actual" != "$expected" ]; then
  echo "exports of $1 differ from $2:"
  printf '%s\n' "$actual" > /tmp/keycore_exports.$$
  printf '%s\n' "$expected" | diff - /tmp/keycore_exports.$$ || true
  rm -f /tmp/keycore_exports.$$
  exit 1
fi
echo "exports match ($(printf '%s\n' "$actual" | wc -l) names)"
