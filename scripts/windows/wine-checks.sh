# The checks under Wine that play streams through GStreamer's real Direct3D 11 plug-in (DXVK over
# lavapipe, our HLSL compiler: scripts/windows/wine-prefix.sh), from the native build's test servers
# on 127.0.0.1. Sourced by scripts/windows-build.sh; its functions are called from "Main".
#
# tests/windows/ov-windows-check.exe drives the library through its ten exports; for the window
# renderer it names each player's window and asks this script, on its standard input, for a
# screenshot of the window's client area on the Xvfb display (PNG files in $BUILD/wine-screenshots/),
# whose pixels are checked here against what the servers send.

# The sensor: a solid colour, every bar full, so that the decorations' colours stand out.
SENSOR_COLOUR=0x204080
SENSOR_VALUES='{"pir-left":1.0,"pir-right":1.0,"accel-x":1.0,"accel-y":1.0,"accel-z":1.0,"alarm":false}'
SENSOR_OPTIONS=(--rate=20 --color=$SENSOR_COLOUR "--fixed-values=$SENSOR_VALUES")
# The camera: the SMPTE bars at a small size, so that lavapipe and openh264 keep up.
RTSP_OPTIONS=(--width=640 --height=360 --rate=25)

SERVER_PIDS=()
# Whatever each one's exit status (a Windows program under Wine dies of the signal; one may be
# gone already): a stop never fails the script.
stop_test_servers() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SERVER_PIDS=()
  true
}

native_tool() {
  find "$NATIVE_BUILD" -name "$1" -type f -perm -u+x | head -n 1
}

# start_server NAME PATTERN COMMAND...: starts a test server and waits for its first line on
# stdout matching PATTERN, which it leaves in SERVER_LINE (not printed: the server must be a child
# of this shell, not of a command substitution, so that stop_test_servers reaches it).
SERVER_LINE=
start_server() {
  local name=$1 pattern=$2
  shift 2
  SERVER_LINE=
  GST_REGISTRY=$BUILD/native-gst-registry.bin "$@" >"$BUILD/$name.out" 2>"$BUILD/$name.err" &
  SERVER_PIDS+=($!)
  for _ in $(seq 150); do
    SERVER_LINE=$(grep -m 1 -E "$pattern" "$BUILD/$name.out" 2>/dev/null || true)
    [[ -n $SERVER_LINE ]] && return
    sleep 0.1
  done
  fail "the $name did not start (see $BUILD/$name.err)"
}

# The plug-in path of the checks: dist's plug-ins and the checks' decoder, as Windows paths.
check_plugin_path() {
  echo "$(winepath -w "$DIST/lib/gstreamer-1.0");$(winepath -w "$WINE_TEST_PLUGINS")"
}

# GStreamer's Direct3D 11 plug-in registers no decoder here; the checks' "d3d11h264dec" stands in.
check_test_decoder() {
  local out=$BUILD/wine-inspect
  wine_run "$DIST/bin/gst-inspect-1.0.exe" d3d11 >"$out/d3d11-plugin.txt" 2>&1 \
    || { cat "$out/d3d11-plugin.txt"; fail "gst-inspect-1.0.exe d3d11 under Wine"; }
  if grep -qE '^ *d3d11h264dec: ' "$out/d3d11-plugin.txt"; then
    say "wine: GStreamer's Direct3D 11 plug-in registers d3d11h264dec here: the checks use it"
  else
    say "wine: GStreamer's Direct3D 11 plug-in registers no d3d11h264dec (no video decoding under Wine): the checks' decoder stands in"
  fi
  GST_PLUGIN_PATH=$(check_plugin_path) WINEPATH="$WINEPATH;$(winepath -w "$WINE_TEST_BIN")" \
    wine_run "$DIST/bin/gst-inspect-1.0.exe" d3d11h264dec >"$out/d3d11h264dec.txt" 2>&1 \
    && grep -q '^Factory Details:' "$out/d3d11h264dec.txt" \
    || { cat "$out/d3d11h264dec.txt"; fail "no d3d11h264dec on the checks' plug-in path"; }
  say "check: under Wine, d3d11h264dec exists on the checks' plug-in path ($(awk '/^Plugin Details:/ {p = 1} p && /^  Name/ {print $2; exit}' "$out/d3d11h264dec.txt"))"
}

