# The checks under Wine of what a Windows developer gets in dist/: the hosts linked against the
# import libraries, the library's ERROR lines in the debugger output and in a host's own log, the
# host player and the sensor simulator as Windows programs, the missing-decoder text, and a flat
# application folder. Sourced by scripts/windows-build.sh after scripts/windows/wine-checks.sh,
# whose server helpers it uses; its functions are called from "Main", after the player checks.
# Their files go to $KIT ($BUILD/kit-checks/), beside those of the kit's checks before Wine.

# The hosts linked against orvaneplayer.lib load the DLL and resolve its ten imports; the reason
# CreatePlayer gives for NULL reaches the debugger output (Wine's debugstr channel shows what
# OutputDebugString receives).
check_import_library_hosts_under_wine() {
  local exe out line
  for exe in msvc-link-check.exe mingw-lib-check.exe; do
    out=$KIT/${exe%.exe}.wine.log
    WINEDEBUG=-all,+debugstr wine_run "$KIT/$exe" >"$out" 2>&1 || { tail -n 30 "$out"; fail "$exe under Wine"; }
  done
  line=$(grep -o 'orvaneplayer: ERROR[^"]*' "$KIT/msvc-link-check.wine.log" | head -n 1 | sed 's/\\n$//')
  [[ -n $line ]] || { tail -n 30 "$KIT/msvc-link-check.wine.log"; fail "no ERROR line of the library in the debugger output under Wine"; }
  say "check: under Wine, the hosts linked against orvaneplayer.lib ran; CreatePlayer's reason in the debugger output: $line"
}

check_log_routing_under_wine() {
  local out=$KIT/log-routing.wine.log
  wine_run "$KIT/log-routing-host.exe" >"$out" 2>&1 || { cat "$out"; fail "the log-routing host under Wine"; }
  grep -q '^host log: ERROR ' "$out" || { cat "$out"; fail "the library's ERROR line did not reach the host's own log"; }
  say "check: under Wine, the log-routing host got the library's ERROR line in its own log: $(grep -m1 '^host log: ERROR ' "$out")"
}

check_host_player_version() {
  local out=$KIT/host-player-version.log
  wine_run "$DIST/bin/ov-host-player.exe" --version >"$out" 2>&1 || { cat "$out"; fail "ov-host-player.exe --version under Wine"; }
  grep -q "^ov-host-player .*(orvaneplayer.h $(package_version orvaneplayer))" "$out" && grep -qi '^library .*orvaneplayer\.dll' "$out" \
    && grep -q '^GStreamer 1\.' "$out" || { cat "$out"; fail "ov-host-player.exe --version does not name the library and GStreamer"; }
  say "check: under Wine, ov-host-player.exe --version: $(tr '\n' ';' <"$out" | sed 's/;$//; s/;/; /g')"
}

# start_windows_server NAME EXE ARGS...: a Windows program under Wine that prints its tcp://
# address first, started and stopped as start_server does with the native servers (its output in
# $BUILD/NAME.out and .err); ADDRESS is that address.
ADDRESS=
start_windows_server() {
  local name=$1 exe=$2
  shift 2
  start_server "$name" '^tcp://' env GST_REGISTRY="$WINE_GST_REGISTRY" wine "$exe" "$@"
  ADDRESS=${SERVER_LINE%$'\r'}
}

# ov-sensor-simulator.exe and ov-host-player.exe, both under Wine: the host player plays the
# simulator's stream with the window renderer and prints its figures.
check_host_player_stream() {
  local out=$KIT/host-player-stream.log status=0
  start_windows_server kit-checks/sensor-simulator "$DIST/bin/ov-sensor-simulator.exe" --port=0 --rate=10
  wine_run "$DIST/bin/ov-host-player.exe" --renderer=window --frame-size=320x240 --duration=5 "$ADDRESS" >"$out" 2>&1 || status=$?
  stop_test_servers
  grep -E '^ +[0-9]+s +player 0 ' "$out" | sed 's/^/== wine:   /'
  grep -E '^player 0 ' "$out" | sed 's/^/== wine:   /'
  ((status == 0)) || { cat "$out"; fail "ov-host-player.exe --renderer=window under Wine exited $status"; }
  grep -qE 'closed after [1-9][0-9]* pictures' "$KIT/sensor-simulator.err" \
    || { cat "$KIT/sensor-simulator.err"; fail "ov-sensor-simulator.exe sent no picture to the host player under Wine"; }
  say "check: under Wine, ov-host-player.exe played ov-sensor-simulator.exe's stream ($ADDRESS) with the window renderer: $(grep -oE 'closed after [0-9]+ pictures' "$KIT/sensor-simulator.err" | head -n 1)"
}

