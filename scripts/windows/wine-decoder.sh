# The Wine checks' H.264 decoder: openh264 2.3.1 and gst-plugins-bad's openh264 plug-in,
# cross-built once from Debian 12's source packages into the cache, and the checks' own
# "d3d11h264dec" (tests/windows/gstovtestdecoder.cpp, built with the library) around them.
# Neither wine's Direct3D 11 nor DXVK decodes video, so GStreamer's Direct3D 11 plug-in
# registers no decoder there; this one stands in for it in the checks only, never in dist/.
# Sourced by scripts/windows-build.sh after scripts/windows/wine-prefix.sh, whose cache and key
# helpers it uses, and after resolve_sources (VERSION, KIND, APT_OPTS).

OPENH264_DIR=

# Unpacks a Debian 12 source package of the SDK's downloads into the directory given.
unpack_bookworm_source() {
  local pkg=$1 version=$2 target=$3 dir=$SDK_BASE/downloads/${1}_${2//:/%}
  rm -rf "$target"
  (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$target") >>"$LOG" 2>&1
}

build_openh264_plugin() {
  local line version kind gst_bad=${VERSION[gst-plugins-bad1.0]}
  line=$(resolve_source openh264)
  version=${line% *}
  kind=${line#* }
  [[ $version == "$OPENH264_UPSTREAM"+* && $kind == debian ]] \
    || fail "openh264 $version ($kind) from the archive is not the pinned $OPENH264_UPSTREAM"
  OPENH264_DIR=$WINE_CACHE/openh264-$(wine_artefact_key "openh264 $version" "gst-plugins-bad1.0 $gst_bad" "$PREFIX")
  if [[ -f $OPENH264_DIR/complete ]]; then
    say "wine decoder: reusing openh264 $version and its GStreamer plug-in $OPENH264_DIR"
    return
  fi
  local start=$SECONDS work=$OPENH264_DIR/build
  rm -rf "$OPENH264_DIR"
  mkdir -p "$work" "$OPENH264_DIR/bin" "$OPENH264_DIR/plugins"
  LOG=$OPENH264_DIR/build.log
  : >"$LOG"
  # The SDK's cross file, with openh264's prefix in front of the SDK's pkg-config directories.
  sed "s|^pkg_config_libdir = \[|pkg_config_libdir = ['$work/prefix/lib/pkgconfig', |" "$SDK/cross/meson.ini" >"$work/cross.ini"
  unpack_bookworm_source openh264 "$version" "$work/openh264" \
    && run meson setup "$work/openh264-build" "$work/openh264" --cross-file "$work/cross.ini" \
      --prefix "$work/prefix" --libdir lib --buildtype release -Ddefault_library=shared -Dtests=disabled \
    && run ninja -C "$work/openh264-build" -j "$JOBS" install \
    || { tail -n 30 "$LOG"; fail "cross-building openh264 $version (log: $LOG)"; }
  # Only the openh264 plug-in of gst-plugins-bad, against the SDK's GStreamer.
  unpack_bookworm_source gst-plugins-bad1.0 "$gst_bad" "$work/gst-plugins-bad" \
    && run meson setup "$work/gst-plugins-bad-build" "$work/gst-plugins-bad" --cross-file "$work/cross.ini" \
      --prefix "$work/prefix" --libdir lib --buildtype release --wrap-mode nodownload -Ddefault_library=shared \
      "${GST_COMMON[@]}" -Dorc=disabled -Dintrospection=disabled -Dgpl=disabled -Dopenh264=enabled \
    && run ninja -C "$work/gst-plugins-bad-build" -j "$JOBS" ext/openh264/libgstopenh264.dll \
    || { tail -n 30 "$LOG"; fail "building gst-plugins-bad's openh264 plug-in (log: $LOG)"; }
  cp "$work"/prefix/bin/libopenh264-*.dll "$OPENH264_DIR/bin/"
  cp "$work/gst-plugins-bad-build/ext/openh264/libgstopenh264.dll" "$OPENH264_DIR/plugins/"
  $HOST-strip --strip-unneeded "$OPENH264_DIR"/bin/*.dll "$OPENH264_DIR"/plugins/*.dll
  rm -rf "$work"
  date -u +%FT%TZ >"$OPENH264_DIR/complete"
  say "wine decoder: openh264 $version and gst-plugins-bad $gst_bad's openh264 plug-in built in $((SECONDS - start)) s"
}

# The checks' plug-in directory and the directory of the DLLs it loads, outside dist/:
# $BUILD/wine-test/plugins (openh264's GStreamer plug-in and ours) and $BUILD/wine-test/bin.
WINE_TEST_PLUGINS=
WINE_TEST_BIN=
stage_test_decoder() {
  local decoder=$BUILD/cmake/tests/windows/plugins/gstovtestdecoder.dll
  [[ -f $decoder ]] || fail "the checks' decoder plug-in was not built ($decoder)"
  WINE_TEST_PLUGINS=$BUILD/wine-test/plugins
  WINE_TEST_BIN=$BUILD/wine-test/bin
  rm -rf "$BUILD/wine-test"
  mkdir -p "$WINE_TEST_PLUGINS" "$WINE_TEST_BIN"
  cp "$OPENH264_DIR"/plugins/*.dll "$decoder" "$WINE_TEST_PLUGINS/"
  cp "$OPENH264_DIR"/bin/*.dll "$WINE_TEST_BIN/"
}
