#!/usr/bin/env bash
# The reliability checks at full length, in a build of their own:
#   leak check  200 cycles of four players each (sensor and RTSP x video sink and shared texture),
#               GStreamer's leaks tracer at gst_deinit: no GstObject or GstMiniObject may be left
#   RSS check   1000 player lives: RSS after the last within 2 MB of RSS after the 100th
#   faults      every fault test against the real test servers
#   stress      8 host threads for 60 s, render threads at 120 Hz, watchdog, overlap detector; then
#               40 rounds of a wall of 32 players stopped and disposed at once or one after the other
#   churn       6 host threads Stop, Play, Load and Dispose at random for 120 s against healthy,
#               freezing and silent cameras and sensors; every closed session must end
#   first use   40 fresh processes whose 8 players all Play at the same moment: none may hang
#   soak        8 players driven at random for 300 s with server restarts and device removals
#               (scripts/soak.sh runs it for an hour)
# Every program prints one "reliability: ..." line with its figures; the summary repeats them.
#
#   scripts/reliability.sh [BUILD_DIR]
#   LEAK_CYCLES=N RSS_CYCLES=FIRST:LAST STRESS_SECONDS=S STRESS_ROUNDS=N CHURN_SECONDS=S FIRST_USE=N
#   SOAK_SECONDS=S
#   scripts/reliability.sh                                            (other lengths)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-reliability}
jobs=${JOBS:-$(nproc)}
leak_cycles=${LEAK_CYCLES:-200}
rss_cycles=${RSS_CYCLES:-100:1000}
stress_seconds=${STRESS_SECONDS:-60}
stress_rounds=${STRESS_ROUNDS:-40}
churn_seconds=${CHURN_SECONDS:-120}
first_use=${FIRST_USE:-40}
soak_seconds=${SOAK_SECONDS:-300}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target ov-leak-check ov-rss-check reliability_fault_test reliability_stress_test reliability_churn_test \
    reliability_first_use_test ov-soak

export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0
export GST_REGISTRY=$build/gst-registry.bin
export OV_DATA_DIR=$build/share/orvane-companion
dir=$build/tests/reliability
log=$(mktemp -d /tmp/ov-reliability.XXXXXX)

status=0
run() { # name command...
    local name=$1; shift
    echo "== $name: $*"
    if ! xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@" 2>"$log/$name.err" | tee "$log/$name.out"; then
        status=1
        echo "== $name FAILED; the end of its log (all of it in $log/$name.err):"
        tail -n 60 "$log/$name.err"
    fi
    # Some runs fail without a figures line (a crash, a deadlock).
    grep -q '^reliability:' "$log/$name.out" || { status=1; echo "reliability: $name: FAILED (no figures)" | tee -a "$log/$name.out"; }
}

run leaks "$dir/ov-leak-check" --cycles="$leak_cycles"
run rss "$dir/ov-rss-check" --cycles="$rss_cycles"
run faults "$dir/reliability_fault_test"
OV_STRESS_SECONDS=$stress_seconds OV_STRESS_ROUNDS=$stress_rounds run stress "$dir/reliability_stress_test"
OV_CHURN_SECONDS=$churn_seconds run churn "$dir/reliability_churn_test"
OV_FIRST_USE_ATTEMPTS=$first_use run first-use "$dir/reliability_first_use_test" --gtest_filter='FirstUse.Concurrent*'
run soak "$dir/ov-soak" --seconds="$soak_seconds"

echo
echo "== figures"
cat "$log"/*.out | grep '^reliability:'
# Logs stay only when something failed.
[ $status -eq 0 ] && rm -rf "$log"
exit $status
