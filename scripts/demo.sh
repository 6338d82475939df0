#!/usr/bin/env bash
# The main job (`make demo`): starts the sensor simulator and the RTSP test server on 127.0.0.1,
# plays both with the command-line host player for a few seconds through the shared-texture
# renderer (sensor decorations on), writes PNG snapshots of the host's textures and prints the
# per-second figures; then, with a display (or Xvfb when there is none), shows both streams in
# the player's own windows for a moment and takes a screenshot. The servers are stopped on exit.
#
#   ./scripts/demo.sh BUILD_DIR
#
# Environment: OV_DEMO_OUT (where the snapshots go, default ./out/demo), OV_DEMO_SECONDS (how
# long the texture run plays, default 5).
set -euo pipefail

die() { echo "demo: $*" >&2; exit 1; }

build=${1:-}
[[ -n $build && -d $build ]] || { echo "usage: $0 BUILD_DIR (a configured and built build tree)" >&2; exit 2; }
build=$(cd "$build" && pwd)
export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0
export GST_REGISTRY=$build/gst-registry.bin
export OV_DATA_DIR=$build/share/orvane-companion

out=${OV_DEMO_OUT:-$PWD/out/demo}
seconds=${OV_DEMO_SECONDS:-5}
player=$build/bin/ov-host-player
sensor=$build/bin/ov-sensor-simulator
rtsp=$build/bin/ov-rtsp-test-server
for tool in "$player" "$sensor" "$rtsp"; do
  [[ -x $tool ]] || die "$tool is missing: build the tree first (make build)"
done

# The window part: each stream in the player's own window on $DISPLAY for a moment, with a
# screenshot of the screen (one stream at a time: without a window manager the windows would
# cover each other). Runs in this shell when there is a display, or in a second instance of this
# script under xvfb-run (OV_DEMO_WINDOW_URLS carries the servers' addresses there).
show_windows() {
  local url n=0
  mkdir -p "$out"
  for url in "$@"; do
    local shot=$out/window-player$n
    n=$((n + 1))
    echo
    echo "== window renderer on display $DISPLAY: $url for 3 s"
    "$player" --renderer=window --frame-size=640x360 --decorations=on --duration=3 --quiet "$url" &
    local pid=$!
    sleep 2
    if command -v xwd >/dev/null && xwd -root -silent -display "$DISPLAY" -out "$shot.xwd" 2>/dev/null; then
      if command -v convert >/dev/null && convert "xwd:$shot.xwd" "$shot.png" 2>/dev/null; then
        rm -f "$shot.xwd"
        echo "screenshot: $shot.png"
      else
        echo "screenshot: $shot.xwd"
      fi
    fi
    wait "$pid" || die "the host player failed with the window renderer"
  done
}

if [[ -n ${OV_DEMO_WINDOW_URLS:-} ]]; then
  # shellcheck disable=SC2086 # two addresses, split on purpose
  show_windows $OV_DEMO_WINDOW_URLS
  exit 0
fi

logs=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_server NAME COMMAND...: runs the server in the background on a free port (--port=0) and
# sets `line` to the first line it prints, its address.
start_server() {
  local name=$1
  shift
  "$@" --port=0 >"$logs/$name.out" 2>"$logs/$name.err" &
  local pid=$!
  pids+=("$pid")
  local i
  for ((i = 0; i < 100; i++)); do
    # read succeeds only on a whole line; the file appears once the child has started
    if [[ -f $logs/$name.out ]] && IFS= read -r line <"$logs/$name.out"; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$logs/$name.err" >&2
      die "$name exited before announcing its address"
    fi
    sleep 0.1
  done
  cat "$logs/$name.err" >&2
  die "$name did not announce its address within 10 s"
}

start_server sensor-simulator "$sensor"
[[ $line =~ ^listening\ on\ (127\.0\.0\.1:[0-9]+)$ ]] || die "unexpected first line of the sensor simulator: $line"
sensor_url=tcp://${BASH_REMATCH[1]}
start_server rtsp-test-server "$rtsp" --width=1280 --height=720 --rate=30
[[ $line == rtsp://127.0.0.1:* ]] || die "unexpected first line of the RTSP test server: $line"
rtsp_url=$line
echo "sensor simulator: $sensor_url"
echo "RTSP test server: $rtsp_url"

mkdir -p "$out"
rm -f "$out"/texture/player*.png
echo
echo "== texture renderer: $rtsp_url and $sensor_url for $seconds s, frame 640x360 in a 640x480 texture"
status=0
"$player" --renderer=texture --frame-size=640x360 --texture-size=640x480 --decorations=on \
  --duration="$seconds" --snapshot-dir="$out/texture" --snapshot-interval=1 --expect-frames=1 \
  "$rtsp_url" "$sensor_url" || status=$?
if ((status != 0)); then
  echo "demo: the host player failed (exit $status); server logs:" >&2
  tail -n 20 "$logs"/*.err >&2 || true
  exit "$status"
fi
echo
echo "snapshots in $out/texture (player0: the RTSP stream, player1: the sensor with decorations):"
ls "$out/texture"

if [[ -n ${DISPLAY:-} ]]; then
  show_windows "$rtsp_url" "$sensor_url"
elif command -v xvfb-run >/dev/null; then
  OV_DEMO_OUT=$out OV_DEMO_WINDOW_URLS="$rtsp_url $sensor_url" \
    xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$build"
else
  echo
  echo "(no display and no xvfb-run: the window renderer is not shown)"
fi
