"""The checks under Wine that take more than one program's run: a conversation with the program
(screenshots), servers of their own, folders laid out as a host lays them out, files taken away.
Each is a CTest test (`ctest -R wine.<name>`); the single-program checks are registered with
ov_wine_check in tests/windows/CMakeLists.txt alone."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

from . import dist as distmod
from .common import ROOT, fail
from .wine import Prefix, windows_path

CHECKS = {}


def check(function):
    CHECKS[function.__name__.replace("_", "-")] = function
    return function


def _say(text):
    print(f"ok: {text}", flush=True)


def _note(text):
    print(f"  {text}", flush=True)


def start_windows_simulator(prefix, name, *arguments):
    """ov-sensor-simulator.exe of dist/ under Wine, as a server of its own; its tcp:// address."""
    exe = prefix.settings.dist / "bin" / "ov-sensor-simulator.exe"
    env = prefix.environment(exe)
    _, address = prefix.start_server(name, prefix.command(exe, ["--port=0", *arguments]), r"^tcp://\S+", env=env, wait=60)
    return address


def against_simulator(prefix, name, exe, arguments, env):
    """Runs a program against an ov-sensor-simulator.exe of its own ({address} in its arguments);
    its run, the address, and what the simulator sent."""
    address = start_windows_simulator(prefix, name, "--rate=10")
    try:
        result = prefix.run(exe, [argument.replace("{address}", address) for argument in arguments], env)
    finally:
        prefix.stop_server(name)
    return result, address, pictures_sent(prefix, name)


def pictures_sent(prefix, name):
    """What the sensor simulator says it sent, one count per connection."""
    return [int(n) for n in re.findall(r"closed after (\d+) pictures", (prefix.state / f"{name}.err").read_text(errors="replace"))]


# --- The elements ------------------------------------------------------------------------------

# The RTSP source's decoding table (src/GstOvDecodingTable.*): the fields of its rows that name
# factories, and the one that names the Direct3D 11 decoders. Those need a device that decodes
# video, which neither Wine's Direct3D 11 nor DXVK offers: their plug-in registers them only on
# such a device, so its DLL is checked to carry them instead.
TABLE_FACTORY_FIELDS = ("depayloader", "parser", "gpuDecoder", "softwareDecoder")
TABLE_GPU_DECODER_FIELD = "gpuDecoder"


def decoding_table_factories():
    """The factories of the decoding table's rows and its uploader, read from its sources as its
    Row struct orders the fields; and those of them that are Direct3D 11 decoders."""
    header = (ROOT / "src" / "GstOvDecodingTable.h").read_text()
    source = (ROOT / "src" / "GstOvDecodingTable.cpp").read_text()
    struct = re.search(r"struct Row \{(.*?)\n    \};", header, re.S)
    table = re.search(r"kRows \{(.*?)\n\};", source, re.S)
    uploader = re.search(r'kUploader = "([a-z0-9_]+)"', header)
    if not (struct and table and uploader):
        fail("src/GstOvDecodingTable.*: no Row struct, kRows table or kUploader to read the factories from")
    fields = re.findall(r"const char\* (\w+);", struct.group(1))
    rows = [re.findall(r'"([^"]*)"', row) for row in re.findall(r"\{([^{}]*)\}", table.group(1))]
    if not rows or any(len(row) != len(fields) for row in rows) or not set(TABLE_FACTORY_FIELDS) <= set(fields):
        fail(f"src/GstOvDecodingTable.*: rows {rows} do not match the fields {fields}")
    named = [dict(zip(fields, row)) for row in rows]
    factories = {row[field] for row in named for field in TABLE_FACTORY_FIELDS} | {uploader.group(1)}
    return factories, {row[TABLE_GPU_DECODER_FIELD] for row in named}


def created_factories():
    """The factories the library and the companion create by name, read from their sources: those
    named where they are made, and those of the decoding table."""
    names = set()
    for directory in ("src", "companion"):
        for source in (ROOT / directory).rglob("*.cpp"):
            text = source.read_text(errors="replace")
            names.update(re.findall(r'(?:CreateElement|gst_element_factory_make)\("([a-z0-9_]+)"', text))
            names.update(re.findall(r'factory = "([a-z0-9_]+)"', text))
    names |= decoding_table_factories()[0]
    return sorted(names)


