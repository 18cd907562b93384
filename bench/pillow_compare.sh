#!/usr/bin/env bash
# The Veerix command against Pillow's transpose(ROTATE_90), a plain quarter
# turn with no sampling, side by side on the same photo-like BMP: both whole
# processes that read the file, turn it and write a BMP file.
#
#   bash bench/pillow_compare.sh
#
# Environment:
#   RUNS=7                   paired runs; which of the two goes first alternates
#   SIZE=8000x6000
#   MODE=1                   the command's mode (-mMODE)
#   REPLACE=0                1 writes each output over the one the run before left
#   SCRATCH=/tmp/veerix-pillow
#   PYTHON=/usr/bin/python3  with Debian's python3-pil
#   VEERIX=build/release/Veerix  the command measured (another build, for a before/after)
#
# Reported: each one's median wall seconds (spread = (slowest - fastest) /
# median), and how many times faster the command is; both outputs are checked
# to be the same picture (Pillow writes no padding of its own, so the pixel
# bytes are compared).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
RUNS=${RUNS:-7}
SIZE=${SIZE:-8000x6000}
MODE=${MODE:-1}
REPLACE=${REPLACE:-0}
SCRATCH=${SCRATCH:-/tmp/veerix-pillow}
PYTHON=${PYTHON:-/usr/bin/python3}

"$PYTHON" -c 'import PIL' 2>/dev/null || {
    echo "pillow_compare.sh: $PYTHON cannot import PIL (apt-get install python3-pil)" >&2
    exit 1
}
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target Veerix make_photo >&2
veerix=${VEERIX:-$root/build/release/Veerix}

mkdir -p "$SCRATCH"
photo=$SCRATCH/photo.bmp
ours=$SCRATCH/veerix.bmp
theirs=$SCRATCH/pillow.bmp
times=$SCRATCH/times.txt
cleanup() { rm -f "$photo" "$ours" "$theirs" "$times"; rmdir "$SCRATCH" 2>/dev/null || true; }
trap cleanup EXIT

"$root/build/release/bench/make_photo" "${SIZE%x*}" "${SIZE#*x}" "$photo" 1
cat "$photo" >/dev/null
pillow_turn='import sys
from PIL import Image
Image.open(sys.argv[1]).transpose(Image.Transpose.ROTATE_90).save(sys.argv[2])'

timed() {
    local name=$1 target=$2 start end
    shift 2
    [ "$REPLACE" = 1 ] || rm -f "$target"
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo "$name $((end - start))" >>"$times"
}
: >"$times"
for run in $(seq 1 "$RUNS"); do
    if [ $((run % 2)) = 1 ]; then
        timed veerix "$ours" "$veerix" 90 "$photo" "$ours" "-m$MODE"
        timed pillow "$theirs" "$PYTHON" -c "$pillow_turn" "$photo" "$theirs"
    else
        timed pillow "$theirs" "$PYTHON" -c "$pillow_turn" "$photo" "$theirs"
        timed veerix "$ours" "$veerix" 90 "$photo" "$ours" "-m$MODE"
    fi
done

"$PYTHON" - "$times" "$ours" "$theirs" "$SIZE" "$MODE" "$REPLACE" "$("$PYTHON" -c 'import PIL; print(PIL.__version__)')" "$veerix" <<'EOF'
import statistics
import sys
from PIL import Image

times_path, ours, theirs, size, mode, replace, version = sys.argv[1:8]
times = {"veerix": [], "pillow": []}
for line in open(times_path):
    name, ns = line.split()
    times[name].append(int(ns) / 1e9)
if Image.open(ours).tobytes() != Image.open(theirs).tobytes():
    sys.exit("pillow_compare.sh: the two outputs are different pictures")
median = {name: statistics.median(values) for name, values in times.items()}
spread = {name: (max(v) - min(v)) / median[name] for name, v in times.items()}
print(f"{sys.argv[8]}: {size} at 90 degrees, {len(times['veerix'])} paired runs, "
      f"{'over existing outputs' if replace == '1' else 'new outputs'}, Pillow {version}")
print()
print("| program | median s | spread |")
print("|---|---|---|")
print(f"| Veerix 90 -m{mode} | {median['veerix']:.3f} | {100 * spread['veerix']:.0f}% |")
print(f"| Pillow transpose(ROTATE_90) | {median['pillow']:.3f} | {100 * spread['pillow']:.0f}% |")
print()
print(f"Veerix is {median['pillow'] / median['veerix']:.2f}x faster (target: at least 2.5x)")
EOF
