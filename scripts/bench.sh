#!/usr/bin/env bash
# The benchmarks: builds what they need in a Release tree (default build-bench), runs every
# benchmark side by side with the hosts a user would write instead (plain GStreamer, FFmpeg),
# prints the table and writes it to bench/results.md. About 20 minutes; not part of `make test`.
#   scripts/bench.sh [BUILD_DIR] [options of bench/run_bench.py, e.g. --reps=3 --only=1,4]
# What each figure is and how it is measured: bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi

"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target \
  orvaneplayer gstd3d11elements gstorvanecompanion ov-rtsp-test-server ov-sensor-simulator \
  ov-bench-library ov-bench-gst ov-bench-ffmpeg ov-bench-control >/dev/null

exec python3 "$root/bench/run_bench.py" --build "$build" --out "$root/bench/results.md" "$@"
