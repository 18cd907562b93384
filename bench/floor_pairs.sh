#!/usr/bin/env bash
# The Veerix command side by side with the I/O floor of the same form, in one
# run, repeated and paired: every turn and mode the targets name, on one core
# and on four, at 12 and 48 MP, each output made new and each written over an
# existing one.
#
#   bash bench/floor_pairs.sh
#
# Environment:
#   RUNS=5                     rounds; each round runs every case once
#   SIZES="4000x3000 8000x6000"  the pictures (make_photo); the targets read the last
#   CASES="0:1 30:1 90:1 180:1 270:1 30:0 30:2 30:3"  ANGLE:MODE pairs
#   FORMS="new replace"        new: the output is removed first; replace: an
#                              output of the same size is there, written to disk
#   CPUS1=0                    the core of the one-thread cases (taskset -c)
#   CPUS4=0-3                  the four cores of the all-threads cases
#   THREADS4=0                 VEERIX_THREADS there (0: one a core it may use)
#   SCRATCH=/tmp/veerix-floor-pairs  pictures and outputs; removed unless KEEP=1
#   VEERIX_COMMAND=...         another Veerix binary to time (A/B); the floor
#                              is always this tree's io_floor
#   PHASE_PROFILE=... MICRO_BENCH=...  the matching phase_profile and
#                              micro_bench (this tree's by default)
#   PHASES=1                   0 skips the phase profile (sampling, ns a covered pixel)
#   MICRO=1                    0 skips the row kernels (micro_bench)
#
# Each run is one process timed by wall clock: a Veerix run and, next to it,
# io_floor ANGLE IN OUT FORM (read the input once, write the output's bytes),
# the two in the same taskset, the one going first alternating from pair to
# pair and round to round, and the order of the cases turning each round,
# so that the drift of a shared machine falls on both alike. Before each
# run, untimed, the outputs are removed (new) or re-created at the case's
# size (replace), and the page cache is synced. Reported per case: the
# medians, spreads ((slowest - fastest) / median) and the ratio Veerix /
# floor of each form, how many of Veerix's runs were slow (at least 1.5 x
# its fastest), Veerix's peak RSS against input + 64 MiB; then the targets
# near the floor with a verdict each, aligned and as markdown. Both outputs
# of a pair must have the same size, or the run stops.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/common.sh
. "$here/common.sh"
RUNS=${RUNS:-5}
SIZES=${SIZES:-"4000x3000 8000x6000"}
CASES=${CASES:-"0:1 30:1 90:1 180:1 270:1 30:0 30:2 30:3"}
FORMS=${FORMS:-"new replace"}
CPUS1=${CPUS1:-0}
CPUS4=${CPUS4:-0-3}
THREADS4=${THREADS4:-0}
SCRATCH=${SCRATCH:-/tmp/veerix-floor-pairs}
KEEP=${KEEP:-0}
PHASES=${PHASES:-1}
MICRO=${MICRO:-1}

fail() {
    echo "floor_pairs.sh: $*" >&2
    exit 1
}
for tool in taskset python3 sync stat; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (apt-get install time): it gives the peak RSS"
for form in $FORMS; do
    case $form in new | replace) ;; *) fail "FORMS: '$form' is neither new nor replace" ;; esac
done

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target Veerix make_photo io_floor phase_profile micro_bench >&2
bin=$root/build/release
veerix=${VEERIX_COMMAND:-$bin/Veerix}
phase_profile=${PHASE_PROFILE:-$bin/bench/phase_profile}
micro_bench=${MICRO_BENCH:-$bin/bench/micro_bench}
make_photo=$bin/bench/make_photo
io_floor=$bin/bench/io_floor
for tool in "$veerix" "$make_photo" "$io_floor"; do
    [ -x "$tool" ] || fail "$tool is missing or not executable"
done
[ "$PHASES" != 1 ] || [ -x "$phase_profile" ] || fail "$phase_profile is missing (PHASES=0 skips it)"
[ "$MICRO" != 1 ] || [ -x "$micro_bench" ] || fail "$micro_bench is missing (MICRO=0 skips it)"
for cpus in "$CPUS1" "$CPUS4"; do
    taskset -c "$cpus" true 2>/dev/null || fail "taskset cannot run on cores $cpus"
