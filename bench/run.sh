#!/usr/bin/env bash
# End-to-end timing and memory of the Veerix command against the I/O floor.
#
#   bash bench/run.sh
#
# Environment:
#   RUNS=5                    timed runs of each (size, threads, mode), and of the floor
#   SCRATCH=/tmp/veerix-bench where pictures and outputs go
#   KEEP=0                    1 keeps the pictures (not the big one) and the raw results
#   ANGLE=30                  degrees; several ("0 90 180 270") measure each in turn,
#                             the first one giving the phase profile
#   SIZES="4000x3000 8000x6000"
#   THREADS="1 4"             values of VEERIX_THREADS
#   PHASES=1                  0 skips the phase profile at the largest size
#   LITERAL=0                 1 also profiles the literal path (VEERIX_LITERAL=1)
#   VEERIX_COMMAND=...        another build of the command to time (A/B runs)
#   REPLACE=1                 0 skips the runs that replace an existing output
#   BIG=0                     1 adds a 20000x20000 picture (1.2 GB) turned by
#                             BIG_ANGLE=45 (an output of about 2.4 GB), mode 1,
#                             BIG_RUNS=3 runs for each of BIG_THREADS="1 4"
#
# For every size a photo-like picture is generated (make_photo); for every
# thread count, RUNS rounds each run mode 0..3 of the command once, each next
# to one run of io_floor (read the input once, write a file of the output's
# size), alternating which of the two goes first, so that the load of a shared
# machine drifts into the command and the floor, and into all modes, alike.
# Every such pair creates its output; with REPLACE=1 a second pair then
# writes over the existing outputs (synced first), as a user who runs the
# command again meets it: on ext4 replacing a file costs the flush of the
# new one. Reported: median wall seconds, the floor's median, their
# ratio, the same three when replacing, each mode's time relative to mode 1 (same size and threads), the
# input file's size, the peak resident size (from /usr/bin/time -v) and the
# memory budget, input size + 64 MiB, with the rows over it flagged; "spread"
# is (slowest - fastest) / median of the command's runs. Then the targets,
# the phase profiles, and the same tables as markdown.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/common.sh
. "$here/common.sh"
RUNS=${RUNS:-5}
SCRATCH=${SCRATCH:-/tmp/veerix-bench}
KEEP=${KEEP:-0}
ANGLE=${ANGLE:-30}
SIZES=${SIZES:-"4000x3000 8000x6000"}
THREADS=${THREADS:-"1 4"}
PHASES=${PHASES:-1}
LITERAL=${LITERAL:-0}
BIG=${BIG:-0}
BIG_SIZE=${BIG_SIZE:-20000x20000}
BIG_ANGLE=${BIG_ANGLE:-45}
BIG_RUNS=${BIG_RUNS:-3}
BIG_THREADS=${BIG_THREADS:-"1 4"}
REPLACE=${REPLACE:-1}

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target Veerix make_photo io_floor phase_profile
bin=$root/build/release
veerix=${VEERIX_COMMAND:-$bin/Veerix}
make_photo=$bin/bench/make_photo
io_floor=$bin/bench/io_floor
phase_profile=$bin/bench/phase_profile

use_scratch


# run_timed SET SIZE ANGLE THREADS MODE KIND RUN INPUT COMMAND...: one timed
# run, appended to the results with its peak RSS and the bytes it wrote.
run_timed() {
    local set=$1 size=$2 angle=$3 threads=$4 mode=$5 kind=$6 run=$7 input=$8
    shift 8
    local target=$out start end rss
    case $kind in floor*) target=$floor_out ;; esac
    case $kind in
    *-replace)
        # The output is there already, and written back to the disk, as a
        # user's earlier output is: made (untimed) from the other one if it
        # is missing, then synced.
        if [ ! -e "$target" ]; then
            cp "$([ "$target" = "$out" ] && echo "$floor_out" || echo "$out")" "$target"
        fi
        sync "$target"
        ;;
    *)
        # The run creates its output afresh; both outputs are removed
        # (untimed) first.
        rm -f "$out" "$floor_out"
        ;;
    esac
    start=$(date +%s%N)
    if ! VEERIX_THREADS=$threads /usr/bin/time -v -o "$timing" "$@" >/dev/null; then
        echo "run.sh: failed: VEERIX_THREADS=$threads $*" >&2
        exit 1
    fi
    end=$(date +%s%N)
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timing")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$size" "$angle" "$threads" "$mode" "$kind" \
        "$run" "$((end - start))" "$rss" "$(stat -c %s "$target")" "$(stat -c %s "$input")" >>"$results"
}

