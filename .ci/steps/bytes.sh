#!/usr/bin/env bash
# CI: the 64-bit Arm and RISC-V builds, cross-compiled and run under
# qemu-user (named on the command line, never registered with binfmt_misc):
# each target's whole test suite, then the bytes table against the native
# release build, which must give the same standard output and output files
# case for case.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The native side of the table; .ci/run has built it already.
if [ ! -x build/release/Veerix ] || [ ! -x build/release/bench/make_photo ]; then
  cmake --preset release
  cmake --build --preset release --target Veerix make_photo
fi

table() {
  bash tests/cross_bytes/compare_builds.sh build/release/bench/make_photo build/release/Veerix "$@"
}

# The -march=native build, when .ci/run has made it, beside the release one.
if [ -x build/native/Veerix ]; then
  echo "== -march=native: the bytes table against the release build"
  table build/native/Veerix
fi

for target in aarch64 riscv64; do
  echo "== $target: cross build, tests under qemu-$target"
  cmake --workflow --preset "$target"
  echo "== $target: the bytes table against the native build"
  table "qemu-$target" -L "/usr/$target-linux-gnu" "build/$target/Veerix"
done