done

use_scratch
kernels=$SCRATCH/kernels.json
records+=("$kernels")

# timed TOOL FORM SIZE CORES ANGLE MODE ROUND PHOTO TARGET COMMAND...: one
# run, its output first removed or re-created and the page cache synced.
timed() {
    local tool=$1 form=$2 size=$3 cores=$4 angle=$5 mode=$6 round=$7 photo=$8 target=$9 cpus threads start end
    shift 9
    if [ "$cores" = 1 ]; then cpus=$CPUS1 threads=1; else cpus=$CPUS4 threads=$THREADS4; fi
    rm -f "$target"
    if [ "$form" = replace ]; then
        # An earlier output of this case, on the disk, as a user's last run leaves it.
        "$io_floor" "$angle" "$photo" "$target" new || fail "could not make $target to replace"
    fi
    sync
    start=$(date +%s%N)
    if ! VEERIX_THREADS=$threads taskset -c "$cpus" /usr/bin/time -v -o "$timing" "$@" >/dev/null; then
        fail "failed: VEERIX_THREADS=$threads taskset -c $cpus $*"
    fi
    end=$(date +%s%N)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$cores" "$angle" "$mode" "$form" "$tool" \
        "$round" "$((end - start))" "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timing")" \
        "$(stat -c %s "$target")" "$(stat -c %s "$photo")" >>"$results"
}

combos=()
for cores in 1 4; do
    for case_ in $CASES; do
        mode_options "${case_#*:}" >/dev/null || fail "CASES: '$case_' is not ANGLE:MODE"
        for form in $FORMS; do combos+=("$cores ${case_%:*} ${case_#*:} $form"); done
    done
done
: >"$results"
: >"$phases"
: >"$loads"
started=$(date +%s)
note_load start
for size in $SIZES; do
    photo=$SCRATCH/photo-$size.bmp
    photos+=("$photo")
    echo "== $size: generating $photo" >&2
    "$make_photo" "${size%x*}" "${size#*x}" "$photo" 1
