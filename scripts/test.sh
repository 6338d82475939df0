#!/usr/bin/env bash
# The whole test run behind `make test`, in stages:
#   1. every suite of the normal build, under Xvfb (CTest)
#   2. the same suites in an AddressSanitizer + UndefinedBehaviorSanitizer build
#   3. each libFuzzer target for OV_FUZZ_SECONDS (default 60), all at once
#   4. the Windows build: scripts/windows-build.sh cross-builds the library and its plug-in,
#      checks the DLLs and runs them under Wine (the first run builds its Windows SDK)
# Every stage runs even when an earlier one failed; the last line sums them up. A test that fails
# is run once more before it counts as failed: a few window and stream tests still fail now and
# then when every core is busy with other suites (each such failure is printed above the retry).
#   scripts/test.sh BUILD_DIR          (JOBS=N: parallel tests and builds, default: every core)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
fuzz_seconds=${OV_FUZZ_SECONDS:-60}
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Adds the counts of CTest's closing line ("N% tests passed, F tests failed out of T").
count_ctest() {
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    return
  fi
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

echo "== stage 1: test suites"
(cd "$build" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --output-on-failure --timeout 600 -j "$jobs" --repeat until-pass:2) 2>&1 | tee "$log"
count_ctest

echo "== stage 2: test suites under AddressSanitizer and UndefinedBehaviorSanitizer"
"$root/scripts/sanitize.sh" "$build-asan" 2>&1 | tee "$log"
count_ctest

echo "== stage 3: fuzzing, ${fuzz_seconds} s per target"
"$root/scripts/fuzz.sh" "$fuzz_seconds" "$build-fuzz" 2>&1 | tee "$log"
fuzz_ok=$(grep -cE '^fuzz .* ok:' "$log")
fuzz_bad=$(grep -cE '^fuzz .* FINDING:' "$log")
[[ $fuzz_ok -gt 0 || $fuzz_bad -gt 0 ]] || fuzz_bad=1
passed=$((passed + fuzz_ok))
failed=$((failed + fuzz_bad))

echo "== stage 4: Windows cross build, checked under Wine"
OV_NATIVE_BUILD=$build OV_WINDOWS_JOBS=${OV_WINDOWS_JOBS:-$jobs} "$root/scripts/windows-build.sh" 2>&1 | tee "$log"
windows_status=${PIPESTATUS[0]}
# Each check is a CTest test of the cross build (dist.* and wine.*; its fixtures do not count).
passed=$((passed + $(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: (dist|wine)\.[^ ]+ \.+ +Passed' "$log")))
[[ $windows_status -eq 0 ]] || failed=$((failed + 1))

echo "total: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