@check
def factories(settings, prefix):
    """gst-inspect-1.0.exe of dist/ lists every factory the library and the companion create by
    name (the decoding table's depayloaders, parsers, software decoders and uploader among them),
    and the companion's three elements with their properties."""
    inspect = settings.dist / "bin" / "gst-inspect-1.0.exe"
    env = prefix.environment(inspect)
    not_under_wine = decoding_table_factories()[1]
    listed = [f for f in created_factories() if f not in not_under_wine]
    # One run per factory, a few at once (the registry is made by the first and shared).
    prefix.run(inspect, ["coreelements"], env)
    with ThreadPoolExecutor(4) as pool:
        runs = dict(zip(listed, pool.map(lambda factory: prefix.run(inspect, [factory], env), listed)))
    missing = [f for f in listed if "Factory Details:" not in runs[f].stdout]
    if missing:
        fail(f"element factories missing from dist/ under Wine: {missing}")
    plugin = (settings.dist / "lib" / "gstreamer-1.0" / "libgstd3d11.dll").read_bytes()
    absent = [f for f in sorted(not_under_wine) if f.encode() not in plugin]
    if absent:
        fail(f"the Direct3D 11 plug-in of dist/ has no {absent}")
    _say(f"the factories the library creates exist: {', '.join(listed)}; "
         f"the Direct3D 11 plug-in carries {', '.join(sorted(not_under_wine))}")
    for element in ("convertbin", "orvanemetaparse", "d3d11decorationsoverlay"):
        text = runs[element].stdout if element in runs else prefix.run(inspect, [element], env).stdout
        properties = re.findall(r"^  [a-z][a-z0-9-]* +: ", text.split("Element Properties:", 1)[-1], re.M)
        if "Element Properties:" not in text or len(properties) < 2:
            fail(f"gst-inspect-1.0.exe {element} lists no properties of its own:\n{text}")
    _say("the companion's convertbin, orvanemetaparse and d3d11decorationsoverlay are listed with their properties")


# --- The players of ov-windows-check.exe, with screenshots ----------------------------------------

# The cameras of the fixtures (tests/windows/CMakeLists.txt: rtsp-h264, rtsp-h265) and the software
# decoder that plays each under Wine.
CAMERAS = {"h264": "avdec_h264", "h265": "avdec_h265"}

# The test pattern's seven bars (videotestsrc's SMPTE bars, as the H.264 and H.265 streams and
# the scaling leave them), the sensor's solid colour (0x204080 through JPEG) and two of the
# default layout's decorations over it: the half-transparent red of the full "pir" bars, the blue
# of the accelerometer bars.
SMPTE_BOXES = {"white": ((170, 255), (170, 255), (170, 255)), "yellow": ((170, 255), (170, 255), (0, 80)),
               "cyan": ((0, 80), (170, 255), (170, 255)), "green": ((0, 80), (170, 255), (0, 80)),
               "magenta": ((170, 255), (0, 80), (170, 255)), "red": ((170, 255), (0, 80), (0, 80)),
               "blue": ((0, 80), (0, 80), (170, 255))}
SENSOR_BOXES = {"sensor": ((0, 70), (30, 100), (90, 170)), "pir": ((110, 170), (0, 60), (20, 80)),
                "accelerometer": ((0, 40), (0, 120), (190, 255))}


