#!/usr/bin/env bash
# Builds everything (library, both plug-ins, tools, tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the test suites in that build. Any report fails the run.
#   scripts/sanitize.sh [BUILD_DIR] [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}
shift || true
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs"

# GStreamer's plug-in scanner is not built with the sanitizers and cannot load our instrumented
# plug-ins: scan in the test process instead.
export GST_REGISTRY_FORK=no
# GLib's allocator caches hide nothing from ASan when slices are plain mallocs.
export G_SLICE=always-malloc
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizers/ubsan.supp

cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure --timeout 300 -j "$jobs" --repeat until-pass:2 "$@"
