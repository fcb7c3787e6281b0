#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: all of them under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the threaded ones (suites named *Threaded*) under
# ThreadSanitizer as well. The window program's tests start their own X server (Xvfb), so
# they need no display.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

# The log stays short: the build shows its warnings and errors, ctest its summary; a
# failure prints the whole output of the step that failed. VERBOSE=1 shows everything.
quiet() {  # quiet LOG COMMAND...
  local log=$1
  shift
  if [ "${VERBOSE:-0}" = 1 ]; then
    "$@"
    return
  fi
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "FAILED: $*" >&2
    return 1
  fi
  grep -E "warning:|error:|tests passed|tests failed|Total Test time|\(Skipped\)|\(Not Run\)" "$log" || true
}

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE=address,undefined \
  -DVANTOR_SDL=ON >/dev/null
quiet build-asan/build.log cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  quiet ctest.log ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE=thread \
  -DVANTOR_SDL=ON -DVANTOR_BENCH=OFF >/dev/null
# Only the test programs that hold threaded suites.
quiet build-tsan/build.log cmake --build build-tsan -j"$jobs" --target test_machine test_floppy \
  test_resources test_storage test_system test_debugger test_vantorconsole test_vantorsdl \
  test_video
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  quiet ctest.log ctest --output-on-failure -j"$jobs" --timeout 600 -R Threaded)
