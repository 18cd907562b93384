#!/usr/bin/env bash
# VEERIX_THREADS=0 starts one thread per processor the command may run on,
# its own thread, which writes, among them from three on: under taskset -c 0
# it starts none beside its own thread, as with VEERIX_THREADS=1, however
# many the machine has; on two processors two workers, on four three.
# strace counts the threads the command creates.
# Usage: affinity_test.sh VEERIX_BINARY
set -euo pipefail
veerix=$1
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 300 x 200 picture: enough bands for every worker.
python3 - "$work/in.bmp" <<'PY'
import struct, sys
w, h = 300, 200
stride = 3 * w + w % 4
header = b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + \
    struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
open(sys.argv[1], "wb").write(header + bytes(i * 7 % 256 for i in range(stride * h)))
PY

# Threads the command creates with these processors and this VEERIX_THREADS.
threads_started() {
  # LeakSanitizer cannot work under strace.
  VEERIX_THREADS=$2 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" taskset -c "$1" strace -f -qq -e trace=clone,clone3 -o "$work/trace" \
    "$veerix" 30 "$work/in.bmp" "$work/out.bmp" >/dev/null
  grep -c -E '^[0-9]+ +clone3?\(' "$work/trace" || true
}

fail=0
check() {
  if [ "$2" != "$3" ]; then echo "FAILED: $1: $2 threads started, expected $3"; fail=1; fi
}
first=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
# A sanitizer build starts a thread of its own: the threads of one worker
# are the base.
base=$(threads_started "$first" 1)
check "one processor, VEERIX_THREADS=0" "$(threads_started "$first" 0)" "$base"
# The count sees workers where there are some.
check "one processor, VEERIX_THREADS=3" "$(threads_started "$first" 3)" $((base + 3))
# Where the mask holds that many processors (and no CPU quota grants
# fewer, which none of the machines it runs on sets).
mapfile -t allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
if [ "${#allowed[@]}" -ge 2 ]; then
  check "two processors, VEERIX_THREADS=0" "$(threads_started "${allowed[0]},${allowed[1]}" 0)" $((base + 2))
fi
if [ "${#allowed[@]}" -ge 4 ]; then
  check "four processors, VEERIX_THREADS=0" \
    "$(threads_started "${allowed[0]},${allowed[1]},${allowed[2]},${allowed[3]}" 0)" $((base + 3))
fi
exit $fail
