#!/bin/bash
# Idle cost at nominal speed: the process CPU time over 30 s after a 5 s start, as a share
# of one core, for
#   - vantorconsole with its defaults (run from the build directory, where its default file
#     names "../romdumps/..." lead to the project's store),
#   - vantorconsole with the real Apple ][+ ROM at the BASIC prompt (no disk controller),
#   - the graphical program's machine without a window (bench_headless, MainApple defaults).
# Usage: bench/idle.sh [build directory [start seconds [measured seconds]]]
set -u
. "$(dirname "$0")/idleArguments.sh"
idleArguments idle.sh build-perf \
    "Measures vantorconsole and the headless machine idle at nominal speed (build-perf, 5 s start, 30 s measured)." "$@"
firmware="$(cd "$(dirname "$0")/../.." && pwd)/shared/testdata/firmware"
ticks=$(getconf CLK_TCK)

# CPU seconds (user + system) of process $1 so far.
cpuOf() {
    awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f\n", ($12 + $13) / t }' "/proc/$1/stat"
}

# Context switches of all the threads of process $1 so far.
switchesOf() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# Runs vantorconsole with the given options, its standard input a pipe that stays open and
# its screen thrown away, and prints its share of one core and its threads' context switches
# a second (about one per sleep of the run loop and one per screen refresh).
console() {
    local label=$1
    shift
    local keep
    keep=$(mktemp -u)
    mkfifo "$keep"
    (cd "$build" && exec ./vantorconsole "$@" <"$keep" >/dev/null 2>&1) &
    local pid=$!
    exec 3>"$keep"  # holds the pipe open: the console waits for keys
    sleep "$start"
    local c0 w0 s0 c1 w1 s1
    c0=$(cpuOf $pid)
    s0=$(switchesOf $pid)
    w0=$(date +%s.%N)
    sleep "$measured"
    c1=$(cpuOf $pid)
    s1=$(switchesOf $pid)
    w1=$(date +%s.%N)
    kill $pid
    wait $pid 2>/dev/null
    exec 3>&-
    rm -f "$keep"
    awk -v l="$label" -v c0="$c0" -v c1="$c1" -v w0="$w0" -v w1="$w1" -v s="$start" \
        -v s0="$s0" -v s1="$s1" 'BEGIN {
            w = w1 - w0
            printf "%s, %.0f s after %d s: %.2f%% of one core, %.0f context switches/s\n",
                l, w, s, 100 * (c1 - c0) / w, (s1 - s0) / w
        }'
}

console "vantorconsole defaults"
if [ -r "$firmware/apple2plus.rom" ]; then
    console "vantorconsole real ][+ ROM, BASIC prompt" -rom "$firmware/apple2plus.rom" -disk2Slot -1
else
    echo "skipped: no real Apple ][+ ROM in $firmware"
fi
"$build/bench/bench_headless" "$start" "$measured"
