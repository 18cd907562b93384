#!/usr/bin/env bash
# Peak memory of the Veerix command on canvases whose rows are longer than a
# band: a line 1 pixel wide turned to lie across, a line 1 pixel high, and a
# strip 8 rows high, each at 1, 4 and all threads (VEERIX_THREADS=0).
#
#   bash bench/wide_memory.sh
#
# Environment:
#   SCRATCH=/tmp/veerix-wide   where pictures and outputs go (about 0.5 GB at once)
#   VEERIX=build/release/Veerix  the command measured (another build, for a before/after)
#   THREADS="1 4 0"            values of VEERIX_THREADS
#   SHAPES="1x16777216@90 16777216x1@0 8388608x8@0 8388608x8@90"
#
# Reported for each shape and thread count: the input file's size, the peak
# resident set (`/usr/bin/time -f %M`), the bound (input size + 64 MiB) and how
# far below or over it the peak is; then the same table as markdown.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
SCRATCH=${SCRATCH:-/tmp/veerix-wide}
THREADS=${THREADS:-"1 4 0"}
SHAPES=${SHAPES:-"1x16777216@90 16777216x1@0 8388608x8@0 8388608x8@90"}

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target Veerix make_photo >&2
VEERIX=${VEERIX:-$root/build/release/Veerix}
make_photo=$root/build/release/bench/make_photo

mkdir -p "$SCRATCH"
out=$SCRATCH/out.bmp
peak=$SCRATCH/peak.txt
rows=()
cleanup() {
    rm -f "$SCRATCH"/shape-*.bmp "$out" "$peak"
    rmdir "$SCRATCH" 2>/dev/null || true
}
trap cleanup EXIT

for shape in $SHAPES; do
    size=${shape%@*}
    angle=${shape#*@}
    photo=$SCRATCH/shape-$size.bmp
    [ -e "$photo" ] || "$make_photo" "${size%x*}" "${size#*x}" "$photo" 1
    input=$(stat -c %s "$photo")
    for threads in $THREADS; do
        rm -f "$out"
        VEERIX_THREADS=$threads /usr/bin/time -f %M -o "$peak" "$VEERIX" "$angle" "$photo" "$out" >/dev/null
        kib=$(tail -n 1 "$peak")
        rows+=("$size|$angle|$threads|$input|$kib")
        echo "== $size at $angle, VEERIX_THREADS=$threads: peak $((kib / 1024)) MiB" >&2
    done
done

python3 - "$VEERIX" "${rows[@]}" <<'EOF'
import sys
MiB = 2**20
header = ["picture", "angle", "VEERIX_THREADS", "input MiB", "peak MiB", "bound MiB", "over the input MiB", "bound"]
table = []
for row in sys.argv[2:]:
    size, angle, threads, input_bytes, kib = row.split("|")
    peak = int(kib) * 1024
    bound = int(input_bytes) + 64 * MiB
    table.append([size.replace("x", " x "), angle, threads, f"{int(input_bytes) / MiB:.1f}", f"{peak / MiB:.1f}",
                  f"{bound / MiB:.1f}", f"{(peak - int(input_bytes)) / MiB:+.1f}", "ok" if peak <= bound else "OVER"])
print(f"command: {sys.argv[1]}")
widths = [max(len(str(c)) for c in column) for column in zip(header, *table)]
for line in [header] + table:
    print("  ".join(str(c).rjust(w) for c, w in zip(line, widths)))
print()
print("| " + " | ".join(header) + " |")
print("|" + "|".join("---" for _ in header) + "|")
for line in table:
    print("| " + " | ".join(line) + " |")
EOF
