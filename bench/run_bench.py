#!/usr/bin/env python3
"""Runs the player library's benchmarks side by side with the hosts a user would write instead,
and prints the figures as a Markdown table (also written to bench/results.md).

Started by scripts/bench.sh after the build. The servers (RTSP test server, sensor simulator) run
as processes of their own, so that the CPU time each host reports (getrusage of its own process)
holds only the client side. Every comparison is made within one repetition, host after host on
the same stream, and the table gives medians over the repetitions.
"""

import argparse
import datetime
import os
import platform
import signal
import subprocess
import sys
import time

import control_bench
from figures import fmt, median


class Server:
    """A test server started here, on a free loopback port, stopped by its own pid."""

    def __init__(self, path, options, env):
        self.process = subprocess.Popen([path, "--port=0"] + options, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)
        self.line = self.process.stdout.readline().strip()
        if not self.line:
            raise RuntimeError(f"{path} did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Runner:
    def __init__(self, build, env, log):
        self.hosts = os.path.join(build, "bench", "hosts")
        self.env = env
        self.log = log

    def run(self, host, options, timeout=120, env=None):
        command = [os.path.join(self.hosts, host)] + options
        self.log.write("$ " + " ".join(f"{k}={v}" for k, v in (env or {}).items()) + (" " if env else "") + " ".join(command) + "\n")
        self.log.flush()
        try:
            done = subprocess.run(command, capture_output=True, text=True, env=dict(self.env, **(env or {})), timeout=timeout)
        except subprocess.TimeoutExpired:
            self.log.write("timed out\n")
            return None
        self.log.write(done.stderr[-4000:])
        result = None
        for line in done.stdout.splitlines():
            if line.startswith("RESULT"):
                result = {}
                for item in line.split()[1:]:
                    key, _, value = item.partition("=")
                    try:
                        result[key] = float(value)
                    except ValueError:
                        result[key] = value
        self.log.write(f"{result}\n")
        if result is None:
            print(f"  {host} {' '.join(options)}: no result (see the log)", file=sys.stderr)
        else:
            drop_unmeasured(result)
        return result


def drop_unmeasured(result):
    """Removes the figures of a run that measured nothing: the hosts print 0 for a cost per
    picture without pictures, for quantiles without samples, and RenderFrame times of a texture
    that was never drawn, and any of those would pass its target."""
    if result.get("frames") == 0:
        result.pop("cpu_ms_per_frame", None)
    if result.get("samples") == 0:
        for key in ("p50_ms", "p99_ms", "min_ms", "max_ms"):
            result.pop(key, None)
    for key in [k for k in result if k.startswith("drawn_") and result[k] == 0]:
        result.pop("render_us_" + key[len("drawn_"):], None)


def get(result, key):
    return None if result is None else result.get(key)


def ratio(a, b):
    return a / b if a is not None and b else None


def verdict(ok):
    return "n/a" if ok is None else ("yes" if ok else "**no**")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--reps", type=int, default=5, help="repetitions of the CPU comparisons")
    parser.add_argument("--latency-reps", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=6, help="measured window of a CPU run")
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--latency-seconds", type=float, default=10.5, help="at 30/s: 315 pictures")
    parser.add_argument("--memory-players", type=int, default=8)
    parser.add_argument("--only", default="1,2,3,4,5,6,7,8,9")
    args = parser.parse_args()
    only = set(args.only.split(","))

    build = os.path.abspath(args.build)
    env = dict(os.environ)
    # The build tree is laid out as an install is.
    env["GST_PLUGIN_PATH"] = os.path.join(build, "lib", "gstreamer-1.0")
    env["GST_REGISTRY"] = os.path.join(build, "gst-registry-bench.bin")
    env["OV_DATA_DIR"] = os.path.join(build, "share", "orvane-companion")
    log_path = os.path.join(build, "bench.log")
    log = open(log_path, "w")
    runner = Runner(build, env, log)
    tools = os.path.join(build, "bin")
    rtsp_server = os.path.join(tools, "ov-rtsp-test-server")
    sensor_server = os.path.join(tools, "ov-sensor-simulator")

    servers = []
    started = time.time()
    rows = []   # (number, benchmark, library, reference, figure, target, met)
    notes = []
    try:
        rtsp1080 = Server(rtsp_server, ["--width=1920", "--height=1080", "--rate=30", "--embed-time", "--shared"], env)
        servers.append(rtsp1080)
        rtsp1080h265 = Server(rtsp_server, ["--codec=h265", "--width=1920", "--height=1080", "--rate=30", "--embed-time", "--shared"], env)
        servers.append(rtsp1080h265)
        rtsp720 = Server(rtsp_server, ["--width=1280", "--height=720", "--rate=30", "--embed-time", "--shared"], env)
        servers.append(rtsp720)
        # The 1080p streams of each encoding the library plays; the GStreamer host is told the
        # encoding (its depayloader, parser and decoder), the library and FFmpeg find it themselves.
        rtsp_streams = (("H.264", rtsp1080, []), ("H.265", rtsp1080h265, ["--codec=h265"]))
        sensor = Server(sensor_server, ["--rate=30"], env)
        servers.append(sensor)
        sensor_url = "tcp://" + sensor.line.split()[-1]
        window = [f"--warmup={args.warmup}", f"--seconds={args.seconds}"]
        frame720 = ["--frame=1280x720"]

        def step(text):
            print(f"[{time.time() - started:5.0f} s] {text}", file=sys.stderr, flush=True)

        # 1. CPU per picture, RTSP 1080p30 -> 1280x720 BGRA, H.264 (the target) and H.265.
        if "1" in only:
            for codec, server, gst_codec in rtsp_streams:
                step(f"1: CPU per picture, RTSP {codec} 1920x1080 -> 1280x720")
                lib, gst, ff, ratios = [], [], [], []
                for rep in range(args.reps):
                    order = ["library", "gst", "ffmpeg"]
                    order = order[rep % 3:] + order[:rep % 3]
                    got = {}
                    for host in order:
                        extra = gst_codec if host == "gst" else []
                        got[host] = get(runner.run(f"ov-bench-{host}", [f"--url={server.line}"] + frame720 + window + extra), "cpu_ms_per_frame")
                    lib.append(got["library"]); gst.append(got["gst"]); ff.append(got["ffmpeg"])
                    cheaper = min([v for v in (got["gst"], got["ffmpeg"]) if v is not None], default=None)
                    ratios.append(ratio(got["library"], cheaper))
                r = median(ratios)
                target = codec == "H.264"
                rows.append(("1", f"CPU per picture, RTSP {codec} 1920x1080@30 -> 1280x720 BGRA (ms)",
                             fmt(median(lib)), f"GStreamer {fmt(median(gst))}, FFmpeg {fmt(median(ff))}",
                             f"{fmt(r)}x the cheaper", "<= 0.80x" if target else "",
                             verdict(None if r is None else r <= 0.8) if target else ""))
                rows.append(("1", "  same, against each peer", "",
                             "", f"{fmt(median([ratio(a, b) for a, b in zip(lib, gst)]))}x GStreamer, "
                                 f"{fmt(median([ratio(a, b) for a, b in zip(lib, ff)]))}x FFmpeg", "", ""))

        # 2. CPU per picture, sensor 320x240 JPEG -> 1280x720 with decorations.
        if "2" in only:
            step("2: CPU per picture, sensor 320x240 JPEG -> 1280x720, decorations on")
            lib, gst, ratios = [], [], []
            for rep in range(args.reps):
                order = ["library", "gst"] if rep % 2 == 0 else ["gst", "library"]
                got = {}
                for host in order:
                    extra = ["--decorations"] if host == "library" else []
                    got[host] = get(runner.run(f"ov-bench-{host}", [f"--url={sensor_url}"] + frame720 + window + extra), "cpu_ms_per_frame")
                lib.append(got["library"]); gst.append(got["gst"])
                ratios.append(ratio(got["library"], got["gst"]))
            r = median(ratios)
            rows.append(("2", "CPU per picture, sensor JPEG 320x240 -> 1280x720, decorations on (ms)",
                         fmt(median(lib)), f"GStreamer {fmt(median(gst))}", f"{fmt(r)}x", "<= 1.00x",
                         verdict(None if r is None else r <= 1.0)))

        # 3. Latency.
        if "3" in only:
            # The targets are the sensor's and H.264's; H.265 is measured beside them.
            latency_cases = [("sensor", sensor_url, "sensor \"timestamp-us\" -> frame notification", [], True)]
            latency_cases += [("rtsp", server.line, f"RTSP {codec} 1080p sender time -> end of RenderFrame", gst_codec, codec == "H.264")
                              for codec, server, gst_codec in rtsp_streams]
            for kind, url, what, gst_codec, target in latency_cases:
                step(f"3: latency, {what}")
                hosts = ["library", "gst"] + (["ffmpeg"] if kind == "rtsp" else [])
                figures = {host: {"p50": [], "p99": [], "samples": []} for host in hosts}
                d50, d99 = [], []
                for rep in range(args.latency_reps):
                    order = hosts[rep % len(hosts):] + hosts[:rep % len(hosts)]
                    got = {}
                    for host in order:
                        extra = ["--decorations"] if host == "library" and kind == "sensor" else []
                        extra += gst_codec if host == "gst" else []
                        got[host] = runner.run(f"ov-bench-{host}", [f"--url={url}", "--mode=latency", f"--warmup={args.warmup}",
                                                                    f"--seconds={args.latency_seconds}"] + frame720 + extra)
                        for key in ("p50", "p99"):
                            figures[host][key].append(get(got[host], key + "_ms"))
                        figures[host]["samples"].append(get(got[host], "samples"))
                    if get(got["library"], "p50_ms") is not None and get(got["gst"], "p50_ms") is not None:
                        d50.append(got["library"]["p50_ms"] - got["gst"]["p50_ms"])
                        d99.append(got["library"]["p99_ms"] - got["gst"]["p99_ms"])
                m50, m99 = median(d50), median(d99)
                reference = f"GStreamer {fmt(median(figures['gst']['p50']), 1)} / {fmt(median(figures['gst']['p99']), 1)}"
                if kind == "rtsp":
                    reference += f"; FFmpeg {fmt(median(figures['ffmpeg']['p50']), 1)} / {fmt(median(figures['ffmpeg']['p99']), 1)}"
                ok = None if m50 is None else (m50 <= 1.0 and m99 <= 5.0)
                rows.append(("3", f"Latency p50 / p99, {what} (ms, {int(median(figures['library']['samples']) or 0)} pictures a run)",
                             f"{fmt(median(figures['library']['p50']), 1)} / {fmt(median(figures['library']['p99']), 1)}",
                             reference, f"{fmt(m50, 1, ' ms')} / {fmt(m99, 1, ' ms')} vs GStreamer",
                             "<= +1 ms / <= +5 ms" if target else "", verdict(ok) if target else ""))

        # 4. RenderFrame against memset + memcpy.
        if "4" in only:
            step("4: RenderFrame against memset + memcpy")
            per = {"1920x1080": ([], [], []), "3840x2160": ([], [], [])}
            for rep in range(args.latency_reps):
                got = runner.run("ov-bench-library", [f"--url={rtsp1080.line}", "--mode=renderframe", "--frame=1920x1080"])
                for size, (render, reference, ratios) in per.items():
                    render.append(get(got, f"render_us_{size}"))
                    reference.append(get(got, f"reference_us_{size}"))
                    ratios.append(ratio(get(got, f"render_us_{size}"), get(got, f"reference_us_{size}")))
            for size, (render, reference, ratios) in per.items():
                r = median(ratios)
                rows.append(("4", f"RenderFrame of a 1920x1080 picture into a {size} texture (us CPU)",
                             fmt(median(render), 0), f"memset+memcpy {fmt(median(reference), 0)}", f"{fmt(r)}x",
                             "<= 1.30x", verdict(None if r is None else r <= 1.3)))

        # 5. Scaling with players in one process.
        if "5" in only:
            step("5: scaling, 1 / 4 / 16 players of RTSP 1280x720@30")
            counts = [1, 4, 16]
            per = {n: [] for n in counts}
            fps = {n: [] for n in counts}
            ratios = []
            for rep in range(args.latency_reps):
                got = {}
                for n in (counts if rep % 2 == 0 else list(reversed(counts))):
                    result = runner.run("ov-bench-library", [f"--url={rtsp720.line}", f"--players={n}"] + frame720 + window)
                    got[n] = get(result, "cpu_ms_per_frame")
                    per[n].append(got[n])
                    fps[n].append(get(result, "fps_min"))
                ratios.append(ratio(got[16], got[1]))
            r = median(ratios)
            full_rate = all(f is not None and f >= 29.0 for n in counts for f in fps[n])
            rows.append(("5", "CPU per stream and picture, 1 / 4 / 16 players of RTSP 1280x720@30 (ms)",
                         " / ".join(fmt(median(per[n])) for n in counts), "",
                         f"{fmt(r)}x at 16 against 1", "<= 1.15x", verdict(None if r is None else r <= 1.15)))
            rows.append(("5", "Slowest player's rendered rate, 1 / 4 / 16 players (pictures/s, sender 30)",
                         " / ".join(fmt(min([f for f in fps[n] if f is not None], default=None), 1) for n in counts), "",
                         "", "full rate (>= 29)", verdict(full_rate)))

        # 6. Memory.
        if "6" in only:
            for kind, url, extra in (("RTSP 1280x720", rtsp720.line, []), ("sensor, decorations on", sensor_url, ["--decorations"])):
                step(f"6: memory, {kind}")
                got = runner.run("ov-bench-library", [f"--url={url}", "--mode=memory", f"--players={args.memory_players}"] + frame720 + extra, timeout=300)
                per_player = get(got, "per_player_kib")
                first = get(got, "rss1_kib")
                peak = get(got, "peak_kib")
                rows.append(("6", f"Memory, {kind}: RSS with 1 player, per additional playing player, peak with {args.memory_players} (MiB)",
                             f"{fmt(None if first is None else first / 1024, 1)}, +{fmt(None if per_player is None else per_player / 1024, 1)} each, "
                             f"peak {fmt(None if peak is None else peak / 1024, 1)}", "", "", "", ""))

        # 9. The software path: an adapter that decodes nothing (the stand-in's setting, in a
        # registry of its own), against GStreamer's decodebin and FFmpeg; the threads it takes.
        if "9" in only:
            software = {"D3D11_STANDIN_VIDEO_DECODING": "none", "GST_REGISTRY": os.path.join(build, "gst-registry-bench-software.bin")}
            threads = {"decodebin": [], "ffmpeg": []}
            for codec, server, _ in rtsp_streams:
                step(f"9: CPU per picture in software, RTSP {codec} 1920x1080 -> 1280x720")
                lib, dec, ff, ratios = [], [], [], []
                for rep in range(args.reps):
                    order = ["library", "decodebin", "ffmpeg"]
                    order = order[rep % 3:] + order[:rep % 3]
                    got = {}
                    for host in order:
                        options = [f"--url={server.line}"] + frame720 + window
                        if host == "library":
                            got[host] = runner.run("ov-bench-library", options, env=software)
                        elif host == "decodebin":
                            got[host] = runner.run("ov-bench-gst", options + ["--decodebin"])
                        else:
                            got[host] = runner.run("ov-bench-ffmpeg", options)
                    cost = {host: get(got[host], "cpu_ms_per_frame") for host in got}
                    lib.append(cost["library"]); dec.append(cost["decodebin"]); ff.append(cost["ffmpeg"])
                    cheaper = min([v for v in (cost["decodebin"], cost["ffmpeg"]) if v is not None], default=None)
                    ratios.append(ratio(cost["library"], cheaper))
                    for host in threads:
                        threads[host].append(get(got[host], "threads"))
                r = median(ratios)
                rows.append(("9", f"CPU per picture, software decoding, RTSP {codec} 1920x1080@30 -> 1280x720 BGRA (ms)",
                             fmt(median(lib)), f"decodebin {fmt(median(dec))}, FFmpeg {fmt(median(ff))}",
                             f"{fmt(r)}x the cheaper", "<= 1.00x", verdict(None if r is None else r <= 1.0)))
            # The threads of one and of sixteen cameras decoded in software, against the peers'
            # processes of one camera each.
            step("9: threads of 1 and 16 cameras decoded in software, RTSP H.264 1920x1080")
            one = runner.run("ov-bench-library", [f"--url={rtsp1080.line}"] + frame720 + window, env=software)
            sixteen = runner.run("ov-bench-library", [f"--url={rtsp1080.line}", "--players=16"] + frame720 + window, env=software, timeout=300)
            t1, t16 = get(one, "threads"), get(sixteen, "threads")
            per = None if t1 is None or t16 is None else (t16 - t1) / 15
            rows.append(("9", "  threads of the process, software decoding: 1 / 16 cameras (each more)", f"{fmt(t1, 0)} / {fmt(t16, 0)} (+{fmt(per, 1)})",
                         f"decodebin {fmt(median(threads['decodebin']), 0)}, FFmpeg {fmt(median(threads['ffmpeg']), 0)} for 1 camera "
                         f"({os.cpu_count()} CPUs)", f"16 cameras at {fmt(get(sixteen, 'fps_min'), 1)} pictures/s at least", "", ""))

        # 7 and 8: control calls against misbehaving cameras, time to the first picture.
        control_bench.run(runner, only, rows, step)
    finally:
        for server in servers:
            server.stop()

    elapsed = time.time() - started
    lines = ["| # | Benchmark | Library | Reference | Figure | Target | Met |",
             "|---|---|---|---|---|---|---|"]
    for row in rows:
        lines.append("| " + " | ".join(row) + " |")
    table = "\n".join(lines)
    print(table)

    header = (f"# Benchmark results\n\nWritten by `scripts/bench.sh` on {datetime.datetime.now():%Y-%m-%d %H:%M}, "
              f"{os.cpu_count()} CPUs ({platform.machine()}), in {elapsed / 60:.1f} minutes; "
              f"{args.reps} repetitions of each CPU comparison, {args.latency_reps} of the others, medians. "
              f"What each figure is and how it is measured: bench/README.md.\n\n")
    with open(args.out, "w") as out:
        out.write(header + table + "\n")
        analysis = os.path.join(os.path.dirname(os.path.abspath(__file__)), "analysis.md")
        if os.path.exists(analysis):
            out.write("\n" + open(analysis).read())
    print(f"\nwritten to {args.out}; the hosts' output is in {log_path}", file=sys.stderr)


if __name__ == "__main__":
    main()
