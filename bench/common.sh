# shellcheck shell=bash disable=SC2154  # loads and root: set by the script that sources this
# Pieces that bench/run.sh and bench/floor_pairs.sh share; sourced, not run.
# Both set loads (the file of load averages) and root (the source tree) first.

# mode_options MODE: the command's option words for MODE; modes 2 and 3 take a
# white background, which the photo-like pictures have in areas of their own.
mode_options() {
    case $1 in
    0) echo "-m0" ;;
    1) echo "-m1" ;;
    2) echo "-m2 -b(255,255,255) -d(0,0,0)" ;;
    3) echo "-m3 -b(255,255,255)" ;;
    *)
        echo "bench: mode $1 is not 0 to 3" >&2
        return 1
        ;;
    esac
}

# note_load WHEN: appends the machine's load average, so that a report says
# how busy the shared machine was while it ran.
note_load() { echo "$1: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$loads"; }

# describe_run: exports CPU_MODEL and COMMIT (the tree's, marked when it has
# local changes or when VEERIX_COMMAND times another build) for the report.
describe_run() {
    CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
    COMMIT=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    if [ -n "$(git -C "$root" status --porcelain -- . 2>/dev/null)" ]; then COMMIT="$COMMIT (with local changes)"; fi
    if [ -n "${VEERIX_COMMAND:-}" ]; then COMMIT="$COMMIT, the command timed: $VEERIX_COMMAND"; fi
    export CPU_MODEL COMMIT
}

# use_scratch: makes the folder SCRATCH and names the files a run keeps there:
# results, phases, loads (the records), timing (/usr/bin/time's), out and
# floor_out (the two outputs) and photos (the pictures, added as they are
# made). On exit the outputs go and, unless KEEP=1, the pictures, the records
# (more may be added to records) and the folder.
use_scratch() {
    mkdir -p "$SCRATCH"
    # shellcheck disable=SC2034  # used by the script that sources this
    {
        results=$SCRATCH/results.tsv
        phases=$SCRATCH/phases.tsv
        loads=$SCRATCH/load.txt
        timing=$SCRATCH/time.txt
        out=$SCRATCH/out.bmp
        floor_out=$SCRATCH/floor.bmp
        photos=()
        records=("$results" "$phases" "$loads")
    }
    trap remove_scratch EXIT
}
remove_scratch() {
    rm -f "$out" "$floor_out" "$timing"
    if [ "$KEEP" != 1 ]; then
        rm -f "${photos[@]}" "${records[@]}"
        rmdir "$SCRATCH" 2>/dev/null || true
    fi
}
