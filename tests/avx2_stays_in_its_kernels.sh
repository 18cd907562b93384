#!/usr/bin/env bash
# avx2_stays_in_its_kernels.sh OBJDUMP FILE...
#
# The AVX2 row kernels (rotate/row_kernel_avx2.cpp, compiled with -mavx2) run
# only where the processor has AVX2; every other function must run on any
# x86-64 processor. Disassembles each library or program with OBJDUMP and
# fails where a function outside the namespace veerix::avx2 holds an
# instruction of the AVX family: one naming a ymm or zmm register, or any
# VEX- or EVEX-encoded one (its mnemonic begins with v; the xmm forms fault
# without AVX as well). Such a function is typically an inline function or a
# template of a shared header that the AVX2 file used without inlining it:
# its copy there is AVX code, and the linker may keep that copy for every
# caller. Fails as well where a file shows no instructions, or where no file
# shows the kernels' own AVX code: then the check has seen nothing.
set -u
objdump=$1
shift
[ $# -gt 0 ] || { echo "no file to disassemble"; exit 2; }

own=0
failed=0
for file in "$@"; do
  if ! listing=$("$objdump" -d --no-show-raw-insn "$file" 2>&1); then
    printf '%s cannot disassemble %s:\n%s\n' "$objdump" "$file" "$listing" | head -20
    exit 1
  fi
  # Function labels are "ADDRESS <SYMBOL>:", instructions "ADDRESS:" and the
  # instruction after a tab (GNU's and LLVM's objdump alike). The symbols are
  # left mangled, in which everything of veerix::avx2, its lambdas and clones
  # included, starts with _ZN6veerix4avx2 (or _ZZN6veerix4avx2 for what is
  # local to one of its functions) and a further name.
  verdict=$(awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); name = substr(name, 1, length(name) - 2); next }
    /^Disassembly of section / { name = "(no symbol, section " $4 ")"; next }
    /^[[:space:]]*[0-9a-f]+:[[:space:]]/ {
      ++instructions
      text = substr($0, index($0, "\t") + 1)
      if (text ~ /%[yz]mm[0-9]/ || text ~ /^(\{[a-z0-9]+\} +)?v[a-z]/) {
        if (name ~ /^_ZZ?N6veerix4avx2[0-9L]/) {
          ++own
        } else if (!(name in seen)) {
          seen[name] = 1
          print "stray " name ": " text
        }
      }
    }
    END { print "instructions " instructions + 0; print "own " own + 0 }' <<<"$listing")
  if [ "$(sed -n 's/^instructions //p' <<<"$verdict")" = 0 ]; then
    printf '%s shows no instructions in %s\n' "$objdump" "$file"
    exit 1
  fi
  own=$((own + $(sed -n 's/^own //p' <<<"$verdict")))
  if strays=$(sed -n 's/^stray //p' <<<"$verdict") && [ -n "$strays" ]; then
    command -v c++filt >/dev/null && strays=$(c++filt <<<"$strays")
    printf 'AVX code outside the AVX2 kernels in %s:\n%s\n' "$file" "$(head -20 <<<"$strays")"
    failed=1
  fi
done

if [ "$own" = 0 ]; then
  echo "no AVX code of the AVX2 kernels (veerix::avx2) in $*: nothing was checked"
  exit 1
fi
[ $failed = 0 ]
