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
# 2. The library, the companion plug-in, the host player and the sensor simulator cross-built into
#    build-windows/ (OV_WINDOWS_BUILD_DIR), and build-windows/dist/, a self-contained tree a
#    Windows host can ship as it is: import libraries for MSVC and MinGW-w64, GLib's and
#    GStreamer's development files, the third-party notices; and its archive,
#    build-windows/orvaneplayer-<version>-windows-x86_64.zip with its SHA-256 sum.
# 3. Checks of the DLLs (exports, imports, plug-in descriptor, no MinGW runtime DLL), of the
#    import libraries (a link against each), of the development files and the CMake package (a
#    host built from dist/ alone) and of the notices, each of which fails the script.
# 4. Under Wine, on a private Xvfb display and in a Wine prefix of the build directory that runs
#    GStreamer's Direct3D 11 plug-in on DXVK (scripts/windows/wine-prefix.sh): gst-inspect-1.0.exe
#    lists our elements and the factories the library creates; tests/windows' program drives
#    the library through its exports, playing the native test servers with both renderers
#    (scripts/windows/wine-checks.sh; H.264 through the checks' decoder, scripts/windows/wine-decoder.sh);
#    then the kit (scripts/windows/wine-kit-checks.sh): the hosts linked against the import
#    libraries, the debugger output, the log-routing host, and the host player playing the sensor
#    simulator's stream, from dist/ and from a flat application folder.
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
SDK_RECIPE=3

# Debian 12's source packages the SDK is built from, in build order.
SOURCES=(libffi pcre2 glib2.0 gstreamer1.0 libjpeg-turbo gst-plugins-base1.0 gst-plugins-good1.0
  gst-plugins-bad1.0 pixman libpng1.6 fribidi harfbuzz cairo pango1.0)

# Not exported: the native helpers below are built with the machine's own compilers.
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SCRIPT_START=$SECONDS

say() { printf '== %s\n' "$*"; }
fail() { printf 'windows-build: FAILED: %s\n' "$*" >&2; exit 1; }

# The Wine stage's prefix (compiler, DXVK, display mode), decoder, player checks and kit checks;
# their functions are called from "Main".
source "$ROOT/scripts/windows/wine-prefix.sh"
source "$ROOT/scripts/windows/wine-decoder.sh"
source "$ROOT/scripts/windows/wine-checks.sh"
source "$ROOT/scripts/windows/wine-kit-checks.sh"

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
  static_runtime_dir "$SDK/static-runtime"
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
c_link_args = ['-L$PREFIX/lib', '-L$SDK/static-runtime', '-static-libgcc']
cpp_link_args = ['-L$PREFIX/lib', '-L$SDK/static-runtime', '-static-libgcc', '-static-libstdc++']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