# Ctrl-C reaches the host player's console control handler (Wine turns SIGINT into CTRL_C_EVENT):
# it stops its players and exits 0, as SIGINT does on Linux.
check_host_player_ctrl_c() {
  local out=$KIT/host-player-ctrl-c.log pid status=0
  start_windows_server kit-checks/ctrl-c-sensor-simulator "$DIST/bin/ov-sensor-simulator.exe" --port=0 --rate=10
  GST_REGISTRY=$WINE_GST_REGISTRY wine "$DIST/bin/ov-host-player.exe" --renderer=window "$ADDRESS" >"$out" 2>&1 &
  pid=$!
  # The cleanup stops it too, should this check fail half-way.
  SERVER_PIDS+=("$pid")
  for _ in $(seq 300); do
    grep -qE '^ +1s +player 0 ' "$out" && break
    sleep 0.1
  done
  # A player that never played would make the Ctrl-C check pass on an idle program.
  if ! grep -qE '^ +1s +player 0 ' "$out"; then
    kill -KILL "$pid"
    stop_test_servers
    cat "$out"
    fail "ov-host-player.exe never reported playing under Wine before Ctrl-C"
  fi
  kill -INT "$pid"
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    stop_test_servers
    cat "$out"
    fail "ov-host-player.exe did not stop within 15 s of Ctrl-C under Wine"
  fi
  wait "$pid" || status=$?
  stop_test_servers
  ((status == 0)) && grep -q '^Ctrl-C: stopping' "$out" \
    || { cat "$out"; fail "ov-host-player.exe under Wine: Ctrl-C gave exit status $status"; }
  say "check: under Wine, Ctrl-C stops ov-host-player.exe through its console control handler (exit 0)"
}

# An H.264 camera plays through the Direct3D 11 decoder of the renderer's adapter, which GStreamer
# registers only for a device that decodes H.264 (Wine's decodes no video), or through gst-libav's
# software decoder; with neither in dist/, the host player reports the camera's encoding and both
# missing kinds, once the camera has described its session.
check_missing_decoder_under_wine() {
  local out=$KIT/host-player-rtsp.log
  if [[ -f $DIST/lib/gstreamer-1.0/libgstlibav.dll ]]; then
    say "check: skipped, the missing decoder under Wine: dist/ carries gst-libav's software decoders"
    return
  fi
  start_server kit-checks/rtsp-test-server '^rtsp://' "$(native_tool ov-rtsp-test-server)" --port=0
  wine_run "$DIST/bin/ov-host-player.exe" --renderer=window --duration=3 "$SERVER_LINE" >"$out" 2>&1 || true
  stop_test_servers
  grep -q 'error: No decoder for H.264 video: this GPU and driver offer no Direct3D 11 H.264 decoder, and no software H.264 decoder is installed' "$out" \
    || { cat "$out"; fail "the host player under Wine did not report that neither a Direct3D 11 nor a software H.264 decoder is there"; }
  say "check: under Wine, an RTSP player reports: $(grep -m1 -o 'No decoder for H.264 video.*' "$out")"
}

# A flat application folder: the DLLs and the program side by side, the plug-ins in
# gstreamer-1.0\ and the data in share\ beside them, no other DLL directory on the path and a
# registry of its own. The host player made from a copy of dist/, and the CMake host from the
# folder orvaneplayer_copy_runtime made.
check_flat_folder() {
  local flat=$KIT/flat out=$KIT/flat-host-player.log cmake_out=$KIT/cmake-host.wine.log status=0
  local gstlog=$KIT/flat-gst.log
  rm -rf "$flat" "$gstlog"
  mkdir -p "$flat/share"
  cp "$DIST"/bin/*.dll "$DIST/bin/ov-host-player.exe" "$flat/"
  cp -r "$DIST/lib/gstreamer-1.0" "$flat/gstreamer-1.0"
  cp -r "$DIST/share/orvane-companion" "$flat/share/"
  start_windows_server kit-checks/flat-sensor-simulator "$DIST/bin/ov-sensor-simulator.exe" --port=0 --rate=10
  # With decorations, so that the companion needs its data files (the default layout).
  WINEPATH='' GST_REGISTRY=$(winepath -w "$KIT/flat-registry.bin") GST_DEBUG=2 GST_DEBUG_NO_COLOR=1 \
    GST_DEBUG_FILE=$(winepath -w "$gstlog") timeout 120 wine "$flat/ov-host-player.exe" \
    --renderer=window --decorations=on --duration=3 "$ADDRESS" >"$out" 2>&1 || status=$?
  WINEPATH='' GST_REGISTRY=$(winepath -w "$KIT/cmake-host-registry.bin") timeout 120 wine "$KIT/cmake-host/cmake-host.exe" \
    "$ADDRESS" 2 >"$cmake_out" 2>&1 || true
  stop_test_servers
  rm -f "$KIT/flat-registry.bin" "$KIT/cmake-host-registry.bin"
  ((status == 0)) || { cat "$out"; fail "ov-host-player.exe in a flat folder under Wine exited $status"; }
  if grep -E 'No plug-in directory of the library|No default decoration layout' "$gstlog"; then
    fail "in a flat folder under Wine, the library or the companion did not find its files (GStreamer's log: $gstlog)"
  fi
  grep -q '^player created' "$cmake_out" && grep -q '^player disposed' "$cmake_out" && ! grep -q '^error:' "$cmake_out" \
    || { cat "$cmake_out"; fail "the CMake host did not play from its own folder under Wine"; }
  # Both window players took pictures: the simulator logs how many each connection was sent.
  local sent
  sent=$(grep -oE 'closed after [1-9][0-9]* pictures' "$KIT/flat-sensor-simulator.err" | grep -oE '[0-9]+' | paste -sd/ -)
  (($(grep -cE 'closed after [1-9][0-9]* pictures' "$KIT/flat-sensor-simulator.err") >= 2)) \
    || { cat "$KIT/flat-sensor-simulator.err"; fail "in flat folders under Wine, the host player and the CMake host did not both get pictures"; }
  say "check: under Wine, flat application folders (a copy of dist/, and the CMake host's) found the plug-ins and data beside the program: both played without an error (pictures sent: $sent)"
}

