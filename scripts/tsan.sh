#!/usr/bin/env bash
# ThreadSanitizer run of the library's own tests (player, renderers, sources, reliability) in a
# build of their own (-DOV_SANITIZE=thread): library, plug-ins, tools and tests are instrumented.
# GLib and GStreamer are not; libov_tsan_glib_locks.so is preloaded to make their futex-based
# GMutex and GCond visible to the sanitizer. Suppressions (scripts/sanitizers/tsan.supp) cover
# GLib and GStreamer internals only. Any report, from a test or from a test server it started,
# fails the run.
#   [JOBS=N] scripts/tsan.sh [BUILD_DIR] [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tsan}
shift || true
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_SANITIZE=thread >/dev/null
cmake --build "$build" -j "$jobs"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# GStreamer's plug-in scanner is not instrumented and cannot load our instrumented plug-ins: scan
# in the test process instead.
export GST_REGISTRY_FORK=no
export LD_PRELOAD=$build/tests/reliability/libov_tsan_glib_locks.so
# Every process writes its reports to a file of its own, child processes (the test servers) too.
# Lock-order and mutex-misuse checks are off: GLib's recursive mutexes are created inside GLib,
# whose calls the sanitizer ignores (tsan.supp), so it takes them for plain ones and reports every
# nested class or stream lock of GStreamer. Deadlocks are the stress test's watchdog's job.
export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp second_deadlock_stack=1 halt_on_error=0 exitcode=66 detect_deadlocks=0 report_mutex_bugs=0 log_path=$reports/tsan"

# The set-up sees a race and nothing in correctly locked code (GLib mutexes, reference counts,
# bus watches), or its silence below would mean nothing.
self_check=$build/tests/reliability/ov-tsan-self-check
if TSAN_OPTIONS="$TSAN_OPTIONS log_path=$reports/self" "$self_check" racy >/dev/null 2>&1 || ! compgen -G "$reports/self.*" >/dev/null; then
    echo "tsan.sh: the sanitizer did not report the race of ov-tsan-self-check racy" >&2
    exit 1
fi
rm -f "$reports"/self.*
if ! TSAN_OPTIONS="$TSAN_OPTIONS log_path=$reports/self" "$self_check" locked >/dev/null 2>&1 || compgen -G "$reports/self.*" >/dev/null; then
    echo "tsan.sh: reports for correctly locked code (ov-tsan-self-check locked):" >&2
    cat "$reports"/self.* >&2
    exit 1
fi
echo "tsan.sh: self-check passed (a race is reported, locked code is not)"

status=0
for dir in spine renderer sources reliability; do
    # Resident memory means nothing under the sanitizer's shadow memory.
    (cd "$build/tests/$dir" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
        ctest --output-on-failure --timeout 600 -j "$jobs" -E '^reliability_rss_check$' "$@") || status=1
done

if compgen -G "$reports/tsan.*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/tsan.*
    grep -h '^SUMMARY' "$reports"/tsan.* | sort | uniq -c | sort -rn
    status=1
else
    echo "ThreadSanitizer: no reports"
fi
exit $status
