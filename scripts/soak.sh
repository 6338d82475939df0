#!/usr/bin/env bash
# The soak at full length, in a build of its own: eight players (sensor and RTSP streams x video
# sink and shared texture) driven at random for an hour, RenderFrame at 60 Hz, a test server
# restarted every few minutes, every device of the emulated adapter removed now and then; RSS,
# open descriptors and threads sampled every 10 s must not keep growing. Ends with the program's
# "reliability: soak: ..." line (or one saying how it failed).
#
#   scripts/soak.sh [SECONDS] [BUILD_DIR]           (default 3600, build-reliability)
#   OV_SOAK_RESTART_SECONDS=S OV_SOAK_REMOVAL_SECONDS=S OV_SOAK_SEED=N scripts/soak.sh
#
# The build directory is configured and built first; leave it alone while the soak runs (the
# program loads the library, the plug-ins and the test servers from it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
build=${2:-$root/build-reliability}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target ov-soak gstd3d11elements gstorvanecompanion ov_alarm_png

export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0
export GST_REGISTRY=$build/gst-registry.bin
export OV_DATA_DIR=$build/share/orvane-companion
log=$(mktemp -d /tmp/ov-soak.XXXXXX)
echo "== soak: $seconds s; the log goes to $log/soak.err"

status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$build/tests/reliability/ov-soak" --seconds="$seconds" \
    2>"$log/soak.err" | tee "$log/soak.out" || status=$?
if ! grep -q '^reliability: soak:' "$log/soak.out"; then
    # No figures: a crash (the exit status says which signal) or the watchdog's deadlock report.
    [ $status -ne 0 ] || status=1
    grep -h '^reliability: soak:' "$log/soak.err" || echo "reliability: soak: FAILED (no figures; exit status $status)"
    tail -n 80 "$log/soak.err"
elif [ $status -ne 0 ]; then
    grep '^ov-soak: FAILED' "$log/soak.err" || true
fi
# The log stays only when something failed.
[ $status -eq 0 ] && rm -rf "$log"
exit $status
