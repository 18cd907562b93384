#!/usr/bin/env bash
# no_fused_multiply_add.sh [--expect-some] OBJDUMP PATTERN LIBRARY...
#
# Disassembles each library with OBJDUMP and fails when an instruction
# matches PATTERN (an extended regular expression for the target's fused
# multiply-add forms), or when OBJDUMP could not disassemble the code: an
# objdump for another processor prints "can't disassemble for architecture
# UNKNOWN!" and no instructions, and a search of that finds nothing. With
# --expect-some the verdict on the matches turns round, which proves on a
# probe that the pattern sees the target's fused forms.
set -u
expect_some=0
if [ "${1:-}" = --expect-some ]; then
  expect_some=1
  shift
fi
objdump=$1
pattern=$2
shift 2
[ $# -gt 0 ] || { echo "no library to disassemble"; exit 2; }

found=0
for library in "$@"; do
  if ! listing=$("$objdump" -d "$library" 2>&1); then
    printf '%s cannot disassemble %s:\n%s\n' "$objdump" "$library" "$listing" | head -20
    exit 1
  fi
  if grep -q -i "can't disassemble\|unknown architecture" <<<"$listing"; then
    printf '%s cannot disassemble %s: %s\n' "$objdump" "$library" \
      "$(grep -i -m1 "can't disassemble\|unknown architecture" <<<"$listing")"
    exit 1
  fi
  # An instruction line: its address, a colon and its encoding.
  if ! grep -q -E '^[[:space:]]*[0-9a-f]+:[[:space:]]+[0-9a-f]{2,}' <<<"$listing"; then
    printf '%s shows no instructions in %s\n' "$objdump" "$library"
    exit 1
  fi
  if matches=$(grep -E -i "$pattern" <<<"$listing"); then
    found=1
    [ $expect_some = 1 ] || printf 'fused multiply-add in %s:\n%s\n' "$library" "$(head -20 <<<"$matches")"
  fi
done

if [ $expect_some = 1 ]; then
  [ $found = 1 ] && exit 0
  echo "the probe's fused multiply-add was not recognised by the pattern $pattern"
  exit 1
fi
[ $found = 0 ]
