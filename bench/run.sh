#!/usr/bin/env bash
# End-to-end timing of the Veerix command against the I/O floor.
#
#   bash bench/run.sh
#
# Environment:
#   RUNS=5                    timed runs of each (size, mode), and of the floor
#   SCRATCH=/tmp/veerix-bench where pictures and outputs go
#   KEEP=0                    1 keeps the pictures and outputs afterwards
#   ANGLE=30                  degrees
#   SIZES="4000x3000 8000x6000"
#   PHASES=1                  0 skips the phase profile at the largest size
#
# For every size a photo-like picture is generated (make_photo); for every
# mode 0..3 the command and io_floor (read the input once, write a file of
# the output's size) run RUNS times each, interleaved and alternating which
# goes first, so that the load of a shared machine drifts into both alike.
# Reported: median wall seconds, the floor's median, their ratio, the peak
# resident size (from /usr/bin/time -v), the memory budget
# 4 B * (source + canvas pixels) / 2^20 + 16 MiB, and each mode's time
# relative to mode 1. The table is printed once aligned and once as markdown.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
RUNS=${RUNS:-5}
SCRATCH=${SCRATCH:-/tmp/veerix-bench}
KEEP=${KEEP:-0}
ANGLE=${ANGLE:-30}
SIZES=${SIZES:-"4000x3000 8000x6000"}
PHASES=${PHASES:-1}

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target Veerix make_photo io_floor phase_profile
bin=$root/build/release
veerix=$bin/Veerix
make_photo=$bin/bench/make_photo
io_floor=$bin/bench/io_floor
phase_profile=$bin/bench/phase_profile

mkdir -p "$SCRATCH"
results=$SCRATCH/results.tsv
phases=$SCRATCH/phases.tsv
timing=$SCRATCH/time.txt
out=$SCRATCH/out.bmp
floor_out=$SCRATCH/floor.bmp
photos=()

cleanup() {
    rm -f "$out" "$floor_out" "$timing"
    if [ "$KEEP" != 1 ]; then
        rm -f "${photos[@]}" "$results" "$phases"
        rmdir "$SCRATCH" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# run_timed KIND SIZE MODE RUN COMMAND...: one timed run, appended to results.
run_timed() {
    local kind=$1 size=$2 mode=$3 run=$4
    shift 4
    # Each run creates its output afresh (removed untimed), like a first run.
    if [ "$kind" = command ]; then rm -f "$out"; else rm -f "$floor_out"; fi
    local start end rss
    start=$(date +%s%N)
    if ! /usr/bin/time -v -o "$timing" "$@" >/dev/null; then
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    end=$(date +%s%N)
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timing")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$mode" "$kind" "$run" "$((end - start))" "$rss" >>"$results"
}

# BMP width and height (signed 32-bit little-endian at offset 18).
bmp_size() {
    od -An -t d4 -j 18 -N 8 "$1" | awk '{ print $1, ($2 < 0 ? -$2 : $2) }'
}

mode_options() {
    case $1 in
    0) echo "-m0" ;;
    1) echo "-m1" ;;
    2) echo "-m2 -b(255,255,255) -d(0,0,0)" ;;
    3) echo "-m3 -b(255,255,255)" ;;
    esac
}

