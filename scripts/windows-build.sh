#!/usr/bin/env bash
# The Windows build, cross-compiled here with mingw-w64 (posix threads) and checked under Wine.
#
#   scripts/windows-build.sh [--no-wine]
#
# 1. A Windows SDK (GLib, GStreamer and the libraries the companion plug-in needs), built once
#    from Debian 12's own source packages into a cache outside the repository, keyed by the
#    package versions, and reused while complete:
#      ${OV_WINDOWS_SDK_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvaneplayer/windows-sdk}/<key>/
#    One function per package below; each writes logs/<package>.log in that directory.
# 2. The library and the companion plug-in cross-built into build-windows/ (OV_WINDOWS_BUILD_DIR),
#    and build-windows/dist/, a self-contained tree a Windows host can ship as it is.
# 3. Checks of the DLLs (exports, imports, plug-in descriptor), each of which fails the script.
# 4. Under Wine, on a private Xvfb display and in a Wine prefix of the build directory that runs
#    GStreamer's Direct3D 11 plug-in on DXVK (scripts/windows/wine-prefix.sh): gst-inspect-1.0.exe
#    lists our elements and the factories the library creates, and tests/windows' program drives
#    the library through its exports, playing the native test servers with both renderers
#    (scripts/windows/wine-checks.sh; H.264 through the checks' decoder, scripts/windows/wine-decoder.sh).
#
# Environment: OV_WINDOWS_JOBS (build jobs, default 6; make test passes its JOBS), OV_WINDOWS_SDK_DIR, OV_WINDOWS_BUILD_DIR,
# OV_DEBIAN_MIRROR / OV_DEBIAN_SECURITY_MIRROR (the archive apt-get source reads),
# OV_NATIVE_BUILD (the native build whose test servers the Wine checks play from; default build/).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${OV_WINDOWS_JOBS:-6}
HOST=x86_64-w64-mingw32
SDK_BASE=${OV_WINDOWS_SDK_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvaneplayer/windows-sdk}
BUILD=${OV_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
NATIVE_BUILD=${OV_NATIVE_BUILD:-$ROOT/build}
MIRROR=${OV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${OV_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
RUN_WINE=1
[[ ${1:-} == --no-wine ]] && RUN_WINE=0

# Bump when a package's build recipe changes, so that a cache built the old way is not reused.
SDK_RECIPE=2

# Debian 12's source packages the SDK is built from, in build order.
SOURCES=(libffi pcre2 glib2.0 gstreamer1.0 libjpeg-turbo gst-plugins-base1.0 gst-plugins-good1.0
  gst-plugins-bad1.0 pixman libpng1.6 fribidi harfbuzz cairo pango1.0)

# Not exported: the native helpers below are built with the machine's own compilers.
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SCRIPT_START=$SECONDS

say() { printf '== %s\n' "$*"; }
fail() { printf 'windows-build: FAILED: %s\n' "$*" >&2; exit 1; }

# The Wine stage's prefix (compiler, DXVK, display mode), decoder and player checks; their
# functions are called from "Main".
source "$ROOT/scripts/windows/wine-prefix.sh"
source "$ROOT/scripts/windows/wine-decoder.sh"
source "$ROOT/scripts/windows/wine-checks.sh"

# --- Sources: apt-get source with a private apt configuration ------------------------------------

APT_DIR=$SDK_BASE/apt
APT_OPTS=()

apt_private_setup() {
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$APT_DIR/sources.list" <<EOF
deb-src [signed-by=$keyring] $MIRROR bookworm main
deb-src [signed-by=$keyring] $MIRROR bookworm-updates main
deb-src [signed-by=$keyring] $SECURITY_MIRROR bookworm-security main
EOF
  # Only this file's lines, lists and caches of our own: the machine's sources are not touched.
  APT_OPTS=(-o "Dir::Etc::sourcelist=$APT_DIR/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
    -o "Dir::State::status=$APT_DIR/status" -o APT::Get::List-Cleanup=0)
  [[ $(id -u) == 0 ]] && APT_OPTS+=(-o APT::Sandbox::User=root)
  : >"$APT_DIR/status"
  apt-get "${APT_OPTS[@]}" -qq update >"$APT_DIR/update.log" 2>&1 \
    || { tail -n 20 "$APT_DIR/update.log"; fail "apt-get update of the private source lists"; }
}

# Resolves a source package to the newest of its versions whose files the archive serves, downloads
# them once into $SDK_BASE/downloads/<package>_<version>/ and prints "<version> <debian|orig-only>".
# A version whose Debian diff alone is missing is kept as the fallback: its upstream tarball is
# built without Debian's patches (the archive has been seen to lack one such diff).
resolve_source() {
  local pkg=$1 version dir fallback= files file have_all have_orig
  local versions
  versions=$(apt-cache "${APT_OPTS[@]}" showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV -u)
  [[ -n $versions ]] || fail "no source package $pkg in the archive"
  for version in $versions; do
    dir=$SDK_BASE/downloads/${pkg}_${version//:/%}
    if [[ -f $dir/.complete ]]; then
      echo "$version $(cat "$dir/.complete")"
      return
    fi
    mkdir -p "$dir"
    # apt-get checks every file against the archive's signed index as it downloads it.
    (cd "$dir" && apt-get "${APT_OPTS[@]}" -qq source --download-only "$pkg=$version") >"$dir/download.log" 2>&1 || true
    # Every file of the version (from a directory that holds none, or apt would leave them out).
    files=$(cd "$APT_DIR" && apt-get "${APT_OPTS[@]}" -qq source --print-uris "$pkg=$version" 2>/dev/null \
      | awk '{print $2}')
    have_all=1 have_orig=0
    for file in $files; do
      if [[ -f $dir/$file ]]; then
        [[ $file == *.orig.tar.* ]] && have_orig=1
      else
        have_all=0
      fi
    done
    if [[ -n $files ]] && ((have_all)); then
      echo debian >"$dir/.complete"
      echo "$version debian"
      return
    fi
    if [[ -z $fallback ]] && ((have_orig)); then
      fallback=$version
    fi
  done
  [[ -n $fallback ]] || fail "no version of $pkg could be downloaded (see $SDK_BASE/downloads/${pkg}_*/download.log)"
  echo orig-only >"$SDK_BASE/downloads/${pkg}_${fallback//:/%}/.complete"
  echo "$fallback orig-only"
}

declare -A VERSION KIND
resolve_sources() {
  local pkg line
  for pkg in "${SOURCES[@]}"; do
    line=$(resolve_source "$pkg")
    VERSION[$pkg]=${line% *}
    KIND[$pkg]=${line#* }
  done
}

# Unpacks a package's sources into $SRC/<package> (Debian's patches applied when there are any).
unpack() {
  local pkg=$1 dir=$SDK_BASE/downloads/${1}_${VERSION[$1]//:/%}
  rm -rf "$SRC/$pkg"
  mkdir -p "$SRC"
  if [[ ${KIND[$pkg]} == debian ]]; then
    # The files were checked by apt-get; the maintainers' signatures need a keyring we do not have.
    (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$SRC/$pkg") >/dev/null
    # dpkg-source leaves copies of the tarballs next to the tree; the downloads keep the originals.
    rm -f "$SRC"/*.tar.*
  else
    mkdir -p "$SRC/$pkg"
    tar -xf "$(ls "$dir"/*.orig.tar.* | head -n 1)" -C "$SRC/$pkg" --strip-components=1
  fi
}

# --- Cross files ---------------------------------------------------------------------------------

write_cross_files() {
  mkdir -p "$SDK/cross"
  # Debian 12's meson 1.0 reads the pkg-config entry only as "pkgconfig".
  cat >"$SDK/cross/meson.ini" <<EOF
[binaries]
c = '$HOST-gcc-posix'
cpp = '$HOST-g++-posix'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
ld = '$HOST-ld'
nm = '$HOST-nm'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$PREFIX/lib/pkgconfig', '/usr/$HOST/lib/pkgconfig']

[built-in options]
c_args = ['-I$PREFIX/include']
cpp_args = ['-I$PREFIX/include']
c_link_args = ['-L$PREFIX/lib']
cpp_link_args = ['-L$PREFIX/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

export_cross_env() {
  export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$HOST/lib/pkgconfig
  unset PKG_CONFIG_PATH
}

# --- One function per package of the SDK ---------------------------------------------------------

LOG=
# Runs a command with its output in the current package's log.
run() { "$@" >>"$LOG" 2>&1; }

meson_package() {
  local pkg=$1
  shift
  run meson setup "$SDK/build/$pkg" "$SRC/$pkg" --cross-file "$SDK/cross/meson.ini" \
    --prefix "$PREFIX" --libdir lib --buildtype release --wrap-mode nodownload \
    -Ddefault_library=shared "$@" || return
  run ninja -C "$SDK/build/$pkg" -j "$JOBS" install
}

# autotools_package PACKAGE [SUBDIR] -- CONFIGURE-ARGS: SUBDIR, when given, alone is built.
autotools_package() {
  local pkg=$1 subdir=.
  shift
  if [[ $1 != -- ]]; then subdir=$1; shift; fi
  shift
  mkdir -p "$SDK/build/$pkg"
  (cd "$SDK/build/$pkg" && run "$SRC/$pkg/configure" --host=$HOST --prefix="$PREFIX" \
    --enable-shared --disable-static CC="$CC" CXX="$CXX" CPPFLAGS="-I$PREFIX/include" \
    LDFLAGS="-L$PREFIX/lib" "$@") || return
  run make -C "$SDK/build/$pkg/$subdir" -j "$JOBS" || return
  run make -C "$SDK/build/$pkg/$subdir" install
}

cmake_package() {
  local pkg=$1
  shift
  run cmake -S "$SRC/$pkg" -B "$SDK/build/$pkg" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$HOST.cmake" -DOV_WINDOWS_SDK="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON "$@" || return
  run cmake --build "$SDK/build/$pkg" -j "$JOBS" || return
  run cmake --install "$SDK/build/$pkg"
}

# A libintl of our own that translates nothing (Debian has no mingw-w64 gettext); GLib needs one.
build_libintl() {
  local src=$ROOT/scripts/windows/libintl
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  run "$CC" -O2 -Wall -shared -o "$PREFIX/bin/libintl-8.dll" "$src/libintl.c" \
    -Wl,--out-implib,"$PREFIX/lib/libintl.dll.a" || return
  cp "$src/libintl.h" "$PREFIX/include/libintl.h"
}

build_libffi() {
  autotools_package libffi -- --disable-docs --disable-multi-os-directory
}

build_pcre2() {
  cmake_package pcre2 -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF \
    -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF
}

build_glib() {
  meson_package glib2.0 -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dnls=disabled -Dlibelf=disabled -Dsysprof=disabled -Dselinux=disabled -Dxattr=false \
    -Dlibmount=disabled
}

# Options every GStreamer module shares: nothing that is not asked for, no tests, examples, docs
# or translations.
GST_COMMON=(-Dauto_features=disabled -Dtests=disabled -Dexamples=disabled -Ddoc=disabled -Dnls=disabled)

build_gstreamer() {
  # gst-inspect-1.0.exe goes into dist/; the registry and parse-launch stay on.
  meson_package gstreamer1.0 "${GST_COMMON[@]}" -Dintrospection=disabled -Dtools=enabled \
    -Dbenchmarks=disabled -Dcheck=disabled -Dlibunwind=disabled -Dlibdw=disabled -Ddbghelp=disabled \
    -Dbash-completion=disabled -Dcoretracers=disabled -Dgst_debug=true
}

build_libjpeg() {
  cmake_package libjpeg-turbo -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF \
    -DREQUIRE_SIMD=OFF
}

build_gst_base() {
  # appsink and tcpclientsrc; the app, video, RTP, RTSP and SDP libraries are always built.
  meson_package gst-plugins-base1.0 "${GST_COMMON[@]}" -Dorc=disabled -Dintrospection=disabled \
    -Dtools=disabled -Dgl=disabled -Dapp=enabled -Dtcp=enabled
}

build_gst_good() {
  # rtspsrc (RTP over the RTSP connection only: no udp plug-in) with its RTP session and
  # jitter-buffer elements, the H.264 depayloader, jpegdec.
  meson_package gst-plugins-good1.0 "${GST_COMMON[@]}" -Dorc=disabled -Drtsp=enabled -Drtp=enabled \
    -Drtpmanager=enabled -Djpeg=enabled
}

build_gst_bad() {
  # GStreamer's Direct3D 11 library and elements, h264parse, jpegparse.
  meson_package gst-plugins-bad1.0 "${GST_COMMON[@]}" -Dorc=disabled -Dintrospection=disabled \
    -Dgpl=disabled -Dd3d11=enabled -Dvideoparsers=enabled -Djpegformat=enabled
}

build_pixman() {
  meson_package pixman -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}

build_libpng() {
  cmake_package libpng1.6 -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
}

build_fribidi() {
  meson_package fribidi -Ddocs=false
}

build_harfbuzz() {
  meson_package harfbuzz -Dtests=disabled -Ddocs=disabled -Dintrospection=disabled -Dglib=enabled \
    -Dgobject=disabled -Dcairo=disabled -Dfreetype=disabled -Dicu=disabled -Dgraphite2=disabled \
    -Dchafa=disabled -Dgdi=disabled -Ddirectwrite=disabled -Dbenchmark=disabled
}

build_cairo() {
  # cairo 1.16 builds with autotools only. Debian's patches touch Makefile.am: make the shipped
  # generated files newer than their sources again, so that make does not rerun automake.
  touch "$SRC/cairo/aclocal.m4" "$SRC/cairo/configure" "$SRC/cairo/config.h.in"
  find "$SRC/cairo" -name Makefile.in -exec touch {} +
  # Its configure adds -D_FORTIFY_SOURCE=2, which needs libssp on mingw-w64. Only src/ is built:
  # the library, its headers and .pc files (the test suite wants FreeType).
  autotools_package cairo src -- --disable-xlib --disable-xcb --disable-ft --disable-fc --disable-gtk-doc \
    --enable-win32 --enable-win32-font --enable-png --disable-svg --disable-ps --disable-pdf \
    --disable-script --disable-interpreter --disable-trace --disable-full-testing \
    --disable-gobject LIBS=-lssp LDFLAGS="-L$PREFIX/lib -L$(dirname "$("$CC" -print-file-name=libssp.dll.a)")"
}

build_pango() {
  meson_package pango1.0 -Dintrospection=disabled -Dgtk_doc=false -Dinstall-tests=false \
    -Dfontconfig=disabled -Dfreetype=disabled -Dxft=disabled -Dcairo=enabled -Dlibthai=disabled \
    -Dsysprof=disabled
}

BUILDERS=(libintl:build_libintl libffi:build_libffi pcre2:build_pcre2 glib2.0:build_glib
  gstreamer1.0:build_gstreamer libjpeg-turbo:build_libjpeg gst-plugins-base1.0:build_gst_base
  gst-plugins-good1.0:build_gst_good gst-plugins-bad1.0:build_gst_bad pixman:build_pixman
  libpng1.6:build_libpng fribidi:build_fribidi harfbuzz:build_harfbuzz cairo:build_cairo
  pango1.0:build_pango)

build_sdk() {
  local entry pkg fn start
  write_cross_files
  export_cross_env
  mkdir -p "$SDK/logs" "$SDK/stamps"
  for entry in "${BUILDERS[@]}"; do
    pkg=${entry%%:*}
    fn=${entry#*:}
    [[ -f $SDK/stamps/$pkg ]] && continue
    LOG=$SDK/logs/$pkg.log
    : >"$LOG"
    start=$SECONDS
    rm -rf "$SDK/build/$pkg"
    [[ $pkg == libintl ]] || unpack "$pkg"
    if ! "$fn"; then
      echo "--- last lines of $LOG:" >&2
      tail -n 40 "$LOG" >&2
      fail "building $pkg for Windows"
    fi
    rm -rf "$SDK/build/$pkg" "$SRC/$pkg"
    echo "$((SECONDS - start))" >"$SDK/stamps/$pkg"
    say "sdk: $pkg ${VERSION[$pkg]:-} built in $((SECONDS - start)) s"
  done
  # Written last: a cache without it is rebuilt from the first package without a stamp.
  date -u +%FT%TZ >"$SDK/complete"
}

sdk_key() {
  local pkg
  {
    echo "recipe $SDK_RECIPE"
    "$CC" -dumpfullversion
    sha256sum "$ROOT"/scripts/windows/libintl/* | cut -d' ' -f1
    for pkg in "${SOURCES[@]}"; do echo "$pkg ${VERSION[$pkg]} ${KIND[$pkg]}"; done
  } | sha256sum | cut -c1-16
}

# --- The library and the companion plug-in -------------------------------------------------------

# The native build provides what the cross build cannot run itself: the data-file generators, and
# the sensor simulator the Wine check plays from.
build_native_helpers() {
  # The machine's own pkg-config search path, not the SDK's.
  local native=(env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH)
  : >"$BUILD/native.log"
  if [[ ! -f $NATIVE_BUILD/CMakeCache.txt ]]; then
    "${native[@]}" cmake -S "$ROOT" -B "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$BUILD/native.log" 2>&1 \
      || { tail -n 40 "$BUILD/native.log"; fail "configuring the native build $NATIVE_BUILD"; }
  fi
  "${native[@]}" cmake --build "$NATIVE_BUILD" -j "$JOBS" --target ov-alarm-png-generator \
    ov-default-layout-generator ov-sensor-simulator \
    >>"$BUILD/native.log" 2>&1 || { tail -n 40 "$BUILD/native.log"; fail "building the native helpers"; }
}

# nlohmann/json is header-only: the cross build takes Debian's headers, from a directory that holds
# nothing else, so that no other header of the Linux system can be picked up.
stage_host_headers() {
  local host=$BUILD/host
  rm -rf "$host"
  mkdir -p "$host/include" "$host/share/cmake"
  ln -s /usr/include/nlohmann "$host/include/nlohmann"
  cp -r /usr/share/cmake/nlohmann_json "$host/share/cmake/"
}

build_library() {
  LOG=$BUILD/cmake.log
  : >"$LOG"
  # CMake caches what pkg-config found: a build directory configured against another SDK starts
  # afresh.
  if [[ $(cat "$BUILD/cmake/.ov-windows-sdk" 2>/dev/null) != "$PREFIX" ]]; then
    rm -rf "$BUILD/cmake"
    mkdir -p "$BUILD/cmake"
    echo "$PREFIX" >"$BUILD/cmake/.ov-windows-sdk"
  fi
  run cmake -S "$ROOT" -B "$BUILD/cmake" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$HOST.cmake" -DOV_WINDOWS_SDK="$PREFIX" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$DIST" \
    -Dnlohmann_json_DIR="$BUILD/host/share/cmake/nlohmann_json" \
    -DOV_HOST_GENERATOR_DIR="$(dirname "$(find "$NATIVE_BUILD" -name ov-alarm-png-generator -type f | head -n 1)")" \
    && run cmake --build "$BUILD/cmake" -j "$JOBS" \
    && rm -rf "$DIST" && run cmake --install "$BUILD/cmake" --strip \
    || { tail -n 60 "$LOG"; fail "cross-building the library (log: $LOG)"; }
}

# --- dist/: the library, its plug-ins and everything they load ---------------------------------

# The GStreamer plug-ins whose elements the library and the companion create (besides our own).
GST_PLUGINS=(coreelements app tcp rtsp rtp rtpmanager jpeg jpegformat videoparsersbad d3d11)

# Windows' own DLLs, which a host never ships. Anything else a DLL of dist/ imports must be in dist/.
SYSTEM_DLLS=(advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3dcompiler_47.dll
  dnsapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll msimg32.dll msvcrt.dll
  ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll usp10.dll
  version.dll winmm.dll ws2_32.dll)
is_system_dll() {
  [[ " ${SYSTEM_DLLS[*]} " == *" $1 "* ]]
}

# Where the runtime DLLs come from: the SDK, the posix-thread toolchain, mingw-w64's own prefix
# (libwinpthread-1.dll, and zlib1.dll of libz-mingw-w64).
runtime_dirs() {
  echo "$PREFIX/bin"
  dirname "$("$CXX" -print-file-name=libstdc++-6.dll)"
  echo "/usr/$HOST/lib"
}

imports_of() {
  $HOST-objdump -p "$1" | awk '/DLL Name:/ {print tolower($3)}'
}

# Copies into dist/bin every DLL that something in dist/ imports, until nothing is missing.
collect_runtime() {
  local changed=1 file dll dir found
  local -a dirs
  mapfile -t dirs < <(runtime_dirs)
  while ((changed)); do
    changed=0
    while IFS= read -r file; do
      for dll in $(imports_of "$file"); do
        is_system_dll "$dll" && continue
        [[ -n $(find "$DIST/bin" -maxdepth 1 -iname "$dll" -print -quit) ]] && continue
        found=
        for dir in "${dirs[@]}"; do
          found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
          [[ -n $found ]] && break
        done
        [[ -n $found ]] || continue # reported by check_imports_resolve
        cp "$found" "$DIST/bin/"
        changed=1
      done
    done < <(find "$DIST" -iname '*.dll' -o -iname '*.exe')
  done
}

assemble_dist() {
  local plugin
  mkdir -p "$DIST/bin" "$DIST/lib/gstreamer-1.0" "$DIST/libexec/gstreamer-1.0"
  for plugin in "${GST_PLUGINS[@]}"; do
    cp "$PREFIX/lib/gstreamer-1.0/libgst$plugin.dll" "$DIST/lib/gstreamer-1.0/" \
      || fail "the SDK has no GStreamer plug-in $plugin"
  done
  cp "$PREFIX/bin/gst-inspect-1.0.exe" "$DIST/bin/"
  # GStreamer scans plug-ins in this helper process when it exists (next to the DLLs' prefix).
  cp "$PREFIX/libexec/gstreamer-1.0/gst-plugin-scanner.exe" "$DIST/libexec/gstreamer-1.0/"
  collect_runtime
  $HOST-strip --strip-unneeded "$DIST"/bin/*.dll "$DIST"/lib/gstreamer-1.0/*.dll
}

# --- Checks --------------------------------------------------------------------------------------

EXPORTS=(CreatePlayer DisposePlayer EnableDecorations Load Play RenderFrame SetErrorNotify
  SetFrameNotify SetFrameSize Stop)

exports_of() {
  # The name pointer table of the export directory: "[   0] Name" lines.
  $HOST-objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {table = 1; next}
    table && /^\t\[ *[0-9]+\]/ {print $NF; next} table && !/^\t/ {table = 0}'
}

check_exports() {
  local actual expected
  actual=$(exports_of "$DIST/bin/orvaneplayer.dll" | sort)
  expected=$(printf '%s\n' "${EXPORTS[@]}" | sort)
  [[ $actual == "$expected" ]] || fail "orvaneplayer.dll exports:
$actual
expected exactly:
$expected"
  say "check: orvaneplayer.dll exports exactly the ten functions"
}

check_platform_imports() {
  local imports
  imports=$(imports_of "$DIST/bin/orvaneplayer.dll")
  grep -qx 'libgstd3d11-1.0-0.dll' <<<"$imports" || fail "orvaneplayer.dll does not import GStreamer's Direct3D 11 library"
  # The stand-in's libraries would be libd3d11.dll, libgstd3d11-1.0.dll and libgstd3d11elements.dll.
  if grep -E '^lib(d3d11|dxgi|gstd3d11-1\.0|gstd3d11elements)\.dll$' <<<"$imports"; then
    fail "orvaneplayer.dll imports a library of the stand-in"
  fi
  say "check: orvaneplayer.dll imports GStreamer's libgstd3d11-1.0-0.dll and nothing of the stand-in"
}

check_companion_descriptor() {
  local plugin=$DIST/lib/gstreamer-1.0/gstorvanecompanion.dll
  [[ -f $plugin ]] || fail "no companion plug-in at $plugin"
  exports_of "$plugin" | grep -qE '^gst_plugin_[a-z0-9_]+_get_desc$' \
    || fail "gstorvanecompanion.dll exports no GStreamer plug-in descriptor"
  say "check: gstorvanecompanion.dll exports $(exports_of "$plugin" | grep -E '^gst_plugin_.*_get_desc$')"
}

check_imports_resolve() {
  local file dll missing=
  while IFS= read -r file; do
    for dll in $(imports_of "$file"); do
      is_system_dll "$dll" && continue
      [[ -n $(find "$DIST/bin" -maxdepth 1 -iname "$dll" -print -quit) ]] && continue
      missing+="  ${file#"$DIST"/} imports $dll"$'\n'
    done
  done < <(find "$DIST" -iname '*.dll' -o -iname '*.exe')
  [[ -z $missing ]] || fail "imports found neither in dist/bin nor among Windows' DLLs:
$missing"
  say "check: every DLL and program in dist/ finds its imports in dist/bin or in Windows"
}

# --- Under Wine ----------------------------------------------------------------------------------

XVFB_PID=
cleanup() {
  stop_test_servers
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  true
}

start_xvfb() {
  local fifo=$BUILD/xvfb.display
  rm -f "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$fifo" >"$BUILD/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [[ -s $fifo ]] && break
    sleep 0.1
  done
  [[ -s $fifo ]] || fail "Xvfb did not start (see $BUILD/xvfb.log)"
  export DISPLAY=:$(head -n 1 "$fifo")
}

# A Wine prefix of the build directory, made once: 64-bit, no Mono or Gecko installers, no crash
# dialog (a crashing program would wait for it forever).
setup_wine() {
  export WINEPREFIX=$BUILD/wine-prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -f $WINEPREFIX/.ov-ready ]]; then
    rm -rf "$WINEPREFIX"
    timeout 300 wine wineboot --init >"$BUILD/wine-setup.log" 2>&1 \
      && timeout 120 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >>"$BUILD/wine-setup.log" 2>&1 \
      && wineserver -w \
      || { tail -n 20 "$BUILD/wine-setup.log"; fail "making the Wine prefix"; }
    touch "$WINEPREFIX/.ov-ready"
  fi
  # dist/bin on the DLL search path, as a host that keeps the DLLs next to its program has them.
  export WINEPATH="$(winepath -w "$DIST/bin")"
  # A registry of its own for each run, so that a stale one never hides a plug-in.
  WINE_GST_REGISTRY=$(winepath -w "$BUILD/wine-gst-registry.bin")
  rm -f "$BUILD/wine-gst-registry.bin"
}

# Runs a Windows program; GStreamer's registry path is a Windows one, so it is given to Wine's
# programs only, never to the native ones.
wine_run() {
  GST_REGISTRY=$WINE_GST_REGISTRY timeout 180 wine "$@"
}

# The factories the library and the companion create by name, read from their sources.
created_factories() {
  grep -rhoE '(CreateElement|gst_element_factory_make)\("[a-z0-9_]+"|factory = "[a-z0-9_]+"' \
    "$ROOT/src" "$ROOT/companion" | grep -oE '"[a-z0-9_]+"' | tr -d '"' | sort -u
}

# The decoders need a video-decoding device, which Wine's Direct3D 11 does not offer: their
# plug-in registers them only on such a device, so dist/ is checked to carry them in it.
NOT_UNDER_WINE=" d3d11h264dec d3d11h265dec "

check_inspect() {
  local out=$BUILD/wine-inspect
  mkdir -p "$out"
  wine_run "$DIST/bin/gst-inspect-1.0.exe" orvanecompanion >"$out/orvanecompanion.txt" 2>&1 \
    || { cat "$out/orvanecompanion.txt"; fail "gst-inspect-1.0.exe orvanecompanion under Wine"; }
  local element factory
  for element in convertbin orvanemetaparse d3d11decorationsoverlay; do
    grep -qE "^ *$element: " "$out/orvanecompanion.txt" \
      || { cat "$out/orvanecompanion.txt"; fail "the companion plug-in does not list $element under Wine"; }
    wine_run "$DIST/bin/gst-inspect-1.0.exe" "$element" >"$out/$element.txt" 2>&1 \
      && grep -q '^Element Properties:' "$out/$element.txt" \
      && [[ $(sed -n '/^Element Properties:/,$p' "$out/$element.txt" | grep -cE '^  [a-z][a-z0-9-]* +: ') -gt 1 ]] \
      || { cat "$out/$element.txt"; fail "gst-inspect-1.0.exe $element lists no properties under Wine"; }
  done
  say "check: under Wine, gst-inspect-1.0.exe lists convertbin, orvanemetaparse and d3d11decorationsoverlay with their properties"
  local checked=() carried=()
  for factory in $(created_factories); do
    if [[ $NOT_UNDER_WINE == *" $factory "* ]]; then
      grep -qa "$factory" "$DIST/lib/gstreamer-1.0/libgstd3d11.dll" || fail "the Direct3D 11 plug-in in dist/ has no $factory"
      carried+=("$factory")
      continue
    fi
    wine_run "$DIST/bin/gst-inspect-1.0.exe" "$factory" >"$out/$factory.txt" 2>&1 \
      && grep -q '^Factory Details:' "$out/$factory.txt" \
      || { cat "$out/$factory.txt"; fail "element factory $factory is missing from dist/ under Wine"; }
    checked+=("$factory")
  done
  say "check: under Wine, the factories the library creates exist: ${checked[*]}; the Direct3D 11 plug-in carries ${carried[*]}"
}

# --- Main ----------------------------------------------------------------------------------------

tools=("$CC" "$CXX" $HOST-objdump $HOST-windres meson ninja cmake pkg-config flex bison dpkg-source apt-get)
((RUN_WINE)) && tools+=(wine wineserver winepath Xvfb xrandr dpkg-deb import convert)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

mkdir -p "$SDK_BASE"
# One run at a time builds or reads the cache (make test in several worktrees shares it).
exec 9>"$SDK_BASE/.lock"
flock 9
apt_private_setup
resolve_sources
KEY="glib-${VERSION[glib2.0]%%-*}-gst-${VERSION[gstreamer1.0]%%-*}-$(sdk_key)"
SDK=$SDK_BASE/$KEY
PREFIX=$SDK/prefix
SRC=$SDK/src
if [[ -f $SDK/complete ]]; then
  say "sdk: reusing $SDK"
else
  say "sdk: building $SDK (logs in $SDK/logs)"
  for pkg in "${SOURCES[@]}"; do say "sdk:   $pkg ${VERSION[$pkg]} (${KIND[$pkg]})"; done
  build_sdk
  say "sdk: complete in $((SECONDS - SCRIPT_START)) s"
fi
export_cross_env
# A complete SDK is never written again: other runs may go on.
flock -u 9

DIST=$BUILD/dist
mkdir -p "$BUILD"
trap cleanup EXIT
build_native_helpers
stage_host_headers
step=$SECONDS
build_library
assemble_dist
say "build: library and companion plug-in cross-built, dist/ assembled in $((SECONDS - step)) s"

check_exports
check_platform_imports
check_companion_descriptor
check_imports_resolve

if ((RUN_WINE)); then
  step=$SECONDS
  # The prefix's own artefacts are cached beside the SDK, under the same lock.
  flock 9
  prepare_wine_artefacts
  build_openh264_plugin
  flock -u 9
  build_native_rtsp_server
  stage_test_decoder
  start_xvfb
  xvfb_select_60hz
  setup_wine
  install_prefix_dlls
  check_inspect
  check_test_decoder
  check_players
  say "wine: checks passed in $((SECONDS - step)) s"
fi
say "windows build: passed in $((SECONDS - SCRIPT_START)) s; dist: $DIST"
