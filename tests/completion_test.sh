#!/usr/bin/env bash
# The bash completion of Veerix: sources the completion file, checks that it
# registers itself for Veerix, then calls its function the way bash does,
# with COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set, in a scratch
# folder, and compares the candidates and the readline options it asks for
# with the expected ones exactly.
#
#   bash tests/completion_test.sh packaging/bash-completion/Veerix
set -u

completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub 'two words'
touch a.bmp b.BMP c.txt 'my pic.bmp' p:q.bmp sub/d.bmp sub/e.png 'two words/f.bmp'

# shellcheck source=/dev/null
source "$completion"

failures=0
checks=0

registered=$(complete -p Veerix 2>&1)
checks=$((checks + 1))
if [ "$registered" != "complete -F _veerix Veerix" ]; then
    echo "FAIL: complete -p Veerix printed: $registered"
    failures=$((failures + 1))
fi

# compopt only works while bash runs a completion; this stand-in records what
# the function asks for instead.
compopt()
{
    requested+=("$*")
}

# check LINE EXPECTED OPTIONS WORD...
#   LINE      the command line up to the cursor (COMP_LINE, COMP_POINT at its end)
#   EXPECTED  the candidates, sorted, separated by |
#   OPTIONS   the compopt calls, in order, separated by |
#   WORD...   COMP_WORDS as bash splits LINE (at blanks, : and =); the last
#             one is the word under the cursor
check()
{
    local line=$1 expected=$2 expected_options=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=(not-cleared)
    requested=()
    _veerix Veerix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got got_options
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    got_options=$(
        IFS='|'
        echo "${requested[*]}"
    )
    checks=$((checks + 1))
    if [ "$got" != "$expected" ] || [ "$got_options" != "$expected_options" ]; then
        echo "FAIL: [$line]"
        echo "  candidates: got [$got], expected [$expected]"
        echo "  compopt:    got [$got_options], expected [$expected_options]"
        failures=$((failures + 1))
    fi
}

all_paths='a.bmp|b.BMP|my pic.bmp|p:q.bmp|sub|two words'
all_options='-b(|-d(|-m0|-m1|-m2|-m3'
paths=-o\ filenames
options=-o\ filenames
paren="-o filenames|-o nospace"

# Word 1, the angle: nothing, not even file names.
check 'Veerix ' '' '' Veerix ''
check 'Veerix 3' '' '' Veerix 3
check 'Veerix -' '' '' Veerix -

# Words 2 and 3: folders and .bmp files in any case, never c.txt or e.png.
check 'Veerix 30 ' "$all_paths" "$paths" Veerix 30 ''
check 'Veerix 30 a.bmp ' "$all_paths" "$paths" Veerix 30 a.bmp ''
check 'Veerix -5 b' 'b.BMP' "$paths" Veerix -5 b
check 'Veerix 30 c' '' "$paths" Veerix 30 c
check 'Veerix 30 a.bmp s' 'sub' "$paths" Veerix 30 a.bmp s
check 'Veerix 30 sub/' 'sub/d.bmp' "$paths" Veerix 30 sub/
check 'Veerix 30 x' '' "$paths" Veerix 30 x
# Names with blanks, begun with a backslash or inside quotes.
check 'Veerix 30 my\ ' 'my pic.bmp' "$paths" Veerix 30 'my\ '
check "Veerix 30 'my" 'my pic.bmp' "$paths" Veerix 30 "'my"
check 'Veerix 30 "two words/' 'two words/f.bmp' "$paths" Veerix 30 '"two words/'
check "Veerix 30 'my pic'.b" 'my pic.bmp' "$paths" Veerix 30 "'my pic'.b"
check 'Veerix 30 two\ words/ f' '' "$paths" Veerix 30 'two\ words/' f
# Bash breaks p:q.bmp into p, : and q.bmp: the pieces are still word 2, and
# only the part after the : is replaced.
check 'Veerix 30 p:' 'q.bmp' "$paths" Veerix 30 p :
check 'Veerix 30 p:q' 'q.bmp' "$paths" Veerix 30 p : q
check 'Veerix 30 p:q.bmp ' "$all_paths" "$paths" Veerix 30 p : q.bmp ''
check 'Veerix 30 p:q.bmp a.bmp ' "$all_options" "$options" Veerix 30 p : q.bmp a.bmp ''

# Word 4 on: the option words. A lone -b( or -d( gets no blank after it.
check 'Veerix 30 a.bmp b.bmp ' "$all_options" "$options" Veerix 30 a.bmp b.bmp ''
check 'Veerix 30 a.bmp b.bmp -' "$all_options" "$options" Veerix 30 a.bmp b.bmp -
check 'Veerix 30 a.bmp b.bmp -m' '-m0|-m1|-m2|-m3' "$options" Veerix 30 a.bmp b.bmp -m
check 'Veerix 30 a.bmp b.bmp -m2' '-m2' "$options" Veerix 30 a.bmp b.bmp -m2
check 'Veerix 30 a.bmp b.bmp -b' '-b(' "$paren" Veerix 30 a.bmp b.bmp -b
check "Veerix 30 a.bmp b.bmp '-b" '-b(' "$paren" Veerix 30 a.bmp b.bmp "'-b"
check 'Veerix 30 a.bmp b.bmp -m2 -b\(1,2,3\) -d' '-d(' "$paren" Veerix 30 a.bmp b.bmp -m2 '-b\(1,2,3\)' -d
check 'Veerix 30 a.bmp b.bmp -m3 ' "$all_options" "$options" Veerix 30 a.bmp b.bmp -m3 ''
check 'Veerix 30 a.bmp b.bmp a' '' "$options" Veerix 30 a.bmp b.bmp a
check 'Veerix 30 a.bmp b.bmp -x' '' "$options" Veerix 30 a.bmp b.bmp -x

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
