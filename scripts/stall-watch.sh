#!/bin/bash
# Runs a test program again and again and, the moment a line matching a
# pattern appears in its output, dumps the stack of every one of its threads
# with gdb (once per run), so that a stall seen once in a while under load can
# be read while it lasts rather than guessed at afterwards.
#
#   scripts/stall-watch.sh [-n RUNS] [-c CORES] [-o FOLDER] [-p PATTERN]... -- PROGRAM [ARGUMENTS...]
#
#   -n RUNS     how many runs (default 20)
#   -c CORES    a taskset core list for the program (default: not pinned)
#   -o FOLDER   where each run's output, its dumps and a summary go
#               (default: a new folder under /tmp)
#   -p PATTERN  an extended regular expression; may be given several times
#               (default: "not rendered in time|did not come within")
#
# GL and GUI programs need a display and a bus: run the whole script inside
# them, e.g.
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
#     scripts/stall-watch.sh -n 30 -c 2,3 -- build/onair-bundle/tests_onair --gtest_filter='Engines/OnAirPlaylist.*/GPUEngine'
# The program's own exit status is kept in the summary, one line a run.
set -u

runs=20
cores=
out=
patterns=()
while [ $# -gt 0 ]; do
    case "$1" in
    -n) runs=$2; shift 2 ;;
    -c) cores=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    -p) patterns+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "stall-watch: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [-n RUNS] [-c CORES] [-o FOLDER] [-p PATTERN]... -- PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
if ! command -v gdb > /dev/null; then
    echo "stall-watch: gdb is needed" >&2
    exit 2
fi
[ ${#patterns[@]} -eq 0 ] && patterns=("not rendered in time|did not come within")
pattern=$(IFS='|'; echo "${patterns[*]}")
[ -z "$out" ] && out=$(mktemp -d /tmp/stall-watch-XXXXXX)
mkdir -p "$out"
echo "stall-watch: $runs runs of $*; output in $out"

for run in $(seq 1 "$runs"); do
    log="$out/run-$run.log"
    if [ -n "$cores" ]; then
        taskset -c "$cores" "$@" > "$log" 2>&1 &
    else
        "$@" > "$log" 2>&1 &
    fi
    pid=$!
    dumped=no
    while kill -0 "$pid" 2> /dev/null; do
        if [ "$dumped" = no ] && grep -Eq "$pattern" "$log"; then
            gdb -p "$pid" -batch -ex "set pagination off" -ex "thread apply all bt" > "$log.stacks" 2>&1
            dumped=yes
        fi
        sleep 0.2
    done
    wait "$pid"
    status=$?
    echo "$(date -u +%FT%TZ) run $run exit $status stacks $dumped" | tee -a "$out/summary"
done