# share FILE BOX...: for each box "name:rmin-rmax:gmin-gmax:bmin-bmax", the per-mille of the
# picture's pixels inside it, as "name=N" words.
colour_shares() {
  local file=$1
  shift
  convert "$file" -depth 8 txt:- | awk -v boxes="$*" '
    BEGIN { n = split(boxes, list, " ")
      for (i = 1; i <= n; ++i) { split(list[i], f, ":"); name[i] = f[1]
        for (c = 2; c <= 4; ++c) { split(f[c], r, "-"); lo[i, c - 1] = r[1]; hi[i, c - 1] = r[2] } } }
    /^[0-9]+,[0-9]+:/ { p = $2; gsub(/[()]/, "", p); split(p, v, ","); ++total
      for (i = 1; i <= n; ++i) if (v[1] >= lo[i, 1] && v[1] <= hi[i, 1] && v[2] >= lo[i, 2] && v[2] <= hi[i, 2] \
          && v[3] >= lo[i, 3] && v[3] <= hi[i, 3]) ++count[i] }
    END { for (i = 1; i <= n; ++i) printf "%s=%d ", name[i], total ? 1000 * count[i] / total : 0; print "" }'
}

share_of() {
  local shares=$1 name=$2
  sed -E "s/.*\b$name=([0-9]+).*/\1/" <<<"$shares"
}

# The test pattern's seven bars (videotestsrc's SMPTE bars, as the H.264 stream and the scaling
# leave them).
SMPTE_BOXES=(white:170-255:170-255:170-255 yellow:170-255:170-255:0-80 cyan:0-80:170-255:170-255
  green:0-80:170-255:0-80 magenta:170-255:0-80:170-255 red:170-255:0-80:0-80 blue:0-80:0-80:170-255)
# The sensor's solid colour (0x204080 through JPEG), and two of the default layout's decorations
# over it: the half-transparent red of the full "pir" bars, the blue of the accelerometer bars.
SENSOR_BOXES=(sensor:0-70:30-100:90-170 pir:110-170:0-60:20-80 accelerometer:0-40:0-120:190-255)

check_screenshots() {
  local shots=$BUILD/wine-screenshots file shares box name value sensor pir accelerometer
  file=$shots/videosink-rtsp.png
  [[ -f $file ]] || fail "no screenshot of the RTSP player's window ($file)"
  shares=$(colour_shares "$file" "${SMPTE_BOXES[@]}")
  for box in "${SMPTE_BOXES[@]}"; do
    name=${box%%:*}
    value=$(share_of "$shares" "$name")
    ((value >= 30)) || fail "the RTSP player's window shows too little of the test pattern's $name (${value} per mille: $shares; $file)"
  done
  say "check: under Wine, the RTSP VideoSink player's window shows the test pattern's seven bars (per mille: $shares)"

  local decorations plain
  decorations=$(sensor_shares videosink-sensor-decorations)
  plain=$(sensor_shares videosink-sensor-plain)
  read -r sensor pir accelerometer <<<"$decorations"
  ((sensor >= 800 && pir >= 2 && accelerometer >= 10)) \
    || fail "the sensor player's window with decorations shows sensor ${sensor}, pir ${pir}, accelerometer ${accelerometer} per mille ($shots/videosink-sensor-decorations.png)"
  say "check: under Wine, the sensor VideoSink player's window shows the sensor's colour and the decorations (per mille: sensor $sensor, pir bars $pir, accelerometer bars $accelerometer)"
  read -r sensor pir accelerometer <<<"$plain"
  ((sensor >= 990 && pir == 0 && accelerometer == 0)) \
    || fail "the sensor player's window without decorations shows sensor ${sensor}, pir ${pir}, accelerometer ${accelerometer} per mille ($shots/videosink-sensor-plain.png)"
  say "check: under Wine, EnableDecorations(0) while playing took the decorations off the window's picture (per mille: sensor $sensor, pir bars $pir, accelerometer bars $accelerometer)"
}

# The per mille of sensor colour, pir bar and accelerometer bar pixels in a screenshot.
sensor_shares() {
  local file=$BUILD/wine-screenshots/$1.png shares
  [[ -f $file ]] || fail "no screenshot $file"
  shares=$(colour_shares "$file" "${SENSOR_BOXES[@]}")
  echo "$(share_of "$shares" sensor) $(share_of "$shares" pir) $(share_of "$shares" accelerometer)"
}

