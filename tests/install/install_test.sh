#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds two hosts against that install (one with
# pkg-config, one with find_package) and plays the installed sensor simulator with the
# shared-texture renderer through each, with neither LD_LIBRARY_PATH nor GST_PLUGIN_PATH: the
# installed library must find its libraries and plug-ins by itself.
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER CMAKE SANITIZERS
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 cmake=$5 sanitizers=${6:-}

if [[ -n $sanitizers ]]; then
  # Exit 77: CTest's SKIP_RETURN_CODE.
  echo "skipped: a sanitizer build ($sanitizers) installs programs that need the sanitizer runtime preloaded;" \
    "the plain build runs this test"
  exit 77
fi

work=$(mktemp -d)
simulator_pid=
cleanup() {
  [[ -n $simulator_pid ]] && kill "$simulator_pid" 2>/dev/null && wait "$simulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

# Nothing of the build tree's environment: the install must stand on its own. A registry of its
# own, so that the user's GStreamer registry is never touched.
unset LD_LIBRARY_PATH GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0 OV_DATA_DIR
export GST_REGISTRY=$work/registry.bin

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

pc=$(find "$prefix" -name orvaneplayer.pc)
[[ -n $pc ]] || fail "no orvaneplayer.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")

# The host's sources: the guide's minimal C host, the host side of the texture contract
# (tools/host-device, with the keyed-mutex guard it uses) and a main.
host=$work/host
mkdir -p "$host/ovhost"
cp "$source/tests/install/host/installed_host.cpp" "$source/tests/install/host/CMakeLists.txt" \
  "$source/tools/host-player/minimal_host.c" "$source/tools/host-player/minimal_host.h" \
  "$source/tools/host-device/HostDevice.cpp" "$source/common/KeyedMutexLocker.h" "$host/"
cp "$source/tools/host-device/ovhost/HostDevice.h" "$host/ovhost/"

# The compile and link lines of docs/host-guide.md ("Build your own host"), with this build's
# compilers for cc and c++.
guide_lines=(
  'cc -c $(pkg-config --cflags orvaneplayer) minimal_host.c'
  'c++ -std=c++20 -I. $(pkg-config --cflags orvaneplayer) installed_host.cpp HostDevice.cpp minimal_host.o -o installed-host $(pkg-config --libs orvaneplayer) -Wl,-rpath,$(pkg-config --variable=libdir orvaneplayer)'
  'cmake -S . -B build -DCMAKE_PREFIX_PATH=/opt/orvaneplayer'
)
for line in "${guide_lines[@]}"; do
  grep -qxF -- "$line" "$source/docs/host-guide.md" || fail "docs/host-guide.md no longer shows the line this test runs: $line"
done
guide=$(<"$source/docs/host-guide.md")
cmakelists=$(<"$source/tests/install/host/CMakeLists.txt")
[[ $guide == *"$cmakelists"* ]] || fail "docs/host-guide.md no longer quotes tests/install/host/CMakeLists.txt as it is"
(
  cd "$host"
  "$cc" -c $(pkg-config --cflags orvaneplayer) minimal_host.c
  "$cxx" -std=c++20 -I. $(pkg-config --cflags orvaneplayer) installed_host.cpp HostDevice.cpp minimal_host.o -o installed-host \
    $(pkg-config --libs orvaneplayer) -Wl,-rpath,$(pkg-config --variable=libdir orvaneplayer)
) || fail "the pkg-config host does not build"
mv "$host/installed-host" "$work/host-pkgconfig"

(
  cd "$host"
  "$cmake" -S . -B build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/host-cmake.log" &&
    "$cmake" --build build -j 2 >>"$work/host-cmake.log"
) || { cat "$work/host-cmake.log"; fail "the find_package host does not build"; }

# The installed sensor simulator, on a free loopback port; its second line is the address.
color=0x3060c0
"$prefix/bin/ov-sensor-simulator" --port=0 --pattern=solid-color --color=$color >"$work/simulator.out" 2>"$work/simulator.err" &
simulator_pid=$!
address=
for _ in $(seq 100); do
  address=$(grep -m1 -E '^tcp://127\.0\.0\.1:[0-9]+$' "$work/simulator.out" || true)
  [[ -n $address ]] && break
  kill -0 "$simulator_pid" 2>/dev/null || { cat "$work/simulator.err"; fail "the sensor simulator ended"; }
  sleep 0.1
done
[[ -n $address ]] || fail "the sensor simulator printed no tcp:// address"

library=$(find "$prefix" -name liborvaneplayer.so.0)
readelf -d "$library" | grep -q 'RUNPATH.*\$ORIGIN' || fail "the installed library has no \$ORIGIN RUNPATH"

for program in "$work/host-pkgconfig" "$host/build/installed-host"; do
  echo "== $program $address"
  "$program" "$address" 3 $color || fail "$program did not show the stream"
done
# A gst-launch-1.0 user of the installed plug-in: the overlay's default layout is the data file,
# found relative to the plug-in in this prefix (not the prefix the build was configured for).
plugindir=$(pkg-config --variable=plugindir orvaneplayer)
GST_PLUGIN_PATH=$plugindir gst-inspect-1.0 d3d11decorationsoverlay >"$work/inspect.txt" 2>&1 ||
  { cat "$work/inspect.txt"; fail "gst-inspect-1.0 does not find the installed d3d11decorationsoverlay"; }
grep -q '"anchors"' "$work/inspect.txt" || { cat "$work/inspect.txt"; fail "the installed overlay has no default layout"; }

echo "install test: both hosts played the installed library with no LD_LIBRARY_PATH and no GST_PLUGIN_PATH"
