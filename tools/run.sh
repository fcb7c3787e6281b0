#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program with its embedded
# defaults: the demonstration disk boots in a window. Without a display it says so and
# starts the terminal program instead. Arguments go to the program started.
set -euo pipefail
# The programs run in the caller's folder, so that paths given as arguments mean what the
# user typed.
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && tools/install-deps.sh &&
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF >/dev/null &&
  cmake --build build -j"$(nproc)")
build=$root/build

# shellcheck source=tools/console-args.sh
. "$root/tools/console-args.sh"

# The console takes a smaller set of options: those it lacks are left out and named (see
# console-args.sh); an image argument goes to its drive. It reads its ROMs and disk from
# host files: name our own images unless the user named others.
console() {
  echo "$1: starting vantorconsole in this terminal instead."
  shift
  console_args "$build" "$@"
  defaults=()
  for pair in rom:Apple2_Plus.rom charRom:Apple2rev7CharGen.rom diskRom:DISK2.rom disk:dos33.dsk; do
    option=${pair%%:*}
    given=no
    for arg in "${consoleArgs[@]}"; do
      case "$arg" in -"$option" | --"$option" | -"$option"=* | --"$option"=*) given=yes ;; esac
    done
    [ "$given" = no ] && defaults+=("-$option" "$root/romdumps/${pair#*:}")
  done
  exec "$build/vantorconsole" "${defaults[@]}" "${consoleArgs[@]}"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  console "No display (DISPLAY and WAYLAND_DISPLAY are not set)" "$@"
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# Its standard error is shown and kept, to tell a window that failed from other failures.
set +e
{ "$build/vantorsdl/vantorsdl" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2 3>&-; } 3>&1
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 1 ] && grep -q "^Failed to create window$" "$errors"; then
  rm -f "$errors"
  console "The window could not be opened" "$@"
fi
exit "$status"
