#!/usr/bin/env bash
# The Windows build: the library, its companion plug-in, the host player and the sensor simulator
# cross-compiled with MinGW-w64 against a Windows SDK built from Debian's source packages, the kit
# a Windows developer ships (build-windows/dist/ and its archives), and the checks of both, those
# under Wine on the real Windows GStreamer.
#
#   scripts/windows-build.sh [--no-wine]
#
# This script is only the glue. The work is done by scripts/windows/kit.py from the recipes in
# scripts/windows/recipes/ (the SDK's packages, the Wine prefix's pieces, what dist/ carries, the
# licences), and the checks are CTest tests of the cross build (tests/windows/CMakeLists.txt): one
# of them again, with its fixtures, is `ctest --test-dir build-windows/cmake -R wine.players`.
#
# Environment: OV_WINDOWS_JOBS (build jobs and parallel checks, default 6; make test passes its
# JOBS), OV_WINDOWS_SDK_DIR (the cache, default ~/.cache/orvaneplayer/windows-sdk),
# OV_WINDOWS_BUILD_DIR (default build-windows/), OV_DEBIAN_MIRROR / OV_DEBIAN_SECURITY_MIRROR (the
# archive apt-get reads), OV_NATIVE_BUILD (the native build whose test servers and data-file
# generators the cross build uses; default build/, configured and built there if missing).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${OV_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
NATIVE_BUILD=${OV_NATIVE_BUILD:-$ROOT/build}
export OV_WINDOWS_JOBS=${OV_WINDOWS_JOBS:-6}
JOBS=$OV_WINDOWS_JOBS
RUN_WINE=1
[[ ${1:-} == --no-wine ]] && RUN_WINE=0
KIT=(python3 "$ROOT/scripts/windows/kit.py" --build "$BUILD")
START=$SECONDS

say() { printf '== %s\n' "$*"; }
fail() { printf 'windows-build: FAILED: %s\n' "$*" >&2; exit 1; }
# Runs a command with its output in a log, whose end a failure shows.
logged() {
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -n 60 "$log"; fail "$* (log: $log)"; }
}

tools=(x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump x86_64-w64-mingw32-objcopy
  x86_64-w64-mingw32-windres x86_64-w64-mingw32-dlltool meson ninja cmake ctest pkg-config flex bison nasm
  dpkg-source apt-get llvm-dlltool llvm-nm clang lld-link python3)
((RUN_WINE)) && tools+=(wine wineserver Xvfb xrandr dpkg-deb import convert)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
mkdir -p "$BUILD"

step=$SECONDS
"${KIT[@]}" sdk
((RUN_WINE)) && "${KIT[@]}" wine-artefacts
say "sdk: ready in $((SECONDS - step)) s"
PREFIX=$("${KIT[@]}" get prefix)

# The native build gives what the cross build cannot run itself: the data-file generators, the
# test servers the checks under Wine play from, and the stand-in's side of the conformance check. It uses the machine's own pkg-config.
step=$SECONDS
native=(env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH)
: >"$BUILD/native.log"
[[ -f $NATIVE_BUILD/CMakeCache.txt ]] \
  || logged "$BUILD/native.log" "${native[@]}" cmake -S "$ROOT" -B "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
logged "$BUILD/native.log" "${native[@]}" cmake --build "$NATIVE_BUILD" -j "$JOBS" --target ov-alarm-png-generator \
  ov-default-layout-generator ov-sensor-simulator ov-rtsp-test-server ov-conformance

# nlohmann/json is header-only: the cross build takes Debian's headers from a directory that holds
# nothing else, so that no other header of the Linux system can be picked up.
rm -rf "$BUILD/host"
mkdir -p "$BUILD/host/include" "$BUILD/host/share/cmake"
ln -s /usr/include/nlohmann "$BUILD/host/include/nlohmann"
cp -r /usr/share/cmake/nlohmann_json "$BUILD/host/share/cmake/"

# CMake caches what pkg-config found: a build directory configured against another SDK starts afresh.
CROSS=$BUILD/cmake
if [[ $(cat "$CROSS/.ov-windows-sdk" 2>/dev/null) != "$PREFIX" ]]; then
  rm -rf "$CROSS"
  mkdir -p "$CROSS"
  echo "$PREFIX" >"$CROSS/.ov-windows-sdk"
fi
: >"$BUILD/cmake.log"
logged "$BUILD/cmake.log" cmake -S "$ROOT" -B "$CROSS" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/x86_64-w64-mingw32.cmake" -DOV_WINDOWS_SDK="$PREFIX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$BUILD/dist" \
  -Dnlohmann_json_DIR="$BUILD/host/share/cmake/nlohmann_json" \
  -DOV_HOST_GENERATOR_DIR="$(dirname "$(find "$NATIVE_BUILD" -name ov-alarm-png-generator -type f | head -n 1)")" \
  -DOV_WINDOWS_KIT_BUILD="$BUILD" -DOV_NATIVE_BUILD="$NATIVE_BUILD"
logged "$BUILD/cmake.log" cmake --build "$CROSS" -j "$JOBS"
rm -rf "$BUILD/dist"
logged "$BUILD/cmake.log" cmake --install "$CROSS"
"${KIT[@]}" dist
"${KIT[@]}" archive
say "build: the cross build, dist/ and its archives in $((SECONDS - step)) s"

# The checks. A check that fails runs once more before it counts (a few window checks still fail
# now and then when every core is busy); each failure is printed above its retry.
step=$SECONDS
labels=()
((RUN_WINE)) || labels=(-L dist)
status=0
ctest --test-dir "$CROSS" --output-on-failure -j "$JOBS" --repeat until-pass:2 "${labels[@]}" || status=$?
say "checks: $((SECONDS - step)) s"
((status == 0)) || fail "checks of the Windows build (ctest --test-dir $CROSS --rerun-failed --output-on-failure)"
say "windows build: passed in $((SECONDS - START)) s; dist: $BUILD/dist"