# Runs ov-windows-check.exe against the test servers; answers its screenshot requests.
check_players() {
  local log=$BUILD/wine-check.log shots=$BUILD/wine-screenshots sensor rtsp gstlog=$BUILD/wine-check-gst.log
  rm -rf "$shots"
  mkdir -p "$shots"
  : >"$log"
  rm -f "$gstlog"
  start_server sensor-simulator '^listening' "$(native_tool ov-sensor-simulator)" --port=0 "${SENSOR_OPTIONS[@]}"
  sensor=$SERVER_LINE
  start_server rtsp-test-server '^rtsp://' "$(native_tool ov-rtsp-test-server)" --port=0 "${RTSP_OPTIONS[@]}"
  rtsp=$SERVER_LINE
  local line request name x y width height status=0
  # GStreamer's warnings and errors go to a log of their own; the program reads them too.
  coproc CHECK {
    GST_PLUGIN_PATH=$(check_plugin_path) WINEPATH="$WINEPATH;$(winepath -w "$WINE_TEST_BIN")" \
      GST_DEBUG=2 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE="$(winepath -w "$gstlog")" \
      wine_run "$BUILD/cmake/tests/windows/ov-windows-check.exe" "${sensor##*:}" "$rtsp" 2>&1
  }
  local pid=$CHECK_PID
  while IFS= read -r line <&"${CHECK[0]}"; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$log"
    read -r request name x y width height <<<"$line"
    [[ $request == screenshot ]] || continue
    import -window root -crop "${width}x${height}+${x}+${y}" +repage "$shots/$name.png" >>"$log" 2>&1 \
      || echo "screenshot of $name failed" >>"$log"
    echo "taken $name" >&"${CHECK[1]}"
  done
  wait "$pid" || status=$?
  stop_test_servers
  if ((status != 0)); then
    cat "$log"
    fail "ov-windows-check.exe under Wine (exit $status; GStreamer's warnings: $gstlog)"
  fi
  sed -n 's/^\(ok: \|  \)/== wine:   \1/p' "$log"
  say "check: under Wine, ov-windows-check.exe passed $(grep -c '^ok: ' "$log") checks: it loaded orvaneplayer.dll by name, both renderers played the RTSP camera and the sensor, a refused port gave its error"
  grep -qE 'closed after [1-9][0-9]* pictures' "$BUILD/sensor-simulator.err" \
    || { cat "$BUILD/sensor-simulator.err"; fail "the sensor simulator sent no picture to the players under Wine"; }
  say "check: under Wine, the sensor simulator sent pictures to the players: $(grep -oE 'closed after [0-9]+ pictures' "$BUILD/sensor-simulator.err" | paste -sd, | sed 's/,/, /g')"
  check_screenshots
  check_texture_decorations
}

# Runs ov-decorations-check.exe against a sensor simulator of its own (the options above): what a
# SharedTexture player's RenderFrame copies holds the decorations, and none with them off. DXVK
# shares no textures, so the program hands the renderer a texture of the renderer's own device
# (tests/windows/ov-decorations-check.cpp says how).
check_texture_decorations() {
  local log=$BUILD/wine-decorations-check.log gstlog=$BUILD/wine-decorations-check-gst.log sensor status=0
  rm -f "$gstlog"
  start_server decorations-sensor '^listening' "$(native_tool ov-sensor-simulator)" --port=0 "${SENSOR_OPTIONS[@]}"
  sensor=$SERVER_LINE
  GST_PLUGIN_PATH=$(check_plugin_path) GST_DEBUG=2 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE="$(winepath -w "$gstlog")" \
    wine_run "$BUILD/cmake/tests/windows/ov-decorations-check.exe" "${sensor##*:}" >"$log" 2>&1 || status=$?
  stop_test_servers
  if ((status != 0)); then
    cat "$log"
    fail "ov-decorations-check.exe under Wine (exit $status; GStreamer's warnings: $gstlog)"
  fi
  sed -n 's/^\(ok: \|  \)/== wine:   \1/p' "$log"
  say "check: under Wine, a SharedTexture sensor player's RenderFrame copied the decorations into the texture, and none with them off ($(grep -c '^ok: ' "$log") checks)"
}
