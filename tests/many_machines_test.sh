#!/usr/bin/env bash
# The README's "Many machines" command, run as the README prints it: the
# text of its code block is taken from README.md and run with GNU parallel
# in a scratch folder, on this machine only:
#  - with `machines=:` (this machine, the files in place);
#  - when rsync is installed, also on two stand-in remote machines: an ssh
#    stand-in that runs each command in a folder of its own, as a login on
#    another machine would, so that every picture really is sent, turned
#    and brought back, and must be gone from there afterwards.
# The pictures have blanks in their names and one of them is not a BMP
# file: it must fail, be named on standard error and count in the exit
# status, while the others come out as the very bytes that Veerix gives
# when run directly.
#
#   bash tests/many_machines_test.sh README.md path/to/Veerix
# Exit status 77: GNU parallel is not installed (the test is skipped).
set -u

readme=$(realpath "$1")
veerix=$(realpath "$2")
if ! command -v parallel >/dev/null 2>&1; then
    echo "GNU parallel is not installed (Debian: parallel); the Many machines command is not tested"
    exit 77
fi

command_text=$(awk '
    /^## / { inside = ($0 == "## Many machines") }
    inside && /^```/ { if (block) { if (text ~ /parallel /) { print text; exit } ; block = 0; text = "" } else { block = 1 }; next }
    inside && block { text = text $0 "\n" }
' "$readme")
if [ -z "$command_text" ]; then
    echo "FAIL: no code block with the parallel command under '## Many machines' in $readme"
    exit 1
fi
echo "The README's command:"
printf '%s\n' "$command_text"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# parallel keeps its state below $HOME; the stand-in Veerix is the build's.
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/bin"
ln -s "$veerix" "$scratch/bin/Veerix"
export PATH="$scratch/bin:$PATH"
# No citation notice in the test's output.
export PARALLEL=--will-cite
source_dir=$(dirname "$readme")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The pictures and what Veerix makes of each when run directly.
make_job() {
    local job=$1
    mkdir -p "$job/in/sub dir" "$job/expected/sub dir"
    cp "$source_dir/examples/chart.bmp" "$job/in/a chart.bmp"
    cp "$source_dir/examples/chart-30-m0.bmp" "$job/in/sub dir/b c.bmp"
    printf 'not a picture' >"$job/in/broken.bmp"
    printf 'not a picture either' >"$job/in/notes.txt"
    Veerix 30 "$job/in/a chart.bmp" "$job/expected/a chart.bmp" >/dev/null
    Veerix 30 "$job/in/sub dir/b c.bmp" "$job/expected/sub dir/b c.bmp" >/dev/null
    (cd "$job/in" && find . -type f -exec md5sum {} + | sort) >"$job/inputs.md5"
}

# run_job NAME MACHINES: runs the README's command in a fresh job folder
# with `machines` set, and checks its outcome.
run_job() {
    local name=$1 machines=$2 job="$scratch/$1"
    make_job "$job"
    echo "-- $name: machines=$machines"
    local status=0
    (cd "$job" && machines=$machines bash -c "$command_text") >"$job/stdout" 2>"$job/stderr" || status=$?
    sed 's/^/   stderr: /' "$job/stderr"

    [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1 (one picture failed)"
    grep -qx 'failed: in/broken.bmp' "$job/stderr" || fail "$name: the failed picture is not named on standard error"
    [ "$(grep -c '^failed: ' "$job/stderr")" -eq 1 ] || fail "$name: more than the one failure named"
    local listing
    listing=$(cd "$job" && find out -type f 2>/dev/null | LC_ALL=C sort | paste -sd '|')
    [ "$listing" = "out/a chart.bmp|out/sub dir/b c.bmp" ] || fail "$name: out holds [$listing]"
    for picture in "a chart.bmp" "sub dir/b c.bmp"; do
        cmp -s "$job/out/$picture" "$job/expected/$picture" \
            || fail "$name: out/$picture is not what Veerix makes of in/$picture"
    done
    (cd "$job/in" && find . -type f -exec md5sum {} + | sort) | cmp -s - "$job/inputs.md5" \
        || fail "$name: the input pictures changed"
}

run_job local :

if command -v rsync >/dev/null 2>&1; then
    # The ssh stand-in: `ssh [options] HOST COMMAND...` runs COMMAND with the
    # shell, as ssh does, in the folder of HOST below remotes, which is that
    # login's home. A login also sets SHELL, and parallel's remote worker
    # runs each job with $SHELL: without it (CI may run with no SHELL at
    # all) the job never runs and parallel still counts it as done.
    mkdir -p "$scratch/remotes"
    cat >"$scratch/bin/stand-in-ssh" <<EOF
#!/bin/sh
while [ \$# -gt 0 ]; do
    case \$1 in
        -l|-o|-p|-i|-S|-O|-F|-c|-e) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host=\$1
shift
[ "\$1" = "--" ] && shift
printf '%s\n' "\$*" >>"$scratch/remotes/\$host.log"
mkdir -p "$scratch/remotes/\$host"
cd "$scratch/remotes/\$host" && HOME="$scratch/remotes/\$host" SHELL=/bin/sh exec sh -c "\$*"
EOF
    chmod +x "$scratch/bin/stand-in-ssh"
    # One picture at a time on each, so that both get work.
    run_job remote "1/$scratch/bin/stand-in-ssh alpha,1/$scratch/bin/stand-in-ssh beta"
    # Both machines sent results back, and --cleanup left no picture on either.
    for host in alpha beta; do
        grep -q 'rsync --server --sender' "$scratch/remotes/$host.log" 2>/dev/null \
            || fail "remote: nothing was brought back from $host"
    done
    left=$(cd "$scratch/remotes" && find . -type f -name '*.bmp' | paste -sd '|')
    [ -z "$left" ] || fail "remote: pictures left on the remote machines: $left"
else
    echo "rsync is not installed (Debian: rsync): the transfers to other machines are not tested"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "the Many machines command works as the README says"