done
for round in $(seq 1 "$RUNS"); do
    echo "== round $round of $RUNS" >&2
    for size in $SIZES; do
        photo=$SCRATCH/photo-$size.bmp
        cat "$photo" >/dev/null  # in the page cache, as the floor and the command both want it
        # The first run after a change of size touches memory the machine may
        # have handed back to its host, which can cost Veerix 0.1 s and more:
        # the order turns each round, so that it falls on another case.
        for i in "${!combos[@]}"; do
            k=$(((i + 7 * (round - 1)) % ${#combos[@]}))
            read -r cores angle mode form <<<"${combos[k]}"
            # Which of the two goes first flips from round to round.
            for turn in $(((k + round) % 2)) $(((k + round + 1) % 2)); do
                if [ "$turn" = 0 ]; then
                    timed floor "$form" "$size" "$cores" "$angle" "$mode" "$round" "$photo" "$floor_out" \
                        "$io_floor" "$angle" "$photo" "$floor_out" "$form"
                else
                    # shellcheck disable=SC2046  # the option words are meant to split
                    timed veerix "$form" "$size" "$cores" "$angle" "$mode" "$round" "$photo" "$out" \
                        "$veerix" "$angle" "$photo" "$out" $(mode_options "$mode")
                fi
            done
        done
    done
    note_load "after round $round"
done
rm -f "$out" "$floor_out"

last_size=${SIZES##* }
last_photo=$SCRATCH/photo-$last_size.bmp
if [ "$PHASES" = 1 ]; then
    echo "== $last_size, 30 degrees, mode 1, one thread: $RUNS runs of phase_profile" >&2
    for round in $(seq 1 "$RUNS"); do
        rm -f "$out"
        sync
        VEERIX_THREADS=1 taskset -c "$CPUS1" "$phase_profile" 30 "$last_photo" "$out" -m1 |
            awk -v round="$round" '/^#/ { next } $1 != "phase" { print round "\t" $1 "\t" $2 }' >>"$phases"
    done
    rm -f "$out"
fi
if [ "$MICRO" = 1 ]; then
    echo "== micro_bench: the row kernels, $RUNS repetitions" >&2
    taskset -c "$CPUS1" "$micro_bench" --benchmark_filter='^rowKernelBench/' --benchmark_repetitions="$RUNS" \
        --benchmark_format=json >"$kernels" 2>/dev/null || fail "$micro_bench failed"
fi
note_load end

describe_run
SECONDS_TAKEN=$(($(date +%s) - started))
export RUNS CPUS1 CPUS4 THREADS4 SECONDS_TAKEN
PYTHONPATH=$here python3 - "$results" "$phases" "$kernels" "$loads" "$last_size" "$MICRO" <<'EOF'
import datetime
import json
import os
import statistics
import sys
from collections import defaultdict

from tables import MiB, SLACK_MiB, megapixels, print_report

results_path, phases_path, kernels_path, loads_path, last_size, micro = sys.argv[1:7]

times = defaultdict(list)
peak = defaultdict(int)
written = defaultdict(set)
input_bytes = {}
cases = []
for line in open(results_path):
    size, cores, angle, mode, form, tool, round_, ns, kib, out_bytes, in_bytes = line.rstrip("\n").split("\t")
    case = (size, int(cores), angle, int(mode))
    if case not in cases:
        cases.append(case)
    times[case + (form, tool)].append(int(ns) / 1e9)
    if tool == "veerix":
        peak[case] = max(peak[case], int(kib) * 1024)
    written[case + (form,)].add((tool, int(out_bytes)))
    input_bytes[size] = int(in_bytes)

# The floor must write exactly the bytes Veerix writes.
for key, pairs in written.items():
    if len({b for _, b in pairs}) != 1:
        sys.exit(f"floor_pairs.sh: {key}: Veerix and the floor wrote different sizes: {sorted(pairs)}")

forms = [f for f in ("new", "replace") if any(k[4] == f for k in times)]

def median(case, form, tool):
    return statistics.median(times[case + (form, tool)])

def spread(case, form, tool):
    values = times[case + (form, tool)]
    return (max(values) - min(values)) / statistics.median(values)

# Runs that took half as long again as the fastest: most often the first
# touch of memory that the machine gave back to its host while idle.
def slow(case, form):
    values = times[case + (form, "veerix")]
    return str(sum(value >= 1.5 * min(values) for value in values))

def ratio(case, form):
    return median(case, form, "veerix") / median(case, form, "floor")

header = ["size", "cores", "angle", "mode"]
for form in forms:
    header += [f"{form}: Veerix s", "spread", "slow", "floor s", "spread", "ratio"]
header += ["peak RSS MiB", "budget MiB", "RSS"]
rows = []
for case in cases:
    size, cores, angle, mode = case
    row = [f"{megapixels(size)} ({size})", str(cores), angle, str(mode)]
    for form in forms:
        row += [f"{median(case, form, 'veerix'):.3f}", f"{100 * spread(case, form, 'veerix'):.0f}%", slow(case, form),
                f"{median(case, form, 'floor'):.3f}", f"{100 * spread(case, form, 'floor'):.0f}%",
                f"{ratio(case, form):.2f}"]
    budget = input_bytes[size] + SLACK_MiB * MiB
    row += [f"{peak[case] / MiB:.1f}", f"{budget / MiB:.1f}", "ok" if peak[case] <= budget else "OVER"]
    rows.append(row)

# The targets near the floor, at the largest size, each against the floor of its own form.
targets = []
def verdict(ok):
    return "holds" if ok else "MISSED"
def target(text, figures, limit, note=""):
    if figures:
        now = " / ".join(f"{f:.2f}" for f in figures) + (f" ({note})" if note else "")
        targets.append([f"{megapixels(last_size)}, {text}", now, verdict(max(figures) <= limit)])
for form in forms:
    one = (last_size, 1, "30", 1)
    if one in cases:
        target(f"30 degrees, mode 1, one thread, {form} output: <= 2.5 x the floor", [ratio(one, form)], 2.5)
if os.path.getsize(phases_path) > 0:
    phase = defaultdict(list)
    for line in open(phases_path):
        round_, name, seconds = line.rstrip("\n").split("\t")
        phase[name].append(float(seconds))
    w, h = map(int, last_size.split("x"))
    # A turn keeps the area, so the covered canvas pixels are about the input's.
    sampling = [(rw - sink) / (w * h) * 1e9 for rw, sink in zip(phase["rotate+write"], phase["in-sink"])]
    alone = statistics.median(phase["sample-only"]) / (w * h) * 1e9
    target("sampling at 30 degrees, mode 1, one thread, end to end: <= 1.5 ns a covered pixel",
           [statistics.median(sampling)], 1.5, f"sampling alone, pages touched: {alone:.2f}")
for form in forms:
    quarter = [(last_size, 1, a, 1) for a in ("0", "90", "180", "270") if (last_size, 1, a, 1) in cases]
    target(f"{' / '.join(c[2] for c in quarter)} degrees, one thread, {form} output: <= 1.3 x the floor",
           [ratio(c, form) for c in quarter], 1.3)
for form in forms:
    four = (last_size, 4, "30", 1)
    if four in cases:
        target(f"30 degrees, mode 1, all threads on 4 cores, {form} output: <= 1.3 x the floor",
               [ratio(four, form)], 1.3)
if micro == "1":
    repetitions = defaultdict(list)
    for bench in json.load(open(kernels_path))["benchmarks"]:
        if bench.get("run_type") == "iteration" and not bench.get("error_occurred"):
            repetitions[bench["run_name"].split("/")[1]].append(bench["s_per_sample"] * 1e9)
    kernel = defaultdict(dict)
    for run_name, values in repetitions.items():
        name, mode = run_name.rsplit("_m", 1)
        kernel[name][int(mode)] = statistics.median(values)
    if kernel:
        best = min((k for k in kernel if 1 in kernel[k]), key=lambda k: kernel[k][1])
        targets.append(["row kernel, mode 1, source in cache (micro_bench): <= 1.2 ns a sample",
                        f"{kernel[best][1]:.2f} ({best})", verdict(kernel[best][1] <= 1.2)])
        others = [kernel[best][m] / kernel[best][1] for m in (0, 2, 3) if m in kernel[best]]
        targets.append(["row kernel, modes 0 / 2 / 3: <= 1.3 x mode 1",
                        " / ".join(f"{f:.2f}" for f in others), verdict(max(others) <= 1.3)])
over = [c for c in cases if peak[c] > input_bytes[c[0]] + SLACK_MiB * MiB]
least = min(input_bytes[c[0]] + SLACK_MiB * MiB - peak[c] for c in cases)
targets.append(["peak RSS <= input + 64 MiB, every case",
                f"{len(over)} case(s) over" if over else f"least headroom {least / MiB:.1f} MiB", verdict(not over)])
sizes = list(dict.fromkeys(c[0] for c in cases))
if len(sizes) >= 2:
    a, b = (sizes[0], 1, "30", 1), (sizes[-1], 1, "30", 1)
    if a in cases and b in cases:
        (ws, hs), (wl, hl) = (map(int, s.split("x")) for s in (sizes[0], sizes[-1]))
        pixels = wl * hl / (ws * hs)
        grown = median(b, "new", "veerix") / median(a, "new", "veerix") if "new" in forms else None
        if grown is not None:
            targets.append([f"linear in pixels: 30 degrees, mode 1, one thread, new output, "
                            f"{megapixels(sizes[-1])} / {megapixels(sizes[0])}: time within 1.1 x pixels x{pixels:.2f}",
                            f"x{grown:.2f}", verdict(grown <= 1.1 * pixels)])

env = os.environ
intro = [f"Veerix at {env['COMMIT']}, {datetime.date.today().isoformat()}; median of {env['RUNS']} paired runs; "
         f"floor = io_floor of the same form in the same run",
         f"one thread: VEERIX_THREADS=1 on core {env['CPUS1']}; all threads: VEERIX_THREADS={env['THREADS4']} "
         f"on cores {env['CPUS4']}; took {int(env['SECONDS_TAKEN']) // 60} min {int(env['SECONDS_TAKEN']) % 60} s",
         f"CPU: {env['CPU_MODEL']}, {os.cpu_count()} CPUs; load average (1, 5, 15 min): "
         + "; ".join(line.strip() for line in open(loads_path))]
def write(formatter, lead):
    print()
    print(formatter(header, rows))
    print()
    print(formatter(["target", "now", "verdict"], targets))

print_report(intro, write)
EOF
