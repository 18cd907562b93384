#!/usr/bin/env bash
# compare_builds.sh [--jobs N] MAKE_PHOTO REFERENCE CANDIDATE_WORD...
#
# Runs a table of cases with two builds of Veerix and fails unless the
# candidate prints the reference's standard output and writes its output file
# byte for byte, with the same exit status. REFERENCE is the native build's
# command; the candidate is given as the words that start it, so that it may
# run under an emulator or Wine:
#
#   compare_builds.sh build/release/bench/make_photo build/release/Veerix \
#       qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/Veerix
#
# The input pictures are made by MAKE_PHOTO (bench/make_photo.cpp, integer
# arithmetic only, so the same bytes everywhere), run natively. The table:
#  - sizes from 1 x 1 to 200 x 117, each with every angle below in all four
#    modes;
#  - 2000 x 1500 once at each angle, the modes in turn (an emulator is slow,
#    so big pictures stay few);
#  - angles 0, -0, 0.5, 1e-9, 30, 45, 89.999, 90, 123.456, 1e6, 1e15, 1e20
#    and 1e308;
#  - a few refused runs, whose reports must match too.
# The reference always runs with one thread; the candidate with one, or with
# three on the larger small pictures and one, three or eight on the big one,
# for the bytes must not depend on the thread count. A run that takes more
# than RUN_SECONDS (default 300) is stopped and counts as a difference.
# Both run in the same scratch folder with relative file names, so the words
# they print are the same on every platform. Cases run N at a time (default:
# the processors this process may use).
set -u

jobs=$(nproc)
if [ "${1:-}" = --jobs ]; then
  jobs=$2
  shift 2
fi
if [ $# -lt 3 ]; then
  echo "usage: compare_builds.sh [--jobs N] MAKE_PHOTO REFERENCE CANDIDATE_WORD..."
  exit 2
fi
# Names given relative to the caller's folder still work from the scratch folder.
absolute() {
  if [[ $1 == */* && -e $1 ]]; then realpath "$1"; else printf '%s\n' "$1"; fi
}
make_photo=$(absolute "$1")
reference=$(absolute "$2")
shift 2
candidate=()
for word in "$@"; do
  candidate+=("$(absolute "$word")")
done

run_seconds=${RUN_SECONDS:-300}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2
mkdir verdicts

angles=(0 -0 0.5 1e-9 30 45 89.999 90 123.456 1e6 1e15 1e20 1e308)
mode_options=("-m0 -b(10,20,30)" "-m1" "-m2 -b(255,255,255) -d(12,200,90)" "-m3 -b(0,0,0)")
small_sizes=(1x1 2x1 1x3 2x2 3x2 5x7 16x9 63x31 200x117)

# One case a line: name|input|angle|options|candidate's threads|must succeed
cases=()
seed=1
for size in "${small_sizes[@]}" 2000x1500; do
  "$make_photo" "${size%x*}" "${size#*x}" "in-$size.bmp" "$seed" >/dev/null || {
    echo "FAIL: $make_photo could not make a $size picture"
    exit 1
  }
  seed=$((seed + 1))
done
for size in "${small_sizes[@]}"; do
  threads=1
  [ "${size%x*}" -ge 63 ] && threads=3
  for angle in "${angles[@]}"; do
    for mode in 0 1 2 3; do
      cases+=("$size-$angle-m$mode|in-$size.bmp|$angle|${mode_options[$mode]}|$threads|yes")
    done
  done
done
big_threads=(1 3 8)
index=0
for angle in "${angles[@]}"; do
  mode=$((index % 4))
  threads=${big_threads[$((index % 3))]}
  cases+=("2000x1500-$angle-m$mode|in-2000x1500.bmp|$angle|${mode_options[$mode]}|$threads|yes")
  index=$((index + 1))
done
# Refused runs: a word that is no angle, a missing input, mode 2 without a
# blend colour, a file cut short.
head -c 100 in-63x31.bmp >cut.bmp
cases+=("word-not-an-angle|in-5x7.bmp|abc|-m1|1|no")
cases+=("missing-input|no-such.bmp|30|-m1|1|no")
cases+=("mode-2-without-blend|in-5x7.bmp|30|-m2|1|no")
cases+=("file-cut-short|cut.bmp|30|-m1|1|no")

# Runs one case with both builds and leaves a verdict file: empty when the
# bytes match, else what differs.
run_case() {
  local name input angle options threads must_succeed
  IFS='|' read -r name input angle options threads must_succeed <<<"$1"
  local -a words
  read -r -a words <<<"$options"
  local verdict="verdicts/$name"
  VEERIX_THREADS=1 timeout "$run_seconds" "$reference" "$angle" "$input" "ref-$name.bmp" "${words[@]}" >"ref-$name.out" 2>"ref-$name.err"
  local reference_status=$?
  VEERIX_THREADS=$threads timeout "$run_seconds" "${candidate[@]}" "$angle" "$input" "cand-$name.bmp" "${words[@]}" \
    >"cand-$name.out" 2>"cand-$name.err"
  local candidate_status=$?
  {
    if [ "$must_succeed" = yes ] && { [ $reference_status != 0 ] || [ ! -s "ref-$name.bmp" ]; }; then
      echo "the reference build did not write its output (exit status $reference_status)"
    fi
    if [ "$must_succeed" = no ] && [ $reference_status != 1 ]; then
      echo "the reference build did not refuse the run (exit status $reference_status)"
    fi
    if [ $reference_status != $candidate_status ]; then
      echo "exit status $candidate_status, the reference's $reference_status"
    fi
    if ! cmp -s "ref-$name.out" "cand-$name.out"; then
      echo "standard output differs: $(cmp "ref-$name.out" "cand-$name.out" 2>&1 | head -1)"
    fi
    if [ -s "cand-$name.err" ]; then
      echo "the candidate wrote to standard error: $(head -c 300 "cand-$name.err")"
    fi
    if [ -e "ref-$name.bmp" ] || [ -e "cand-$name.bmp" ]; then
      if ! cmp -s "ref-$name.bmp" "cand-$name.bmp"; then
        echo "the output file differs: $(cmp "ref-$name.bmp" "cand-$name.bmp" 2>&1 | head -1)"
      fi
    fi
  } >"$verdict"
  rm -f "ref-$name."* "cand-$name."*
}

running=0
for line in "${cases[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_case "$line" &
  running=$((running + 1))
done
wait

same=0
failed=0
for line in "${cases[@]}"; do
  name=${line%%|*}
  if [ ! -e "verdicts/$name" ]; then
    echo "$name: no verdict (the case did not finish)"
    failed=$((failed + 1))
  elif [ -s "verdicts/$name" ]; then
    echo "$name:"
    sed 's/^/    /' "verdicts/$name"
    failed=$((failed + 1))
  else
    same=$((same + 1))
  fi
done
echo "$same of ${#cases[@]} cases gave the reference's bytes (${candidate[*]})"
[ $failed = 0 ]