: >"$results"
: >"$phases"
canvas_sizes=""
for size in $SIZES; do
    width=${size%x*}
    height=${size#*x}
    photo=$SCRATCH/photo-$size.bmp
    photos+=("$photo")
    echo "== $size: generating $photo" >&2
    "$make_photo" "$width" "$height" "$photo" 1
    cat "$photo" >/dev/null  # into the page cache before the first timed read
    for mode in 0 1 2 3; do
        # shellcheck disable=SC2046  # the option words are meant to split
        set -- $(mode_options "$mode")
        echo "== $size mode $mode: $RUNS runs of Veerix $ANGLE $* and of the floor" >&2
        for run in $(seq 1 "$RUNS"); do
            if [ $((run % 2)) = 1 ]; then
                run_timed floor "$size" "$mode" "$run" "$io_floor" "$ANGLE" "$photo" "$floor_out"
                run_timed command "$size" "$mode" "$run" "$veerix" "$ANGLE" "$photo" "$out" "$@"
            else
                run_timed command "$size" "$mode" "$run" "$veerix" "$ANGLE" "$photo" "$out" "$@"
                run_timed floor "$size" "$mode" "$run" "$io_floor" "$ANGLE" "$photo" "$floor_out"
            fi
        done
        # The floor must write exactly the bytes the command writes.
        "$io_floor" "$ANGLE" "$photo" "$floor_out"
        command_bytes=$(stat -c %s "$out")
        floor_bytes=$(stat -c %s "$floor_out")
        if [ "$command_bytes" != "$floor_bytes" ]; then
            echo "run.sh: the floor wrote $floor_bytes bytes, the command $command_bytes" >&2
            exit 1
        fi
    done
    canvas_sizes="$canvas_sizes $size=$(bmp_size "$out" | tr ' ' x)"
done

last_size=${SIZES##* }
if [ "$PHASES" = 1 ]; then
    echo "== $last_size mode 1: $RUNS runs of phase_profile" >&2
    for run in $(seq 1 "$RUNS"); do
        rm -f "$out"
        "$phase_profile" "$ANGLE" "$SCRATCH/photo-$last_size.bmp" "$out" -m1 |
            awk -v run="$run" '!/^#/ && $1 != "phase" { print run "\t" $1 "\t" $2 }' >>"$phases"
    done
fi

CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
export CPU_MODEL ANGLE RUNS
python3 - "$results" "$phases" "$canvas_sizes" "$last_size" <<'EOF'
import os
import statistics
import sys
from collections import defaultdict

results_path, phases_path, canvas_text, last_size = sys.argv[1:5]
canvas = dict(item.split("=") for item in canvas_text.split())
times = defaultdict(list)
rss = defaultdict(list)
sizes = []
for line in open(results_path):
    size, mode, kind, run, ns, kib = line.split("\t")
    if size not in sizes:
        sizes.append(size)
    times[(size, int(mode), kind)].append(int(ns) / 1e9)
    rss[(size, int(mode), kind)].append(int(kib) / 1024)

def pixels(text):
    w, h = text.split("x")
    return int(w) * int(h)

def megapixels(size):
    count = pixels(size) / 1e6
    return f"{count:.0f} MP" if count >= 10 else f"{count:.2f} MP"

header = ["size", "mode", "median s", "floor s", "ratio", "peak RSS MiB", "budget MiB", "vs mode 1"]
rows = []
for size in sizes:
    budget = 4 * (pixels(size) + pixels(canvas[size])) / 2**20 + 16
    mode1 = statistics.median(times[(size, 1, "command")])
    for mode in range(4):
        command = statistics.median(times[(size, mode, "command")])
        floor = statistics.median(times[(size, mode, "floor")])
        peak = max(rss[(size, mode, "command")])
        rows.append([f"{megapixels(size)} ({size})", str(mode), f"{command:.3f}", f"{floor:.3f}",
                     f"{command / floor:.2f}", f"{peak:.1f}", f"{budget:.1f}", f"{command / mode1:.2f}"])

notes = []
if len(sizes) >= 2:
    small, large = sizes[0], sizes[-1]
    t_small = statistics.median(times[(small, 1, "command")])
    t_large = statistics.median(times[(large, 1, "command")])
    f_small = statistics.median(times[(small, 1, "floor")])
    f_large = statistics.median(times[(large, 1, "floor")])
    notes.append(f"mode 1, {megapixels(large)} / {megapixels(small)}: time x{t_large / t_small:.2f}, "
                 f"floor x{f_large / f_small:.2f}, source pixels x{pixels(large) / pixels(small):.2f}, "
                 f"canvas pixels x{pixels(canvas[large]) / pixels(canvas[small]):.2f}")
for size in sizes:
    notes.append(f"{size}: canvas {canvas[size]} at {os.environ['ANGLE']} degrees")

phase_rows = []
phase_times = defaultdict(list)
order = []
for line in open(phases_path):
    run, name, seconds = line.split("\t")
    if name not in order:
        order.append(name)
    phase_times[name].append(float(seconds))
if phase_times:
    total = statistics.median(phase_times["total"])
    for name in order:
        median = statistics.median(phase_times[name])
        phase_rows.append([name, f"{median:.3f}", f"{100 * median / total:.1f}%"])

def aligned(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    lines = ["  ".join(cell.rjust(width) for cell, width in zip(row, widths)) for row in [header] + rows]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines)

def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)

runs = os.environ["RUNS"]
print()
print(f"Veerix {os.environ['ANGLE']} degrees, median of {runs} runs; floor = io_floor in the same run; "
      f"CPU: {os.environ['CPU_MODEL']}, {os.cpu_count()} CPUs")
print(aligned(header, rows))
for note in notes:
    print(note)
if phase_rows:
    print()
    print(f"Phases at {last_size}, mode 1 (phase_profile, median of {runs} runs):")
    print(aligned(["phase", "seconds", "share"], phase_rows))

print()
print("---- markdown ----")
print(markdown(header, rows))
print()
for note in notes:
    print(f"- {note}")
if phase_rows:
    print()
    print(f"Phases at {last_size}, mode 1 (median of {runs} runs of `phase_profile`):")
    print()
    print(markdown(["phase", "seconds", "share"], phase_rows))
EOF
