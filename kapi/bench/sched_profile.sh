#!/usr/bin/env bash
# usage: kapi/bench/sched_profile.sh [BUILD_DIR]   (QX_PROFILE_SECONDS, default 2)
# Where one key's APDU chain spends its time with one process and with eight,
# and with eight straight through PC/SC (no token server), side by side: for
# the token server's threads, pcscd and the virtual key, CPU time per APDU,
# the mean delay between being woken and running, and how often a task
# starts on another CPU than the one it last ran on. Recorded with
# `perf sched record` over one run of each (needs perf and root).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/bench_stack.sh
. "$top/tools/bench_stack.sh"
bench_help "$@"
build=$(cd "${1:-${QX_BUILD_DIR:-$top/build}}" && pwd)
bin=$build/bin
command -v perf >/dev/null || { echo "sched_profile.sh: perf is not installed (linux-perf)" >&2; exit 1; }

bench_isolate "$top/kapi/bench/sched_profile.sh" "$build"
bench_stack_start qxkapi-sched --keys 2 --bin-dir "$bin" --tokenserver "$bin/QXTokenServer_v6"
seconds=${QX_PROFILE_SECONDS:-2}

for run in 1 8 8d; do
  direct=0; [[ $run == *d ]] && direct=1
  perf sched record -a -o "$dir/sched-$run.data" -- "$bin/qxkapi_bench_throughput" \
    --processes "${run%d}" --direct "$direct" --seconds "$seconds" >"$dir/run-$run.txt" 2>/dev/null
  perf sched timehist -i "$dir/sched-$run.data" 2>/dev/null >"$dir/timehist-$run.txt"
  cat "$dir/run-$run.txt"
done

python3 - "$dir" <<'EOF'
import re, sys
from collections import defaultdict

# Which stage of the chain a task name belongs to (perf shortens names to 15 characters).
CHAIN = [("token server", "QXTokenServer_v"), ("pcscd", "pcscd"), ("virtual key", "qx_vkey")]

def profile(folder, n):
    apdus = int(re.search(r"(\d+) APDUs", open(f"{folder}/run-{n}.txt").read()).group(1))
    cpu = defaultdict(float); delay = defaultdict(float); runs = defaultdict(int); moves = defaultdict(int)
    last_cpu = {}
    line_re = re.compile(r"^\s*[\d.]+\s+\[(\d+)\]\s+(\S+)\[([\d/]+)\]\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*$")
    for line in open(f"{folder}/timehist-{n}.txt"):
        m = line_re.match(line)
        if not m:
            continue
        cpu_no, name, tid, _wait, sch, run = m.groups()
        stage = next((p for p, prefix in CHAIN if name.startswith(prefix)), None)
        if stage is None:
            continue
        cpu[stage] += float(run) * 1000
        delay[stage] += float(sch) * 1000
        runs[stage] += 1
        if tid in last_cpu and last_cpu[tid] != cpu_no:
            moves[stage] += 1
        last_cpu[tid] = cpu_no
    return apdus, cpu, delay, runs, moves

folder = sys.argv[1]
profiles = [profile(folder, run) for run in ("1", "8", "8d")]
print("\nper APDU on one key (perf sched)     1 process  8 processes  8 straight through PC/SC")
for stage, _ in CHAIN:
    rows = [[], [], [], []]
    for apdus, cpu, delay, runs, moves in profiles:
        rows[0].append(f"{cpu[stage] / max(apdus, 1):.1f}")
        rows[1].append(f"{delay[stage] / max(runs[stage], 1):.1f}")
        rows[2].append(f"{runs[stage] / max(apdus, 1):.2f}")
        rows[3].append(f"{moves[stage] / max(runs[stage], 1) * 100:.0f}")
    for label, row in zip(("CPU time, us", "wake-up to running, us", "runs", "runs on another CPU, %"), rows):
        print(f"{stage + ' ' + label:36s} {row[0]:>10s} {row[1]:>12s} {row[2]:>12s}")
EOF
