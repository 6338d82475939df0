#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for SECONDS (default 60), all at once, on a copy of its seed corpus.
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR]
# Prints one line per target: executions, corpus size and whether it found anything; exits
# non-zero on any finding (the crashing input is left in BUILD_DIR/fuzz-findings/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOV_FUZZ=ON -DOV_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target ov_fuzzers

export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0 GST_REGISTRY=$build/gst-registry.bin GST_REGISTRY_FORK=no
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$build/fuzz-findings
mkdir -p "$findings"

pids=()
targets=()
for fuzzer in "$build"/tests/fuzz/*_fuzzer; do
  target=$(basename "$fuzzer" _fuzzer)
  work=$build/fuzz-corpus/$target
  mkdir -p "$work"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/$target-" "$work" "$root/tests/fuzz/corpus/$target" \
      >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
  targets+=("$target")
done

failed=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FINDING; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$target.log" | grep -o '[0-9]*$' || echo 0)
  corpus=$(ls "$build/fuzz-corpus/$target" | wc -l)
  printf 'fuzz %-16s %s: %s executions in %s s, corpus %s\n' "$target" "$status" "$runs" "$seconds" "$corpus"
  [[ $status == ok ]] || tail -n 40 "$build/fuzz-$target.log"
done
exit $failed