# The GCC runtime, libstdc++ and winpthread go into each DLL and program (-static-libgcc,
# -static-libstdc++ and this directory): no DLL of dist/ needs libgcc_s_seh-1.dll,
# libstdc++-6.dll or libwinpthread-1.dll, whose common names clash with other MinGW-built
# components. The compiler driver links winpthread as -lpthread after everything else; a
# directory holding only its static archive, searched before mingw-w64's own, makes that link
# static. (cmake/toolchains/x86_64-w64-mingw32.cmake does the same for CMake builds.)
static_runtime_dir() {
  mkdir -p "$1"
  cp "/usr/$HOST/lib/libwinpthread.a" "$1/libpthread.a"
  cp "/usr/$HOST/lib/libwinpthread.a" "$1/libwinpthread.a"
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
  # The static runtime flags are part of CC: libtool 2.4 drops -static-libgcc from LDFLAGS.
  (cd "$SDK/build/$pkg" && run "$SRC/$pkg/configure" --host=$HOST --prefix="$PREFIX" \
    --enable-shared --disable-static CC="$CC -static-libgcc" CXX="$CXX -static-libgcc -static-libstdc++" \
    CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib -L$SDK/static-runtime" "$@") || return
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
  run "$CC" -O2 -Wall -shared -static-libgcc -o "$PREFIX/bin/libintl-8.dll" "$src/libintl.c" \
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
  # appsink and tcpclientsrc; videotestsrc and videoconvert for the sensor simulator; the app,
  # video, RTP, RTSP and SDP libraries are always built.
  meson_package gst-plugins-base1.0 "${GST_COMMON[@]}" -Dorc=disabled -Dintrospection=disabled \
    -Dtools=disabled -Dgl=disabled -Dapp=enabled -Dtcp=enabled -Dvideotestsrc=enabled \
    -Dvideoconvertscale=enabled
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
  # Its configure adds -D_FORTIFY_SOURCE=2, whose checks need libssp on mingw-w64: a
  # libssp-0.dll in dist/, or a static libssp that libtool refuses to link into a DLL. The
  # compiler's own fortification is left out instead.
  sed -i 's/^MAYBE_WARN="$MAYBE_WARN -Wp,-D_FORTIFY_SOURCE=2"$//' "$SRC/cairo/configure"
  touch "$SRC/cairo/aclocal.m4" "$SRC/cairo/configure" "$SRC/cairo/config.h.in"
  find "$SRC/cairo" -name Makefile.in -exec touch {} +
  # Only src/ is built: the library, its headers and .pc files (the test suite wants FreeType).
  autotools_package cairo src -- --disable-xlib --disable-xcb --disable-ft --disable-fc --disable-gtk-doc \
    --enable-win32 --enable-win32-font --enable-png --disable-svg --disable-ps --disable-pdf \
    --disable-script --disable-interpreter --disable-trace --disable-full-testing \
    --disable-gobject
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
# the test servers the Wine checks play from (the sensor simulator and the RTSP test server).
build_native_helpers() {
  # The machine's own pkg-config search path, not the SDK's.
  local native=(env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH)
  : >"$BUILD/native.log"
  if [[ ! -f $NATIVE_BUILD/CMakeCache.txt ]]; then
    "${native[@]}" cmake -S "$ROOT" -B "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$BUILD/native.log" 2>&1 \
      || { tail -n 40 "$BUILD/native.log"; fail "configuring the native build $NATIVE_BUILD"; }
  fi
  "${native[@]}" cmake --build "$NATIVE_BUILD" -j "$JOBS" --target ov-alarm-png-generator \
    ov-default-layout-generator ov-sensor-simulator ov-rtsp-test-server \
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
# videotestsrc and videoconvertscale: the sensor simulator's pictures.
GST_PLUGINS=(coreelements app tcp rtsp rtp rtpmanager jpeg jpegformat videoparsersbad d3d11 videotestsrc
  videoconvertscale)

# Windows' own DLLs, which a host never ships. Anything else a DLL of dist/ imports must be in dist/.
SYSTEM_DLLS=(advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3dcompiler_47.dll
  dnsapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll msimg32.dll msvcrt.dll
  ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll usp10.dll
  version.dll winmm.dll ws2_32.dll)
is_system_dll() {
  [[ " ${SYSTEM_DLLS[*]} " == *" $1 "* ]]
}

# Where the runtime DLLs come from: the SDK and mingw-w64's own prefix (zlib1.dll of
# libz-mingw-w64). The toolchain's runtime DLLs are not among them: everything links it statically.
runtime_dirs() {
  echo "$PREFIX/bin"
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
  assemble_development
  write_notices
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

# --- dist/ for a Windows developer: import libraries, development files, notices, archive --------

# The MinGW runtime DLLs that must never be in dist/: linked statically (the toolchain file and
# the SDK's cross files), since their common names clash with other MinGW-built components.
GENERIC_RUNTIME_DLLS=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)

# The development part: GLib's and GStreamer's headers, import libraries and pkg-config files of
# the SDK, for the libraries whose DLL is in dist/bin (and what their .pc files require), so that
# a host can call GStreamer itself (its log, for one) with dist/ alone.
DEVELOPMENT_HEADERS=(glib-2.0 gio-win32-2.0 gstreamer-1.0 ffi.h ffitarget.h pcre2.h libintl.h)
DEVELOPMENT_PACKAGES=(glib-2.0 gobject-2.0 gmodule-2.0 gmodule-no-export-2.0 gio-2.0 gio-windows-2.0
  gthread-2.0)

# The DLL an import library names.
dll_of_import_library() {
  $HOST-dlltool -I "$1" 2>/dev/null | head -n 1
}

# Copies a .pc file into dist/lib/pkgconfig, made relocatable, with its import libraries, and then
# the .pc files it requires; false when a library it links has no DLL in dist/bin.
copy_pkgconfig() {
  local name=$1 pc dir lib implib dll required
  [[ -f $DIST/lib/pkgconfig/$name.pc ]] && return 0
  pc=""
  for dir in "$PREFIX/lib/pkgconfig" "/usr/$HOST/lib/pkgconfig"; do
    [[ -f $dir/$name.pc ]] && pc=$dir/$name.pc && break
  done
  [[ -n $pc ]] || return 1
  local -a implibs=()
  for lib in $(sed -n 's/^Libs: //p' "$pc" | grep -oE -- '-l[^ ]+' | sed 's/^-l//'); do
    implib=${pc%/pkgconfig/*}/lib$lib.dll.a
    if [[ ! -f $implib ]]; then
      # One of Windows' own (d3d11, dxgi): mingw-w64's import library, which every host has.
      [[ -f /usr/$HOST/lib/lib$lib.a ]] && is_system_dll "$(dll_of_import_library "/usr/$HOST/lib/lib$lib.a" | tr 'A-Z' 'a-z')" \
        && continue
      return 1
    fi
    dll=$(dll_of_import_library "$implib")
    [[ -n $dll && -n $(find "$DIST/bin" -maxdepth 1 -iname "$dll" -print -quit) ]] || return 1
    implibs+=("$implib")
  done
  ((${#implibs[@]} == 0)) || cp "${implibs[@]}" "$DIST/lib/"
  sed -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$pc" >"$DIST/lib/pkgconfig/$name.pc"
  for required in $(sed -n 's/^Requires\(\.private\)\?: //p' "$pc" | tr ',' '\n' | awk '{print $1}'); do
    copy_pkgconfig "$required" || fail "dist/lib/pkgconfig/$name.pc requires $required, which cannot be shipped"
  done
}

assemble_development() {
  local header pc name
  mkdir -p "$DIST/include" "$DIST/lib/pkgconfig"
  for header in "${DEVELOPMENT_HEADERS[@]}"; do
    cp -r "$PREFIX/include/$header" "$DIST/include/"
  done
  # glibconfig.h lives beside the import libraries.
  mkdir -p "$DIST/lib/glib-2.0"
  cp -r "$PREFIX/lib/glib-2.0/include" "$DIST/lib/glib-2.0/"
  # zlib's header, for gio-2.0.pc's zlib.
  cp "/usr/$HOST/include/zlib.h" "/usr/$HOST/include/zconf.h" "$DIST/include/"
  local -a packages=("${DEVELOPMENT_PACKAGES[@]}")
  for pc in "$PREFIX"/lib/pkgconfig/gstreamer-*.pc; do
    packages+=("$(basename "$pc" .pc)")
  done
  for name in "${packages[@]}"; do
    # A GStreamer library whose DLL dist/ does not carry is left out.
    copy_pkgconfig "$name" || rm -f "$DIST/lib/pkgconfig/$name.pc"
  done
}

# Which source package each DLL of dist/ comes from: "<pattern> <package>", the first match wins.
# Our own (the library, the companion plug-in, libintl) are under the project's LICENSE.
DLL_PACKAGES=(
  "orvaneplayer.dll orvaneplayer" "gstorvanecompanion.dll orvaneplayer" "libintl-8.dll orvaneplayer"
  "lib@(glib|gobject|gmodule|gio|gthread)-2.0-0.dll glib2.0"
  "lib@(gstreamer|gstbase|gstnet|gstcontroller)-1.0-0.dll gstreamer1.0" "libgstcoreelements.dll gstreamer1.0"
  "lib@(gstapp|gstaudio|gstvideo|gstpbutils|gstrtp|gstrtsp|gstsdp|gsttag|gstallocators|gstriff|gstfft)-1.0-0.dll gst-plugins-base1.0"
  "libgst@(app|tcp|videotestsrc|videoconvertscale).dll gst-plugins-base1.0"
  "libgst@(rtsp|rtp|rtpmanager|jpeg).dll gst-plugins-good1.0"
  "lib@(gstd3d11|gstcodecparsers|gstcodecs)-1.0-0.dll gst-plugins-bad1.0"
  "libgst@(jpegformat|videoparsersbad|d3d11).dll gst-plugins-bad1.0"
  "libffi-*.dll libffi" "libpcre2-8*.dll pcre2" "libjpeg-*.dll libjpeg-turbo" "libpixman-1-0.dll pixman"
  "libpng16*.dll libpng1.6" "libfribidi-0.dll fribidi" "libharfbuzz*.dll harfbuzz" "libcairo-2.dll cairo"
  "libpango*.dll pango1.0" "zlib1.dll zlib")

# Each package's licence, as its Debian copyright file states it (for the DLLs dist/ carries).
declare -A LICENCE=(
  [orvaneplayer]="LGPL-2.1 (LICENSE)" [glib2.0]="LGPL-2.1-or-later" [gstreamer1.0]="LGPL-2.1-or-later"
  [gst-plugins-base1.0]="LGPL-2.1-or-later" [gst-plugins-good1.0]="LGPL-2.1-or-later"
  [gst-plugins-bad1.0]="LGPL-2.1-or-later" [libffi]="MIT (Expat)" [pcre2]="BSD-3-Clause with the binary library exception"
  [libjpeg-turbo]="IJG, BSD-3-Clause and Zlib" [pixman]="MIT" [libpng1.6]="libpng-2.0" [fribidi]="LGPL-2.1-or-later"
  [harfbuzz]="MIT (Old MIT)" [cairo]="LGPL-2.1 or MPL-1.1" [pango1.0]="LGPL-2.0-or-later" [zlib]="Zlib"
  [gcc-mingw-w64]="GPL-3.0-or-later with the GCC Runtime Library Exception 3.1"
  [mingw-w64]="ZPL-2.1, MIT (Expat), BSD-3-Clause and public domain")

package_of_dll() {
  local entry pattern
  shopt -s extglob nocasematch
  for entry in "${DLL_PACKAGES[@]}"; do
    pattern=${entry% *}
    # shellcheck disable=SC2053
    if [[ $1 == $pattern ]]; then
      echo "${entry#* }"
      shopt -u extglob nocasematch
      return
    fi
  done
  shopt -u extglob nocasematch
}

# A package's version: the SDK's source packages, Debian's MinGW-w64 packages for the rest.
package_version() {
  case $1 in
    orvaneplayer) sed -n 's/^#define ORVANEPLAYER_VERSION_STRING "\(.*\)"$/\1/p' "$ROOT/include/orvaneplayer.h" ;;
    zlib) dpkg-query -W -f='${Version}' libz-mingw-w64 ;;
    gcc-mingw-w64) dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime ;;
    mingw-w64) dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev ;;
    *) echo "${VERSION[$1]}" ;;
  esac
}

# share/licenses/<package>/copyright: the package's debian/copyright, from the source package the
# SDK was built from (upstream's COPYING where only the upstream tarball was to be had), or from
# Debian's MinGW-w64 packages for zlib and the GCC and MinGW-w64 runtimes.
copy_copyright() {
  local pkg=$1 out=$DIST/share/licenses/$1 dir tarball
  mkdir -p "$out"
  case $pkg in
    orvaneplayer) cp "$ROOT/LICENSE" "$out/LICENSE"; return ;;
    zlib) cp /usr/share/doc/libz-mingw-w64/copyright "$out/copyright"; return ;;
    gcc-mingw-w64) cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/copyright"; return ;;
    mingw-w64) cp /usr/share/doc/mingw-w64-common/copyright "$out/copyright"; return ;;
  esac
  dir=$SDK_BASE/downloads/${pkg}_${VERSION[$pkg]//:/%}
  if [[ ${KIND[$pkg]} == debian && -n $(find "$dir" -name '*.debian.tar.*' -print -quit) ]]; then
    tar -xOf "$(find "$dir" -name '*.debian.tar.*' -print -quit)" debian/copyright >"$out/copyright"
  elif [[ ${KIND[$pkg]} == debian ]]; then
    # A source package of format 1.0: debian/ is a file added by its .diff.gz.
    zcat "$(find "$dir" -name '*.diff.gz' -print -quit)" | awk '/^\+\+\+ [^\/]*\/debian\/copyright/ {f = 1; next}
      f && /^(---|diff) / {f = 0} f && /^\+/ {print substr($0, 2)}' >"$out/copyright"
  else
    tarball=$(ls "$dir"/*.orig.tar.* | head -n 1)
    tar -xOf "$tarball" --wildcards --no-anchored 'COPYING' >"$out/COPYING"
  fi
}

write_notices() {
  local notices=$DIST/THIRD-PARTY-NOTICES.txt file dll pkg
  declare -A used=()
  {
    echo "Third-party software in this folder"
    echo "==================================="
    echo
    echo "Every DLL here, the source package it was built from, its version and its licence. Each"
    echo "package's copyright file (Debian's, which states the licences in full) is in"
    echo "share/licenses/<package>/."
    echo
    printf '%-44s %-22s %-30s %s\n' DLL package version licence
    while IFS= read -r file; do
      dll=$(basename "$file")
      pkg=$(package_of_dll "$dll")
      [[ -n $pkg ]] || fail "$dll: no source package known for it (DLL_PACKAGES in scripts/windows-build.sh)"
      used[$pkg]=1
      printf '%-44s %-22s %-30s %s\n' "${file#"$DIST"/}" "$pkg" "$(package_version "$pkg")" "${LICENCE[$pkg]}"
    done < <(find "$DIST" -iname '*.dll' | sort)
    echo
    echo "Linked statically into the DLLs and programs built with MinGW-w64 (none of them is a DLL"
    echo "here):"
    echo
    printf '%-44s %-22s %-30s %s\n' "libgcc, libstdc++" gcc-mingw-w64 "$(package_version gcc-mingw-w64)" "${LICENCE[gcc-mingw-w64]}"
    printf '%-44s %-22s %-30s %s\n' "the CRT start-up code, winpthreads" mingw-w64 "$(package_version mingw-w64)" "${LICENCE[mingw-w64]}"
  } >"$notices"
  used[gcc-mingw-w64]=1
  used[mingw-w64]=1
  rm -rf "$DIST/share/licenses"
  for pkg in "${!used[@]}"; do
    copy_copyright "$pkg"
  done
}

# --- Checks of the kit ---------------------------------------------------------------------------

check_static_runtime() {
  local dll file found=
  for dll in "${GENERIC_RUNTIME_DLLS[@]}"; do
    [[ -z $(find "$DIST" -iname "$dll" -print -quit) ]] || found+=" $dll (in dist/)"
    while IFS= read -r file; do
      imports_of "$file" | grep -qx "$dll" && found+=" ${file#"$DIST"/} imports $dll"
    done < <(find "$DIST" -iname '*.dll' -o -iname '*.exe')
  done
  [[ -z $found ]] || fail "MinGW runtime DLLs that should be linked statically:$found"
  say "check: no DLL or program in dist/ needs ${GENERIC_RUNTIME_DLLS[*]}"
}

check_import_libraries() {
  local def=$DIST/lib/orvaneplayer.def expected actual lib
  [[ $(head -n 1 "$def") == "LIBRARY orvaneplayer.dll" ]] || fail "$def does not start with LIBRARY orvaneplayer.dll"
  expected=$(printf '%s\n' "${EXPORTS[@]}" | sort)
  actual=$(awk '/^EXPORTS/ {e = 1; next} e && NF {print $1}' "$def" | sort)
  [[ $actual == "$expected" ]] || fail "orvaneplayer.def lists:
$actual"
  for lib in orvaneplayer.lib orvaneplayer.dll.a; do
    [[ -f $DIST/lib/$lib ]] || fail "no import library dist/lib/$lib"
    actual=$(llvm-nm "$DIST/lib/$lib" 2>/dev/null | awk '$3 ~ /^__imp_/ {sub(/^__imp_/, "", $3); print $3}' | sort -u)
    [[ $actual == "$expected" ]] || fail "dist/lib/$lib imports:
$actual
expected exactly:
$expected"
    [[ $(dll_of_import_library "$DIST/lib/$lib") == orvaneplayer.dll ]] || fail "dist/lib/$lib does not name orvaneplayer.dll"
  done
  say "check: orvaneplayer.def (LIBRARY orvaneplayer.dll), orvaneplayer.lib and orvaneplayer.dll.a have exactly the ten exports"
}

KIT=$BUILD/kit-checks

# msvc-link-check.exe: clang in MSVC mode and lld-link against orvaneplayer.lib, with no C runtime;
# mingw-lib-check.exe: the same program linked by MinGW-w64's ld against the same .lib.
check_msvc_link() {
  local log=$KIT/msvc-link.log imports
  mkdir -p "$KIT"
  : >"$log"
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess\n' >"$KIT/kernel32.def"
  llvm-dlltool -m i386:x86-64 -d "$KIT/kernel32.def" -l "$KIT/kernel32.lib" >>"$log" 2>&1 \
    && clang --target=x86_64-pc-windows-msvc -ffreestanding -O2 -Wall -I"$DIST/include" \
      -c "$ROOT/tests/windows/msvc-link-check.c" -o "$KIT/msvc-link-check.obj" >>"$log" 2>&1 \
    && lld-link /nologo /subsystem:console /entry:ov_entry /nodefaultlib /out:"$KIT/msvc-link-check.exe" \
      "$KIT/msvc-link-check.obj" "$DIST/lib/orvaneplayer.lib" "$KIT/kernel32.lib" >>"$log" 2>&1 \
    || { cat "$log"; fail "linking a host with lld-link against orvaneplayer.lib"; }
  "$CC" -O2 -Wall -I"$DIST/include" -nostdlib -e ov_entry -o "$KIT/mingw-lib-check.exe" \
    "$ROOT/tests/windows/msvc-link-check.c" "$DIST/lib/orvaneplayer.lib" -lkernel32 >>"$log" 2>&1 \
    || { cat "$log"; fail "linking a host with MinGW-w64's ld against orvaneplayer.lib"; }
  for exe in msvc-link-check.exe mingw-lib-check.exe; do
    imports=$($HOST-objdump -p "$KIT/$exe" | awk '/DLL Name: orvaneplayer.dll/ {d = 1; next} /DLL Name:/ {d = 0} d && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort)
    [[ $imports == "$(printf '%s\n' "${EXPORTS[@]}" | sort)" ]] || fail "$exe imports from orvaneplayer.dll:
$imports"
  done
  say "check: hosts linked against orvaneplayer.lib by lld-link (MSVC mode) and by MinGW-w64's ld import the ten exports"
}

# The host guide's log-routing recipe, compiled and linked with dist/'s pkg-config files alone.
check_development() {
  local log=$KIT/log-routing.log flags
  mkdir -p "$KIT"
  flags=$(PKG_CONFIG_LIBDIR=$DIST/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config --cflags --libs gstreamer-1.0 orvaneplayer 2>"$log") \
    || { cat "$log"; fail "pkg-config --cflags --libs gstreamer-1.0 orvaneplayer with dist/lib/pkgconfig alone"; }
  if grep -qE -- "-[IL](/usr|$PREFIX)" <<<"$flags"; then
    fail "dist/'s pkg-config files point outside dist/: $flags"
  fi
  # shellcheck disable=SC2086
  "$CC" -O2 -Wall -o "$KIT/log-routing-host.exe" "$ROOT/tests/windows/log-routing-host.c" $flags >>"$log" 2>&1 \
    || { cat "$log"; fail "building the log-routing host against dist/"; }
  say "check: the host guide's log-routing host builds with dist/'s headers, import libraries and pkg-config files alone"
}

# A CMake host cross-built against dist/'s CMake package, its run-time files copied beside it.
check_cmake_host() {
  local log=$KIT/cmake-host.log dir=$KIT/cmake-host
  mkdir -p "$KIT"
  rm -rf "$dir"
  cmake -S "$ROOT/tests/windows/cmake-host" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$HOST.cmake" \
    -Dorvaneplayer_DIR="$DIST/lib/cmake/orvaneplayer" >"$log" 2>&1 \
    && cmake --build "$dir" >>"$log" 2>&1 \
    || { tail -n 40 "$log"; fail "building the CMake host against dist/ (log: $log)"; }
  [[ -f $dir/orvaneplayer.dll && -f $dir/gstreamer-1.0/gstorvanecompanion.dll && -f $dir/gstreamer-1.0/libgstd3d11.dll \
    && -f $dir/share/orvane-companion/alarm.png ]] \
    || fail "orvaneplayer_copy_runtime left no flat application folder in $dir"
  say "check: a CMake host built against dist/ links orvaneplayer::orvaneplayer; orvaneplayer_copy_runtime laid out $(find "$dir" -maxdepth 1 -iname '*.dll' | wc -l) DLLs, gstreamer-1.0\\ and share\\ beside it"
}

check_notices() {
  local notices=$DIST/THIRD-PARTY-NOTICES.txt file missing='' licence
  [[ -f $notices ]] || fail "no $notices"
  while IFS= read -r file; do
    awk -v dll="${file#"$DIST"/}" '$1 == dll {found = 1} END {exit !found}' "$notices" || missing+=" ${file#"$DIST"/}"
  done < <(find "$DIST" -iname '*.dll')
  [[ -z $missing ]] || fail "DLLs of dist/ that THIRD-PARTY-NOTICES.txt does not name:$missing"
  for licence in "$DIST"/share/licenses/*; do
    [[ -n $(find "$licence" -type f -size +0 -print -quit) ]] || fail "${licence#"$DIST"/} has no copyright file"
  done
  say "check: THIRD-PARTY-NOTICES.txt names all $(find "$DIST" -iname '*.dll' | wc -l) DLLs of dist/; share/licenses/ has the copyright files of $(ls "$DIST/share/licenses" | wc -l) packages"
}

# build-windows/orvaneplayer-<version>-windows-x86_64.zip of dist/ and its SHA-256 sum.
make_archive() {
  local version name zip
  version=$(package_version orvaneplayer)
  name=orvaneplayer-$version-windows-x86_64
  zip=$BUILD/$name.zip
  rm -f "$zip" "$zip.sha256"
  # The archive's one top-level folder is named as the archive.
  rm -rf "$BUILD/archive"
  mkdir -p "$BUILD/archive"
  ln -s "$DIST" "$BUILD/archive/$name"
  (cd "$BUILD/archive" && python3 - "$name" "$zip" <<'EOF'
import os, sys, zipfile
name, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for directory, _, files in os.walk(name, followlinks=True):
        for file in sorted(files):
            archive.write(os.path.join(directory, file))
EOF
  ) || fail "writing $zip"
  rm -rf "$BUILD/archive"
  local files entries
  files=$(find "$DIST" -type f | wc -l)
  entries=$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
  ((files == entries)) || fail "$zip holds $entries files, dist/ $files"
  (cd "$BUILD" && sha256sum "$name.zip" >"$name.zip.sha256")
  say "archive: $zip ($(du -h "$zip" | cut -f1), the $files files of dist/), SHA-256 $(cut -d' ' -f1 "$zip.sha256")"
}

# --- Under Wine ----------------------------------------------------------------------------------

XVFB_PID=
# The test servers and the Windows programs the checks start in the background
# (stop_test_servers), Wine's processes and the display.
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

# The factories the library and the companion create by name, read from their sources: the
# elements made by name, and the RTSP source's decoding table (each row's depayloader, parser,
# Direct3D 11 decoder and software decoder, and the software path's uploader).
created_factories() {
  {
    grep -rhoE '(CreateElement|gst_element_factory_make)\("[a-z0-9_]+"|factory = "[a-z0-9_]+"' "$ROOT/src" "$ROOT/companion"
    sed -nE 's/^ *\{ "[A-Za-z0-9]+", "[^"]+", (("[a-z0-9_]+", ){3}"[a-z0-9_]+") \},$/\1/p' "$ROOT/src/GstOvDecodingTable.cpp"
    grep -oE 'kUploader = "[a-z0-9_]+"' "$ROOT/src/GstOvDecodingTable.h"
  } | grep -oE '"[a-z0-9_]+"' | tr -d '"' | sort -u
}

# The decoders need a video-decoding device, which neither Wine's Direct3D 11 nor DXVK offers:
# their plug-in registers them only on such a device, so dist/ is checked to carry them in it
# (under Wine the checks' own H.264 decoder stands in, check_test_decoder).
NOT_UNDER_WINE=" d3d11h264dec d3d11h265dec "
# The software decoders are gst-libav's; an SDK without it leaves the library's software path
# out (an RTSP camera then plays only where a Direct3D 11 decoder does).
SOFTWARE_DECODERS=" avdec_h264 avdec_h265 "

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
  local checked=() carried=() absent=()
  for factory in $(created_factories); do
    if [[ $SOFTWARE_DECODERS == *" $factory "* && ! -f $DIST/lib/gstreamer-1.0/libgstlibav.dll ]]; then
      absent+=("$factory")
      continue
    fi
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
  say "check: under Wine, the factories the library creates exist: ${checked[*]}; the Direct3D 11 plug-in carries ${carried[*]}${absent:+; not in this SDK (no gst-libav): ${absent[*]}}"
}

# --- Main ----------------------------------------------------------------------------------------

tools=("$CC" "$CXX" $HOST-objdump $HOST-windres $HOST-dlltool meson ninja cmake pkg-config flex bison
  dpkg-source apt-get llvm-dlltool llvm-nm clang lld-link python3)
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
check_static_runtime
check_import_libraries
check_msvc_link
check_development
check_cmake_host
check_notices
make_archive

if ((RUN_WINE)); then
  step=$SECONDS
  # The prefix's own artefacts are cached beside the SDK, under the same lock.
  flock 9
  prepare_wine_artefacts
  build_openh264_plugin
  flock -u 9
  stage_test_decoder
  start_xvfb
  xvfb_select_60hz
  setup_wine
  install_prefix_dlls
  check_inspect
  check_test_decoder
  check_players
  check_import_library_hosts_under_wine
  check_log_routing_under_wine
  check_host_player_version
  check_missing_decoder_under_wine
  check_flat_folder
  check_host_player_stream
  check_host_player_ctrl_c
  say "wine: checks passed in $((SECONDS - step)) s"
fi
say "windows build: passed in $((SECONDS - SCRIPT_START)) s; dist: $DIST"
