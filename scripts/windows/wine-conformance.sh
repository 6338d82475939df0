# The conformance check: the platform stand-in's d3d11* elements against GStreamer's own Direct3D 11
# plug-in, on the same input bytes. Sourced by scripts/windows-build.sh (its helpers say, fail,
# wine_run and check_plugin_path, and its settings BUILD, NATIVE_BUILD, JOBS); its
# function check_conformance is called from "Main" once Xvfb and the Wine prefix are up.
#
# tests/conformance/ holds one program, built twice from the same sources and the same case
# table (ConformanceCases.cpp):
#   1. native:   $NATIVE_BUILD/tests/conformance/ov-conformance generate DIR   (the input pictures)
#   2. native:   ov-conformance run DIR standin      (the stand-in's elements, DIR/standin/)
#   3. Wine:     $BUILD/cmake/tests/conformance/ov-conformance.exe run DIR real   (DIR/real/)
#   4. native:   ov-conformance compare DIR $BUILD/conformance.md
# Step 4 fails the stage when a picture is below 50 dB PSNR in a channel or more than 2 levels off
# anywhere (round trips: not byte for byte the same), and writes the table of every case into
# $BUILD/conformance.md. The window cases ask this script for screenshots of their client area
# on the Xvfb display (both sides run on it, one after the other).

# run_answering_screenshots DIR LOG COMMAND...: runs the command, takes each screenshot it asks
# for ("screenshot FILE X Y WIDTH HEIGHT": raw RGB into DIR/FILE) and answers "taken"; returns
# its exit status.
run_answering_screenshots() {
  local dir=$1 log=$2 line request file x y width height status=0
  shift 2
  coproc CONFORMANCE { "$@" 2>&1; }
  local pid=$CONFORMANCE_PID
  while IFS= read -r line <&"${CONFORMANCE[0]}"; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$log"
    read -r request file x y width height <<<"$line"
    [[ $request == screenshot ]] || continue
    import -window root -crop "${width}x${height}+${x}+${y}" +repage -depth 8 "rgb:$dir/$file" >>"$log" 2>&1 \
      || echo "screenshot $file failed" >>"$log"
    echo taken >&"${CONFORMANCE[1]}" 2>/dev/null || true
  done
  wait "$pid" || status=$?
  return "$status"
}

# The Windows program on GStreamer's plug-in, its warnings and errors in a log of their own.
conformance_run_real() {
  GST_PLUGIN_PATH=$(check_plugin_path) GST_DEBUG=2 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE=$(winepath -w "$2") \
    wine_run "$BUILD/cmake/tests/conformance/ov-conformance.exe" run "$(winepath -w "$1")" real
}

check_conformance() {
  local dir=$BUILD/conformance log=$BUILD/conformance.log table=$BUILD/conformance.md native
  local gstlog=$BUILD/conformance-wine-gst.log status=0
  rm -rf "$dir" "$table"
  mkdir -p "$dir"
  : >"$log"
  env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH cmake --build "$NATIVE_BUILD" -j "$JOBS" --target ov-conformance >>"$log" 2>&1 \
    || { tail -n 40 "$log"; fail "building the native ov-conformance"; }
  native=$NATIVE_BUILD/tests/conformance/ov-conformance
  # The native build tree's plug-ins (the stand-in's and the companion), with a registry of their own.
  local native_env=(GST_PLUGIN_PATH="$NATIVE_BUILD/plugins" GST_REGISTRY="$BUILD/native-conformance-registry.bin"
    OV_DATA_DIR="$NATIVE_BUILD/data")
  env "${native_env[@]}" "$native" generate "$dir" >>"$log" 2>&1 || { tail -n 20 "$log"; fail "ov-conformance generate"; }
  run_answering_screenshots "$dir" "$log" env "${native_env[@]}" "$native" run "$dir" standin \
    || { tail -n 20 "$log"; fail "ov-conformance run on the stand-in (log: $log)"; }
  run_answering_screenshots "$dir" "$log" conformance_run_real "$dir" "$gstlog" \
    || { tail -n 20 "$log"; fail "ov-conformance.exe run on GStreamer's Direct3D 11 plug-in under Wine (log: $log, GStreamer's: $gstlog)"; }
  "$native" compare "$dir" "$table" >>"$log" 2>&1 || status=$?
  sed 's/^/== conformance: /' "$table" 2>/dev/null || true
  ((status == 0)) || fail "the stand-in's d3d11* elements differ from GStreamer's Direct3D 11 plug-in (table: $table, pictures: $dir)"
  say "check: under Wine, the stand-in's d3d11convert, d3d11upload, d3d11download and d3d11videosink give the real plug-in's pictures in all $(grep -c '| ok |$' "$table") cases (>= 50 dB per channel, <= 2 levels; round trips byte for byte; table: $table)"
}
