#!/usr/bin/env bash
# Compiles, syntax only, the code that must build unchanged against Windows' own headers with
# MinGW-w64's compiler: the Direct3D 11 stand-in's tests (they check the platform's valid-call
# semantics, so they must mean on Windows what they mean here), the host-side Direct3D 11 code of
# the host player and of the test hosts, the callback probe that the Windows check program shares
# with the test suites, the minimal C host, and the public header. A stand-in
# header that differs from Windows' (a type, a signature, a missing name) fails it.
#   mingw_syntax_check.sh SOURCE_DIR
set -euo pipefail
src=${1:?source directory}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
cc=${MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
for tool in "$cxx" "$cc"; do
  command -v "$tool" >/dev/null || { echo "mingw-syntax: $tool not found (scripts/packages.txt installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# GoogleTest's headers alone, not the rest of /usr/include (glibc's headers are not Windows').
ln -s /usr/include/gtest "$work/gtest"
ln -s /usr/include/gmock "$work/gmock"
# The stand-in-only additions exist on no Windows machine; their declarations use Windows' types.
mkdir "$work/standin"
cp "$src/platform/include/d3d11_standin.h" "$work/standin/"

flags=(-fsyntax-only -DNOMINMAX -DWIN32_LEAN_AND_MEAN -Wall -Wextra -Werror -isystem "$work" -I"$work/standin")
printf '#include "orvaneplayer.h"\n' >"$work/header.h"

# One compiler run per file, all at once; each writes its verdict and diagnostics to a log.
jobs=0
check() {
  local name=$1 compiler=$2 file=$3
  shift 3
  (
    if "$compiler" "${flags[@]}" "$@" "$file" >"$work/$jobs.log" 2>&1; then
      echo "mingw-syntax: ok $name" >"$work/$jobs.verdict"
    else
      echo "mingw-syntax: FAILED $name" >"$work/$jobs.verdict"
    fi
  ) &
  jobs=$((jobs + 1))
}

for test in "$src"/tests/platform/d3d11/*.cpp; do
  check "${test#"$src"/}" "$cxx" "$test" -std=c++20 -I"$src/tests/support" -I"$src/tools/host-device" -I"$src/common"
done
check tools/host-device/HostDevice.cpp "$cxx" "$src/tools/host-device/HostDevice.cpp" -std=c++20 -I"$src/tools/host-device" -I"$src/common"
check tests/support/HostDevice.cpp "$cxx" "$src/tests/support/HostDevice.cpp" -std=c++20 -I"$src/tools/host-device" -I"$src/common"
check tests/support/PlayerProbe.cpp "$cxx" "$src/tests/support/PlayerProbe.cpp" -std=c++20 -I"$src/tests/support" -I"$src/include"
check tools/host-player/minimal_host.c "$cc" "$src/tools/host-player/minimal_host.c" -std=c11 -pedantic -I"$src/include"
check "include/orvaneplayer.h (C)" "$cc" "$work/header.h" -x c -std=c99 -pedantic -I"$src/include"
check "include/orvaneplayer.h (C++)" "$cxx" "$work/header.h" -x c++ -std=c++20 -I"$src/include"
wait

failed=0
for ((i = 0; i < jobs; i++)); do
  cat "$work/$i.verdict"
  if grep -q FAILED "$work/$i.verdict"; then
    cat "$work/$i.log"
    failed=1
  fi
done
exit $failed
