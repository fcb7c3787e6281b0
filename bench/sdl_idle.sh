#!/bin/bash
# Idle cost of the window program at nominal speed: vantorsdl with its defaults (the
# demonstration menu, colour video, audio to SDL's "disk" driver) in a window on a private
# Xvfb, its CPU time over 30 s after a 5 s start as a share of one core, split into the
# window thread, the emulation thread and the rest (SDL audio, Mesa's renderer threads).
# vantorconsole at the same menu is measured in the same run as a peer.
# Usage: bench/sdl_idle.sh [build directory [start seconds [measured seconds]]]
set -u
. "$(dirname "$0")/idleArguments.sh"
idleArguments sdl_idle.sh build \
    "Measures vantorsdl and vantorconsole idle at the demonstration menu (5 s start, 30 s measured)." "$@"
ticks=$(getconf CLK_TCK)
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# CPU ticks (user + system) of a /proc stat file.
ticksOf() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0
}
# "name ticks" for every thread of process $1; the main thread is named "window".
threadTicks() {
    for t in /proc/"$1"/task/*; do
        local tid=${t##*/} name
        name=$(cat "$t/comm" 2>/dev/null) || continue
        [ "$tid" = "$1" ] && name=window
        echo "$name $(ticksOf "$t/stat")"
    done
}

command -v Xvfb >/dev/null || { echo "Xvfb is missing (tools/install-deps.sh installs it)"; exit 1; }
exec 4>"$work/display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")

(cd "$build" && DISPLAY=$display SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    exec ./vantorsdl/vantorsdl >"$work/sdl.log" 2>&1) &
sdl=$!
pids+=($sdl)
# The console at the same menu; a pipe held open keeps it waiting for keys.
mkfifo "$work/keys"
(cd "$build" && exec ./vantorconsole <"$work/keys" >/dev/null 2>&1) &
console=$!
pids+=($console)
exec 3>"$work/keys"

sleep "$start"
kill -0 $sdl 2>/dev/null || { echo "vantorsdl ended:"; cat "$work/sdl.log"; exit 1; }
threadTicks $sdl >"$work/before"
s0=$(ticksOf /proc/$sdl/stat)
c0=$(ticksOf /proc/$console/stat)
w0=$(date +%s.%N)
sleep "$measured"
threadTicks $sdl >"$work/after"
s1=$(ticksOf /proc/$sdl/stat)
c1=$(ticksOf /proc/$console/stat)
w1=$(date +%s.%N)

share() { awk -v a="$1" -v b="$2" -v t="$ticks" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.2f%%", 100 * (b - a) / t / (w1 - w0) }'; }
echo "vantorsdl defaults (demonstration menu, colour, audio), $measured s after $start s:" \
    "$(share "$s0" "$s1") of one core"
# Per thread: window, emulation, and the rest grouped by name.
awk -v t="$ticks" -v w0="$w0" -v w1="$w1" '
    NR == FNR { before[$1] += $2; next }
    { after[$1] += $2 }
    END {
        for (n in after) {
            g = (n ~ /^llvmpipe/) ? "llvmpipe" : n
            d[g] += after[n] - before[n]
        }
        for (g in d) printf "  %-10s %.2f%%\n", g, 100 * d[g] / t / (w1 - w0)
    }' "$work/before" "$work/after" | sort
echo "vantorconsole defaults (same menu, no window): $(share "$c0" "$c1") of one core"