# run_pair SET SIZE ANGLE THREADS MODE RUN PHOTO OPTIONS...: run RUN of the
# command and of the floor, the floor first in odd runs and last in even ones.
run_pair() {
    local set=$1 size=$2 angle=$3 threads=$4 mode=$5 run=$6 photo=$7
    shift 7
    local suffixes=("")
    # The replacing runs need both outputs in the scratch folder at once.
    [ "$REPLACE" = 1 ] && [ "$set" = main ] && suffixes+=(-replace)
    local suffix
    for suffix in "${suffixes[@]}"; do
        if [ $((run % 2)) = 1 ]; then
            run_timed "$set" "$size" "$angle" "$threads" "$mode" "floor$suffix" "$run" "$photo" \
                "$io_floor" "$angle" "$photo" "$floor_out"
        fi
        run_timed "$set" "$size" "$angle" "$threads" "$mode" "command$suffix" "$run" "$photo" \
            "$veerix" "$angle" "$photo" "$out" "$@"
        if [ $((run % 2)) = 0 ]; then
            run_timed "$set" "$size" "$angle" "$threads" "$mode" "floor$suffix" "$run" "$photo" \
                "$io_floor" "$angle" "$photo" "$floor_out"
        fi
    done
}

: >"$results"
: >"$phases"
: >"$loads"
note_load start
for size in $SIZES; do
    photo=$SCRATCH/photo-$size.bmp
    photos+=("$photo")
    echo "== $size: generating $photo" >&2
    "$make_photo" "${size%x*}" "${size#*x}" "$photo" 1
    cat "$photo" >/dev/null  # into the page cache before the first timed read
    for threads in $THREADS; do
        for angle in $ANGLE; do
            echo "== $size, $threads thread(s): $RUNS rounds of modes 0..3 and the floor, Veerix $angle" >&2
            # Each round runs every mode once, so that a change in the machine's
            # load falls on all modes alike, not on whichever mode ran then.
            for run in $(seq 1 "$RUNS"); do
                for mode in 0 1 2 3; do
                    # shellcheck disable=SC2046  # the option words are meant to split
                    run_pair main "$size" "$angle" "$threads" "$mode" "$run" "$photo" $(mode_options "$mode")
                done
            done
        done
    done
    note_load "after $size"
done

