#!/usr/bin/env bash
# bytes.sh PRESET: a build that must give the release build's bytes, built
# with only what the bytes need (the workflow PRESET-bytes: the tests labelled
# bytes, the command and the chart's generator), its bytes tests, then the
# bytes table against the native release build, which must give the same
# standard output and output files case for case.
#
# PRESET is native (-march=native), clang, or a cross target, aarch64 or
# riscv64, whose programs run under qemu-user (named on the command line,
# never registered with binfmt_misc).
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=${1:?usage: bytes.sh native|clang|aarch64|riscv64}
case "$preset" in
  native | clang) candidate=("build/$preset/Veerix") ;;
  aarch64 | riscv64) candidate=("qemu-$preset" -L "/usr/$preset-linux-gnu" "build/$preset/Veerix") ;;
  *)
    echo "bytes.sh: no bytes workflow for $preset" >&2
    exit 2
    ;;
esac

# The native side of the table; .ci/run has built it already.
if [ ! -x build/release/Veerix ] || [ ! -x build/release/bench/make_photo ]; then
  cmake --preset release
  cmake --build --preset release --target Veerix make_photo
fi

echo "-- $preset: build, the tests labelled bytes"
cmake --workflow --preset "$preset-bytes"
echo "-- $preset: the bytes table against the release build"
bash tests/cross_bytes/compare_builds.sh build/release/bench/make_photo build/release/Veerix "${candidate[@]}"