def colour_shares(file, boxes):
    """Per mille of the picture's pixels inside each colour box."""
    raw = subprocess.run(["convert", str(file), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    pixels = len(raw) // 3
    counts = dict.fromkeys(boxes, 0)
    for index in range(0, pixels * 3, 3):
        r, g, b = raw[index], raw[index + 1], raw[index + 2]
        for name, ((r0, r1), (g0, g1), (b0, b1)) in boxes.items():
            if r0 <= r <= r1 and g0 <= g <= g1 and b0 <= b <= b1:
                counts[name] += 1
    return {name: 1000 * count // max(pixels, 1) for name, count in counts.items()}


@check
def players(settings, prefix):
    """ov-windows-check.exe against the native test servers (fixtures: an H.264 and an H.265
    camera, the sensor), on dist/'s plug-ins alone, answering its requests for screenshots of its
    windows, whose pixels are checked here."""
    shots = settings.checks / "wine-screenshots"
    shutil.rmtree(shots, ignore_errors=True)
    shots.mkdir(parents=True)
    gstlog = settings.checks / "wine-check-gst.log"
    gstlog.unlink(missing_ok=True)
    sensor = prefix.expand("{state:sensor-simulator.address}")
    cameras = [prefix.expand(f"{{state:rtsp-{codec}.address}}") for codec in CAMERAS]
    exe = settings.cross / "tests" / "windows" / "ov-windows-check.exe"
    env = prefix.environment(exe, extra={"GST_DEBUG": "2", "GST_DEBUG_NO_COLOR": "1", "GST_DEBUG_FILE": windows_path(gstlog)})
    display = dict(os.environ, DISPLAY=env["DISPLAY"])
    process = subprocess.Popen(prefix.command(exe, [sensor.rsplit(":", 1)[1], *cameras]), env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    lines = []
    for line in process.stdout:
        line = line.rstrip("\r\n")
        lines.append(line)
        print(line, flush=True)
        fields = line.split()
        if len(fields) == 6 and fields[0] == "screenshot":
            name, x, y, width, height = fields[1], *fields[2:]
            subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", shots / f"{name}.png"],
                           env=display, capture_output=True)
            process.stdin.write(f"taken {name}\n")
            process.stdin.flush()
    status = process.wait()
    if status != 0:
        fail(f"ov-windows-check.exe exited {status} (GStreamer's warnings: {gstlog})")
    sent = pictures_sent(prefix, "sensor-simulator")
    if not any(sent):
        fail("the sensor simulator sent no picture to the players")
    _say(f"ov-windows-check.exe passed {sum(l.startswith('ok: ') for l in lines)} checks; the sensor simulator sent {sent} pictures")

    for codec, decoder in CAMERAS.items():
        file = shots / f"videosink-rtsp-{codec}.png"
        if not file.exists():
            fail(f"no screenshot of the {codec} camera's player's window ({file})")
        shares = colour_shares(file, SMPTE_BOXES)
        thin = [name for name, value in shares.items() if value < 30]
        if thin:
            fail(f"the {codec} camera's player's window shows too little of the test pattern's {thin} (per mille: {shares}; {file})")
        _say(f"the {codec} camera's VideoSink player's window shows the test pattern's seven bars, decoded by {decoder} "
             f"(per mille: {shares})")
    decorated = colour_shares(shots / "videosink-sensor-decorations.png", SENSOR_BOXES)
    if not (decorated["sensor"] >= 800 and decorated["pir"] >= 2 and decorated["accelerometer"] >= 10):
        fail(f"the sensor player's window with decorations shows {decorated} per mille")
    _say(f"the sensor VideoSink player's window shows the sensor's colour and the decorations (per mille: {decorated})")
    plain = colour_shares(shots / "videosink-sensor-plain.png", SENSOR_BOXES)
    if not (plain["sensor"] >= 990 and plain["pir"] == 0 and plain["accelerometer"] == 0):
        fail(f"the sensor player's window without decorations shows {plain} per mille")
    _say(f"EnableDecorations(0) while playing took the decorations off the window's picture (per mille: {plain})")


# --- The stand-in held to GStreamer's own Direct3D 11 plug-in --------------------------------------


def run_answering_screenshots(command, env, shots, log):
    """Runs a program of tests/conformance/ to its end, taking each screenshot it asks for
    ("screenshot FILE X Y WIDTH HEIGHT": the display's raw RGB into shots/FILE) and answering
    "taken"; its exit status. Its output goes to log."""
    display = dict(os.environ, DISPLAY=env.get("DISPLAY", os.environ.get("DISPLAY", "")))
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", bufsize=1)
    with open(log, "a") as out:
        for line in process.stdout:
            line = line.rstrip("\r\n")
            out.write(line + "\n")
            fields = line.split()
            if len(fields) != 6 or fields[0] != "screenshot":
                continue
            name, x, y, width, height = fields[1:]
            taken = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8",
                                    f"rgb:{shots / name}"], env=display, capture_output=True, text=True)
            if taken.returncode != 0:
                out.write(f"screenshot {name} failed: {taken.stderr}\n")
            process.stdin.write("taken\n")
            process.stdin.flush()
    return process.wait()


@check
def conformance(settings, prefix):
    """The same input pictures through the stand-in's d3d11convert, d3d11upload/d3d11download and
    d3d11videosink natively and through GStreamer's own Direct3D 11 plug-in under Wine
    (tests/conformance/, one case table): below 50 dB PSNR in a channel, more than 2 levels off,
    or a round trip that changes a byte fails; the table of every case goes to
    checks/conformance.md."""
    native_build = pathlib.Path(os.environ.get("OV_NATIVE_BUILD") or ROOT / "build")
    native = native_build / "tests" / "conformance" / "ov-conformance"
    if not native.exists():
        fail(f"no native {native} (scripts/windows-build.sh builds it)")
    work = settings.checks / "conformance"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    log, table, gstlog = settings.checks / "conformance.log", settings.checks / "conformance.md", settings.checks / "conformance-wine-gst.log"
    for file in (log, table, gstlog):
        file.unlink(missing_ok=True)
    # The native build's plug-ins (the stand-in's and the companion), laid out as an install is, with
    # a registry of their own.
    native_env = dict(os.environ, GST_PLUGIN_PATH=str(native_build / "lib" / "gstreamer-1.0"),
                      OV_DATA_DIR=str(native_build / "share" / "orvane-companion"),
                      GST_REGISTRY=str(settings.checks / "conformance-native-registry.bin"),
                      DISPLAY=prefix.values()["display"])
    steps = [("generating the input pictures", [str(native), "generate", str(work)], native_env)]
    steps.append(("the stand-in's elements", [str(native), "run", str(work), "standin"], native_env))
    exe = settings.cross / "tests" / "conformance" / "ov-conformance.exe"
    wine_env = prefix.environment(exe, extra={"GST_DEBUG": "2", "GST_DEBUG_NO_COLOR": "1", "GST_DEBUG_FILE": windows_path(gstlog)})
    steps.append(("GStreamer's Direct3D 11 plug-in under Wine", prefix.command(exe, ["run", windows_path(work), "real"]), wine_env))
    for what, command, env in steps:
        status = run_answering_screenshots(command, env, work, log)
        if status != 0:
            fail(f"ov-conformance: {what} (exit {status}; log: {log}, GStreamer's under Wine: {gstlog}):\n"
                 + "\n".join(log.read_text(errors="replace").splitlines()[-20:]))
    compared = subprocess.run([str(native), "compare", str(work), str(table)], env=native_env, capture_output=True, text=True)
    rows = table.read_text(errors="replace") if table.exists() else ""
    for line in rows.splitlines():
        _note(line)
    if compared.returncode != 0:
        fail(f"the stand-in's d3d11* elements differ from GStreamer's Direct3D 11 plug-in (table: {table}, pictures: {work})\n"
             f"{compared.stdout}{compared.stderr}")
    _say(f"the stand-in's d3d11convert, d3d11upload, d3d11download and d3d11videosink give the real plug-in's pictures in all "
         f"{len(re.findall(r'[|] ok [|]$', rows, re.M))} cases (>= 50 dB per channel, <= 2 levels; round trips byte for byte; "
         f"table: {table})")


# --- The host player and the simulator as Windows programs ---------------------------------------


@check
def host_player_stream(settings, prefix):
    """ov-sensor-simulator.exe and ov-host-player.exe of dist/, both under Wine: the host player
    plays the simulator's stream with the window renderer and prints its figures."""
    exe = settings.dist / "bin" / "ov-host-player.exe"
    result, address, sent = against_simulator(prefix, "stream-simulator", exe,
                                              ["--renderer=window", "--frame-size=320x240", "--duration=5", "{address}"],
                                              prefix.environment(exe))
    for line in result.stdout.splitlines():
        if re.match(r"^ +\d+s +player 0 |^player 0 ", line):
            _note(line)
    if result.returncode != 0:
        fail(f"ov-host-player.exe --renderer=window exited {result.returncode}:\n{result.stdout}{result.stderr}")
    if not any(sent):
        fail("ov-sensor-simulator.exe sent no picture to the host player")
    _say(f"ov-host-player.exe played ov-sensor-simulator.exe's stream ({address}) with the window renderer: {sent[0]} pictures sent")


@check
def host_player_ctrl_c(settings, prefix):
    """Ctrl-C (SIGINT, which Wine turns into the console's CTRL_C_EVENT) stops ov-host-player.exe
    through its console control handler, with exit status 0, once it has played."""
    address = start_windows_simulator(prefix, "ctrl-c-simulator", "--rate=10")
    exe = settings.dist / "bin" / "ov-host-player.exe"
    out = settings.checks / "host-player-ctrl-c.log"
    process = subprocess.Popen(prefix.command(exe, ["--renderer=window", address]), env=prefix.environment(exe),
                               stdout=open(out, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        if not _wait_for(lambda: re.search(r"^ +1s +player 0 ", out.read_text(errors="replace"), re.M), 60):
            fail(f"ov-host-player.exe never reported playing before Ctrl-C:\n{out.read_text(errors='replace')}")
        process.send_signal(signal.SIGINT)
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail(f"ov-host-player.exe did not stop within 30 s of Ctrl-C:\n{out.read_text(errors='replace')}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        prefix.stop_server("ctrl-c-simulator")
    text = out.read_text(errors="replace")
    if status != 0 or not re.search(r"^Ctrl-C: stopping", text, re.M):
        fail(f"Ctrl-C gave exit status {status}:\n{text}")
    _say("Ctrl-C stops ov-host-player.exe through its console control handler (exit 0)")


def _wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


# --- Flat application folders ------------------------------------------------------------------


def flat_environment(prefix, exe, log, debug="2"):
    """A flat folder's program: nothing else on the DLL path, no plug-in path, GStreamer's log (at
    WARNING unless debug says otherwise) into a file of the check's."""
    return prefix.environment(exe, dll_path=False, extra={"GST_DEBUG": debug, "GST_DEBUG_NO_COLOR": "1",
                                                          "GST_DEBUG_FILE": windows_path(log)})


@check
def flat_folder(settings, prefix):
    """A flat application folder laid out as README.txt says (recipes/dist.toml): the programs and
    DLLs side by side, the plug-ins in gstreamer-1.0\\ and the data in share\\ beside them, nothing
    else on the DLL path and no plug-in path. The sensor simulator sends from it and the host
    player plays from it with decorations (so that the companion needs its data files)."""
    folder = distmod.lay_out_flat(settings.dist, settings.checks / "flat")
    for program in ("ov-host-player.exe", "ov-sensor-simulator.exe"):
        shutil.copy2(settings.dist / "bin" / program, folder)
    gstlog, simlog = settings.checks / "flat-gst.log", settings.checks / "flat-simulator-gst.log"
    for log in (gstlog, simlog):
        log.unlink(missing_ok=True)
    simulator = folder / "ov-sensor-simulator.exe"
    _, address = prefix.start_server("flat-simulator", prefix.command(simulator, ["--port=0", "--rate=10"]), r"^tcp://\S+",
                                     env=flat_environment(prefix, simulator, simlog), wait=60)
    exe = folder / "ov-host-player.exe"
    try:
        result = prefix.run(exe, ["--renderer=window", "--decorations=on", "--duration=3", address], flat_environment(prefix, exe, gstlog))
    finally:
        prefix.stop_server("flat-simulator")
    if result.returncode != 0:
        fail(f"ov-host-player.exe in a flat folder exited {result.returncode}:\n{result.stdout}{result.stderr}")
    text = gstlog.read_text(errors="replace") if gstlog.exists() else ""
    lost = re.findall(r".*(?:No plug-in directory of the library|No default decoration layout|[Dd]ata (?:folder|directory)).*", text)
    if lost:
        fail("in a flat folder, the library or the companion did not find its files:\n" + "\n".join(lost))
    sent = pictures_sent(prefix, "flat-simulator")
    if not any(sent):
        fail(f"the flat folder's ov-sensor-simulator.exe sent no picture (its log: {prefix.state / 'flat-simulator.err'})")
    _say(f"a flat folder ({len(list(folder.rglob('*.dll')))} DLLs): its ov-sensor-simulator.exe found its plug-ins and sent "
         f"{sent[0]} pictures, its ov-host-player.exe played them with decorations")


@check
def flat_folder_cmake_host(settings, prefix):
    """The CMake host from its own build folder, laid out by orvaneplayer_copy_runtime (the
    check dist.cmake_host builds it), plays dist/'s simulator."""
    exe = settings.checks / "kit" / "cmake-host" / "cmake-host.exe"
    result, _, sent = against_simulator(prefix, "cmake-host-simulator", exe, ["{address}", "2"],
                                        prefix.environment(exe, dll_path=False))
    out = result.stdout
    if not (re.search(r"^player created", out, re.M) and re.search(r"^player disposed", out, re.M)) or re.search(r"^error:", out, re.M):
        fail(f"the CMake host did not play from its own folder:\n{out}{result.stderr}")
    if not any(sent):
        fail("the CMake host got no picture")
    _say(f"the CMake host played from the folder orvaneplayer_copy_runtime made: {sent[0]} pictures sent")


# --- Failures that say why ----------------------------------------------------------------------


@check
def missing_dependency(settings, prefix):
    """A flat folder without one DLL that the companion plug-in needs: the player's error names the
    plug-in that could not be loaded and the DLL that Windows could not find."""
    missing = "libpango-1.0-0.dll"
    folder = distmod.lay_out_flat(settings.dist, settings.checks / "flat-missing-dll")
    shutil.copy2(settings.dist / "bin" / "ov-host-player.exe", folder)
    (folder / missing).unlink()
    exe = folder / "ov-host-player.exe"
    # The sensor source needs the companion's elements before it connects: no server is needed.
    result = prefix.run(exe, ["--renderer=window", "--duration=2", "tcp://127.0.0.1:9"],
                        flat_environment(prefix, exe, settings.checks / "flat-missing-dll-gst.log"))
    errors = [line for line in (result.stdout + result.stderr).splitlines() if "error: Missing GStreamer element" in line]
    wanted = [line for line in errors if "gstorvanecompanion.dll" in line and missing in line]
    if not wanted:
        fail(f"without {missing}, the player's error does not name it and the plug-in:\n{result.stdout}{result.stderr}")
    _say(f"without {missing}: {wanted[0]}")


# What the library says where nothing decodes a camera's H.264 video (src/GstOvDecodingTable.cpp).
NO_H264_DECODER = ("No decoder for H.264 video: this GPU and driver offer no Direct3D 11 H.264 decoder, "
                   "and no software H.264 decoder is installed")


@check
def missing_decoder(settings, prefix):
    """Two flat folders, one without gst-libav's plug-in DLL, and ov-host-player.exe in each against
    the H.264 camera (fixture): where the plug-in is, the camera plays through the software
    decoder (the library's log names it) and no error is reported; without it, where Wine's
    Direct3D 11 decodes no video either, the player reports that no decoder of either kind exists,
    in the library's words, and the host player fails."""
    camera = prefix.expand("{state:rtsp-h264.address}")

    def play(name, without, seconds):
        folder = distmod.lay_out_flat(settings.dist, settings.checks / f"flat-{name}")
        shutil.copy2(settings.dist / "bin" / "ov-host-player.exe", folder)
        if without:
            (folder / "gstreamer-1.0" / without).unlink()
        exe = folder / "ov-host-player.exe"
        log = settings.checks / f"flat-{name}-gst.log"
        log.unlink(missing_ok=True)
        # The library's INFO lines (GStreamer's default category) say which decoder plays.
        result = prefix.run(exe, ["--renderer=window", "--quit-on-error", f"--duration={seconds}", camera],
                            flat_environment(prefix, exe, log, "2,default:4"))
        return result, result.stdout + result.stderr, log.read_text(errors="replace") if log.exists() else ""

    # Both at once: the one without a decoder ends at its error.
    with ThreadPoolExecutor(2) as pool:
        runs = dict(zip(("software-decoder", "no-decoder"),
                        pool.map(play, ("software-decoder", "no-decoder"), (None, "libgstlibav.dll"), (3, 60))))

    result, output, log = runs["software-decoder"]
    choice = re.search(r"Track \d+: H\.264 .*plays through avdec_h264 in software.*", log)
    if result.returncode != 0 or "error:" in output or not choice:
        fail(f"ov-host-player.exe in a flat folder did not play the H.264 camera through avdec_h264 (exit {result.returncode}):\n"
             f"{output}\nthe library's choice: {choice.group(0) if choice else 'none logged'}")
    _say(f"a flat folder's ov-host-player.exe plays the H.264 camera: {choice.group(0).strip()}")

    result, output, _ = runs["no-decoder"]
    errors = [line.strip() for line in output.splitlines() if "error: " in line]
    if result.returncode == 0 or not any(NO_H264_DECODER in line for line in errors):
        fail(f"without libgstlibav.dll the player did not report {NO_H264_DECODER!r} (exit {result.returncode}):\n{output}")
    _say(f"without libgstlibav.dll: {next(line for line in errors if NO_H264_DECODER in line)}")


@check
def data_folder_from_host(settings, prefix):
    """A flat folder without share\\ (its data folder moved elsewhere) and a host that sets
    OV_DATA_DIR with SetEnvironmentVariableW before its first player: the companion finds its data
    through the variable (no ERROR for a missing data folder in GStreamer's log), which the C
    runtime's own copy of the environment does not have. Without the variable, the same folder
    logs that ERROR."""
    folder = distmod.lay_out_flat(settings.dist, settings.checks / "flat-data-elsewhere")
    elsewhere = settings.checks / "data-elsewhere"
    shutil.rmtree(elsewhere, ignore_errors=True)
    shutil.move(str(folder / "share"), str(elsewhere))
    data = next(path for path in elsewhere.rglob("default-layout.json")).parent
    shutil.copy2(settings.cross / "tests" / "windows" / "environment-host.exe", folder)
    exe = folder / "environment-host.exe"
    address = start_windows_simulator(prefix, "environment-simulator", "--rate=10")
    logs = {}
    try:
        for name, argument in (("set", windows_path(data)), ("unset", "-")):
            log = settings.checks / f"data-folder-{name}-gst.log"
            log.unlink(missing_ok=True)
            result = prefix.run(exe, [address, argument], flat_environment(prefix, exe, log))
            if result.returncode != 0:
                fail(f"environment-host.exe ({name}) exited {result.returncode}:\n{result.stdout}{result.stderr}")
            logs[name] = (log.read_text(errors="replace") if log.exists() else "", result.stdout)
    finally:
        prefix.stop_server("environment-simulator")
    missing = re.compile(r".*No data directory of the decorations.*")
    if missing.search(logs["set"][0]):
        fail("with OV_DATA_DIR set by SetEnvironmentVariableW the companion did not find its data:\n"
             + "\n".join(missing.findall(logs["set"][0])))
    if not missing.search(logs["unset"][0]):
        fail(f"without OV_DATA_DIR the flat folder without its data logged no ERROR (log: {settings.checks / 'data-folder-unset-gst.log'})")
    _note(logs["set"][1].splitlines()[0] if logs["set"][1] else "")
    _note(missing.findall(logs["unset"][0])[0].strip())
    _say("OV_DATA_DIR set with SetEnvironmentVariableW before the first player reaches the companion; without it the "
         "moved data folder is an ERROR naming where it was looked for")


@check
def crash_backtrace(settings, prefix):
    """A crash inside the library under Wine: the debugger's backtrace names our functions, with
    their source files and lines, from the debug files of the kit's debug archive."""
    folder = settings.checks / "crash"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copy2(settings.cross / "tests" / "windows" / "crash-host.exe", folder)
    # The library and its debug file beside the program; everything else from dist/bin.
    shutil.copy2(settings.dist / "bin" / "orvaneplayer.dll", folder)
    shutil.copy2(settings.debug / "bin" / "orvaneplayer.dll.debug", folder)
    exe = folder / "crash-host.exe"
    result = prefix.run(exe, [], prefix.environment(exe), timeout=120)
    text = result.stdout + result.stderr
    backtrace = text[text.find("Backtrace:"):] if "Backtrace:" in text else ""
    frames = [line.strip() for line in backtrace.splitlines()[1:] if re.match(r"^\s*=?>?\s*\d+ 0x", line)]
    ours = [frame for frame in frames if re.search(r"GstOrvanePlayer::\w+.*\[.*GstOrvanePlayer\.cpp:\d+\]", frame)]
    if result.returncode == 0 or not ours:
        fail(f"no frame of GstOrvanePlayer with its source line in the backtrace (exit {result.returncode}):\n{text[-4000:]}")
    _say(f"the crash's backtrace names our code: {re.sub(r'^=?>?[0-9 ]+0x[0-9a-f]+ ', '', ours[0])}")
    for frame in frames[:4]:
        _note(frame)


def run_check(settings, name):
    if name not in CHECKS:
        fail(f"no Wine check {name!r} (checks: {', '.join(CHECKS)})")
    CHECKS[name](settings, Prefix(settings))