# The phase profile takes the first of the angles.
ANGLE=${ANGLE%% *}
last_size=${SIZES##* }
last_photo=$SCRATCH/photo-$last_size.bmp
if [ "$PHASES" = 1 ]; then
    profiles=()
    for threads in $THREADS; do profiles+=("$threads"); done
    [ "$LITERAL" = 1 ] && profiles+=(literal)
    echo "== $last_size mode 1: $RUNS rounds of phase_profile (${profiles[*]})" >&2
    for run in $(seq 1 "$RUNS"); do
        for profile in "${profiles[@]}"; do
            rm -f "$out"
            if [ "$profile" = literal ]; then
                VEERIX_LITERAL=1 "$phase_profile" "$ANGLE" "$last_photo" "$out" -m1
            else
                VEERIX_THREADS=$profile "$phase_profile" "$ANGLE" "$last_photo" "$out" -m1
            fi | awk -v run="$run" -v profile="$profile" \
                '/^#/ { sub(/^# */, ""); print profile "\t" run "\t#\t" $0; next }
                 $1 != "phase" { print profile "\t" run "\t" $1 "\t" $2 "\t" $4 }' >>"$phases"
        done
    done
    rm -f "$out"
    note_load "after the phase profiles"
fi

if [ "$BIG" = 1 ]; then
    big_photo=$SCRATCH/photo-$BIG_SIZE.bmp
    # Room for the input and one output at a time (each run removes the last
    # one first), with 1 GiB to spare.
    need=$(python3 -c '
import math, sys
w, h = map(int, sys.argv[1].split("x"))
a = math.radians(float(sys.argv[2]))
c, s = abs(math.cos(a)), abs(math.sin(a))
cw, ch = w * c + h * s + 2, w * s + h * c + 2
print(int(54 + (3 * w + w % 4) * h + 54 + (3 * cw + 3) * ch + 2**30))' "$BIG_SIZE" "$BIG_ANGLE")
    free=$(df -B1 --output=avail "$SCRATCH" | tail -n 1 | tr -d ' ')
    df -h "$SCRATCH" >&2
    if [ "$free" -lt "$need" ]; then
        echo "run.sh: BIG=1 needs $((need >> 20)) MiB in $SCRATCH, only $((free >> 20)) MiB free; skipped" >&2
    else
        photos+=("$big_photo")
        echo "== $BIG_SIZE: generating $big_photo" >&2
        "$make_photo" "${BIG_SIZE%x*}" "${BIG_SIZE#*x}" "$big_photo" 1
        cat "$big_photo" >/dev/null
        for run in $(seq 1 "$BIG_RUNS"); do
            for threads in $BIG_THREADS; do
                echo "== $BIG_SIZE, $threads thread(s), run $run of $BIG_RUNS: Veerix $BIG_ANGLE -m1 and the floor" >&2
                run_pair big "$BIG_SIZE" "$BIG_ANGLE" "$threads" 1 "$run" "$big_photo" -m1
            done
        done
        rm -f "$out" "$floor_out" "$big_photo"
        note_load "after $BIG_SIZE"
    fi
fi
note_load end

describe_run
export RUNS
PYTHONPATH=$here python3 - "$results" "$phases" "$loads" "$last_size" <<'EOF'
import datetime
import os
import statistics
import sys
from collections import defaultdict

from tables import MiB, SLACK_MiB, megapixels, print_report

results_path, phases_path, loads_path, last_size = sys.argv[1:5]

times = defaultdict(list)
rss = defaultdict(list)
written = defaultdict(set)
input_bytes = {}
keys = []
for line in open(results_path):
    set_, size, angle, threads, mode, kind, run, ns, kib, out_bytes, in_bytes = line.rstrip("\n").split("\t")
    key = (set_, size, angle, int(threads), int(mode))
    if key not in keys:
        keys.append(key)
    times[key + (kind,)].append(int(ns) / 1e9)
    rss[key + (kind,)].append(int(kib) * 1024)
    written[key].add((kind, int(out_bytes)))
    input_bytes[size] = int(in_bytes)

# The floor must write exactly the bytes the command writes.
for key, pairs in written.items():
    sizes = {kind: {b for k, b in pairs if k.startswith(kind)} for kind in ("command", "floor")}
    if len(sizes["command"] | sizes["floor"]) != 1:
        sys.exit(f"run.sh: {key}: the command wrote {sorted(sizes['command'])} bytes, the floor {sorted(sizes['floor'])}")

def median(key, kind="command"):
    return statistics.median(times[key + (kind,)])

header = ["size", "angle", "threads", "mode", "median s", "spread", "floor s", "ratio", "vs mode 1",
          "replacing s", "floor s", "ratio", "input MiB", "peak RSS MiB", "budget MiB", "RSS"]
rows = []
figures = {}
for key in keys:
    set_, size, angle, threads, mode = key
    command = median(key)
    floor = median(key, "floor")
    mode1 = (set_, size, angle, threads, 1)
    vs = f"{command / median(mode1):.2f}" if mode1 in keys else "-"
    peak = max(rss[key + ("command",)])
    budget = input_bytes[size] + SLACK_MiB * MiB
    replacing = key + ("command-replace",) in times
    figures[key] = dict(command=command, floor=floor, ratio=command / floor, peak=peak, budget=budget,
                        vs=command / median(mode1) if mode1 in keys else None,
                        replace_ratio=median(key, "command-replace") / median(key, "floor-replace")
                        if replacing else None)
    replace_cells = ([f"{median(key, 'command-replace'):.3f}", f"{median(key, 'floor-replace'):.3f}",
                      f"{figures[key]['replace_ratio']:.2f}"] if replacing else ["-", "-", "-"])
    runs_here = times[key + ("command",)]
    spread = (max(runs_here) - min(runs_here)) / command
    rows.append([f"{megapixels(size)} ({size})", angle, str(threads), str(mode), f"{command:.3f}",
                 f"{100 * spread:.0f}%", f"{floor:.3f}",
                 f"{command / floor:.2f}", vs, *replace_cells, f"{input_bytes[size] / MiB:.1f}", f"{peak / MiB:.1f}",
                 f"{budget / MiB:.1f}", "ok" if peak <= budget else "OVER"])

notes = []
main_sizes = []
for set_, size, *_ in keys:
    if set_ == "main" and size not in main_sizes:
        main_sizes.append(size)
main_threads = sorted({k[3] for k in keys if k[0] == "main"})
main_angle = next((k[2] for k in keys if k[0] == "main"), None)
if len(main_sizes) >= 2:
    small, large = main_sizes[0], main_sizes[-1]
    for threads in main_threads:
        a, b = ("main", small, main_angle, threads, 1), ("main", large, main_angle, threads, 1)
        if a in figures and b in figures:
            ws, hs = map(int, small.split("x"))
            wl, hl = map(int, large.split("x"))
            notes.append(f"linear in pixels: mode 1, {threads} thread(s), {megapixels(large)} / {megapixels(small)}: "
                         f"time x{figures[b]['command'] / figures[a]['command']:.2f}, floor "
                         f"x{figures[b]['floor'] / figures[a]['floor']:.2f}, pixels x{wl * hl / (ws * hs):.2f}")

# The targets, each with its verdict.
targets = []
def verdict(ok):
    return "holds" if ok else "MISSED"
for size in main_sizes:
    key = ("main", size, main_angle, 1, 1)
    if key in figures:
        r = figures[key]["ratio"]
        targets.append([f"1 thread, mode 1, {megapixels(size)}: ratio <= 1.5", f"{r:.2f}", verdict(r <= 1.5)])
for size in main_sizes:
    for mode in (0, 2, 3):
        key = ("main", size, main_angle, 1, mode)
        if key in figures and figures[key]["vs"] is not None:
            v = figures[key]["vs"]
            targets.append([f"1 thread, mode {mode} vs mode 1, {megapixels(size)}: <= 1.2", f"{v:.2f}",
                            verdict(v <= 1.2)])
if main_sizes:
    key = ("main", main_sizes[-1], main_angle, 4, 1)
    if key in figures:
        r = figures[key]["ratio"]
        targets.append([f"4 threads, mode 1, {megapixels(main_sizes[-1])}: ratio <= 1.2", f"{r:.2f}",
                        verdict(r <= 1.2)])
over = [k for k in keys if k[0] == "main" and figures[k]["peak"] > figures[k]["budget"]]
worst = max((figures[k]["peak"] - figures[k]["budget"] for k in keys if k[0] == "main"), default=None)
if worst is not None:
    targets.append(["peak RSS <= input + 64 MiB, every size, thread count and mode",
                    f"{len(over)} row(s) over" + ("" if over else f"; least headroom {-worst / MiB:.1f} MiB"),
                    verdict(not over)])
big_keys = [k for k in keys if k[0] == "big"]
if big_keys:
    over_big = [k for k in big_keys if figures[k]["peak"] > figures[k]["budget"]]
    targets.append([f"{big_keys[0][1]} at {big_keys[0][2]} degrees: peak RSS <= input + 64 MiB",
                    ", ".join(f"{k[3]} thr: {figures[k]['peak'] / MiB:.0f} of {figures[k]['budget'] / MiB:.0f} MiB"
                              for k in big_keys), verdict(not over_big)])
if main_sizes:
    key = ("main", main_sizes[-1], main_angle, 1, 1)
    if key in figures:
        r = figures[key]["ratio"]
        targets.append([f"goal (fast kernel): 1 thread, mode 1, {megapixels(main_sizes[-1])}: ratio <= 1.3",
                        f"{r:.2f}", verdict(r <= 1.3)])
        r = figures[key]["replace_ratio"]
        if r is not None:
            targets.append([f"1 thread, mode 1, {megapixels(main_sizes[-1])}, replacing an output: ratio <= 1.25",
                            f"{r:.2f}", verdict(r <= 1.25)])

# Phase profiles: the median of each phase over the runs, per profile.
profile_order = []
phase_order = defaultdict(list)
phase_times = defaultdict(list)
phase_faults = defaultdict(list)
phase_notes = {}
for line in open(phases_path):
    fields = line.rstrip("\n").split("\t")
    profile, run, name = fields[0], fields[1], fields[2]
    if profile not in profile_order:
        profile_order.append(profile)
    if name == "#":
        phase_notes.setdefault(profile, fields[3])
        continue
    if name not in phase_order[profile]:
        phase_order[profile].append(name)
    phase_times[(profile, name)].append(float(fields[3]))
    phase_faults[(profile, name)].append(int(fields[4]))
phase_tables = []
for profile in profile_order:
    total = statistics.median(phase_times[(profile, "total")])
    table = []
    for name in phase_order[profile]:
        m = statistics.median(phase_times[(profile, name)])
        table.append([name, f"{m:.3f}", f"{100 * m / total:.1f}%",
                      str(int(statistics.median(phase_faults[(profile, name)])))])
    title = ("literal path (VEERIX_LITERAL=1)" if profile == "literal" else f"VEERIX_THREADS={profile}")
    phase_tables.append((title, phase_notes.get(profile, ""), table))

runs = os.environ["RUNS"]
loads = [line.strip() for line in open(loads_path)]
intro = [f"Veerix at {os.environ['COMMIT']}, {datetime.date.today().isoformat()}; median of {runs} runs "
         f"(the big picture: its own run count); floor = io_floor in the same run",
         f"CPU: {os.environ['CPU_MODEL']}, {os.cpu_count()} CPUs; load average (1, 5, 15 min): " + "; ".join(loads)]
phase_header = ["phase", "seconds", "share", "minor faults"]
target_header = ["target", "now", "verdict"]

def write(formatter, lead):
    print()
    print(formatter(header, rows))
    print()
    for note in notes:
        print(lead + note)
    print()
    print(formatter(target_header, targets))
    for title, note, table in phase_tables:
        print()
        print(f"Phases at {last_size}, mode 1, {title}, median of {runs} runs" + (f" ({note})" if note else "") + ":")
        print()
        print(formatter(phase_header, table))

print_report(intro, write)
EOF
