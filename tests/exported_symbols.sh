#!/usr/bin/env bash
# Checks what the shared library exports against the committed list
# (packaging/libveerix.symbols: one name a line, # for comments, a version
# after a name): the same names, nothing more, nothing less.
#
#   exported_symbols.sh elf NM OBJDUMP libveerix.so LIST VERSION_NODE SONAME
#       every defined dynamic symbol (nm -D --defined-only) is a function
#       bound to VERSION_NODE, which the library defines, and its SONAME is
#       SONAME;
#   exported_symbols.sh pe OBJDUMP libveerix-N.dll LIST
#       the DLL's export table.
#
# A difference is printed as a diff from the list to the library, so that
# the list can be brought up to date from it.
set -euo pipefail

fail() {
  echo "FAILED: $*"
  exit 1
}

kind=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$kind" in
  elf)
    nm=$2 objdump=$3 library=$4 list=$5 node=$6 soname=$7
    "$nm" -D --defined-only "$library" >"$work/nm.txt" || fail "$nm cannot read $library"
    : >"$work/exported"
    found_node=0
    while read -r _ type name; do
      # The version node itself (GNU nm prints NODE, LLVM's NODE@@NODE).
      if [ "$type" = A ] && { [ "$name" = "$node" ] || [ "$name" = "$node@@$node" ]; }; then
        found_node=1
        continue
      fi
      case "$name" in
        *@@"$node") ;;
        *) fail "$name is exported without the version $node" ;;
      esac
      [ "$type" = T ] || fail "${name%@@*} is exported as a symbol of type $type, not as a function"
      echo "${name%@@*}" >>"$work/exported"
    done <"$work/nm.txt"
    [ "$found_node" = 1 ] || fail "$library defines no version $node"
    actual_soname=$("$objdump" -p "$library" | sed -n 's/^ *SONAME *//p')
    [ "$actual_soname" = "$soname" ] || fail "the SONAME of $library is \"$actual_soname\", not $soname"
    ;;
  pe)
    objdump=$2 library=$3 list=$4
    # The names follow the line "[Ordinal/Name Pointer] Table", one a line
    # as "[ index] name", up to the next empty line.
    "$objdump" -p "$library" >"$work/objdump.txt" || fail "$objdump cannot read $library"
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/objdump.txt" \
      | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' >"$work/exported"
    ;;
  *)
    fail "the first word is elf or pe, not $kind"
    ;;
esac

sed -n 's/^\(veerix_[A-Za-z0-9_]*\).*/\1/p' "$list" | LC_ALL=C sort >"$work/listed"
LC_ALL=C sort "$work/exported" >"$work/exported.sorted"
[ -s "$work/listed" ] || fail "$list names no function"
if ! diff -u --label "listed ($list)" --label "exported ($library)" "$work/listed" "$work/exported.sorted"; then
  fail "$library exports other functions than $list names (diff above: - only listed, + only exported)"
fi
echo "$library exports the $(wc -l <"$work/listed") functions of $list and nothing else"
