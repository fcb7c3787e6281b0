#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program with its embedded
# defaults: the demonstration disk boots in a window. Without a display it says so and
# starts the terminal program instead. Arguments go to the program started.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
cd build

console() {
  echo "$1: starting vantorconsole in this terminal instead."
  shift
  exec ./vantorconsole "$@"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  console "No display (DISPLAY and WAYLAND_DISPLAY are not set)" "$@"
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
./vantorsdl/vantorsdl "$@" 2> >(tee "$errors" >&2) || status=$?
wait $! 2>/dev/null || true  # for tee
if [ "$status" -eq 1 ] && grep -q "^Failed to create window$" "$errors"; then
  rm -f "$errors"
  console "The window could not be opened" "$@"
fi
exit "$status"
