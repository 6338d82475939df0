"""Benchmarks 7 and 8 of bench/run_bench.py: how long the host's thread waits in Play, Stop,
DisposePlayer (and Load) against cameras and sensors that misbehave, next to a GStreamer pipeline
written by hand and FFmpeg's RTSP client; and the time from Play to the first picture, next to the
library's own elements run bare. The host program, ov-bench-control, starts its own servers and
listeners on loopback (a server killed or frozen mid-stream, a listener that never answers, one
whose SYNs are dropped), so each run has its own.
"""

from figures import fmt, median

CAMERAS = ("healthy", "silent", "killed", "frozen", "unreachable")
# The cameras whose players must show pictures before the fault: a run in which they did not
# timed calls on players that never played, which return at once.
STREAMING = ("healthy", "killed", "frozen")
CAMERA_TEXT = {
    "healthy": "healthy",
    "silent": "accepts, never answers",
    "killed": "killed mid-stream",
    "frozen": "frozen mid-stream",
    "unreachable": "never answers (SYN dropped)",
}
CALLS = ("play", "stop", "dispose")


def calls_text(result, with_load=False):
    if result is None:
        return "n/a"
    calls = (("load",) if with_load else ()) + CALLS
    return " / ".join(fmt(result.get(f"{call}_p99_ms"), 1) for call in calls)


def played(result, camera):
    return result is not None and (camera not in STREAMING or result.get("trials_with_pictures") == result.get("trials"))


def worst_p99(result):
    """The target's figure: the worst p99 of Play, Stop and DisposePlayer."""
    if result is None:
        return None
    values = [result.get(f"{call}_p99_ms") for call in CALLS]
    values = [v for v in values if v is not None]
    return max(values) if values else None


def run(runner, only, rows, step, trials=10, wall_trials=2, reference_trials=3, first_picture_rounds=3, first_picture_trials=20):
    if "7" in only:
        for kind in ("rtsp", "sensor"):
            for camera in CAMERAS:
                step(f"7: control calls, {kind}, {camera}")
                base = ["--mode=control", f"--kind={kind}", f"--camera={camera}"]
                one = runner.run("ov-bench-control", base + ["--host=library", "--players=1", f"--trials={trials}"], timeout=300)
                wall = runner.run("ov-bench-control", base + ["--host=library", "--players=16", f"--trials={wall_trials}"], timeout=300)
                gst = runner.run("ov-bench-control", base + ["--host=gst", "--players=1", f"--trials={reference_trials}"], timeout=300)
                reference = f"GStreamer {calls_text(gst)}" + ("" if played(gst, camera) else " (never played)")
                if kind == "rtsp":
                    ffmpeg = runner.run("ov-bench-control", base + ["--host=ffmpeg", "--players=1", f"--trials={reference_trials}"], timeout=300)
                    reference += f"; FFmpeg open / close / close {calls_text(ffmpeg)}"
                worst = max([w for w in (worst_p99(one), worst_p99(wall)) if w is not None], default=None)
                if worst is None:
                    met = "n/a"
                elif not (played(one, camera) and played(wall, camera)):
                    met = "**no** (no pictures)"
                else:
                    met = "yes" if worst <= 20 else "**no**"
                what = "RTSP camera" if kind == "rtsp" else "sensor"
                rows.append(("7", f"Load / Play / Stop / DisposePlayer p99, {what} {CAMERA_TEXT[camera]}, 1 player; 16 one after the other (ms)",
                             f"{calls_text(one, True)}; 16: {calls_text(wall, True)}", reference,
                             f"worst of Play / Stop / DisposePlayer {fmt(worst, 1)} ms", "<= 20 ms", met))
    if "8" in only:
        for kind, what in (("rtsp", "RTSP 1920x1080 (an encoder per session)"), ("sensor", "sensor 320x240")):
            step(f"8: time to the first picture, {kind}")
            # The two hosts alternate trial by trial in one process (--host=both): both meet the
            # same camera and the same moments of the machine, whose slow and fast minutes moved a
            # host's median by a frame interval (33 ms) from one run to the next.
            p50s, p90s, diffs = {"": [], "bare_": []}, {"": [], "bare_": []}, []
            complete = True
            for number in range(first_picture_rounds):
                got = runner.run("ov-bench-control", ["--mode=first-picture", f"--kind={kind}", "--host=both", f"--trials={first_picture_trials}"], timeout=300)
                if got is None or not got.get("first_samples") or not got.get("bare_first_samples"):
                    continue
                # A trial without a first picture within 10 s is a failure, not a figure.
                complete = complete and got["first_samples"] == first_picture_trials and got["bare_first_samples"] == first_picture_trials
                for prefix in p50s:
                    p50s[prefix].append(got[f"{prefix}first_p50_ms"])
                    p90s[prefix].append(got[f"{prefix}first_p90_ms"])
                diffs.append(got["first_p50_ms"] - got["bare_first_p50_ms"])
            if not diffs:
                rows.append(("8", f"Time from Play to the first picture, {what} (ms, median / p90)", "n/a", "n/a", "", "no worse than bare", "n/a"))
                continue
            difference = median(diffs)
            rows.append(("8", f"Time from Play to the first picture, {what} (ms, median / p90 of {first_picture_trials} each, trials alternated; median of {len(diffs)} runs)",
                         f"{fmt(median(p50s['']), 1)} / {fmt(median(p90s['']), 1)}",
                         f"same elements bare {fmt(median(p50s['bare_']), 1)} / {fmt(median(p90s['bare_']), 1)}",
                         f"{difference:+.1f} ms median", "no worse than bare (+5 ms noise)",
                         "**no** (a trial without a picture)" if not complete else ("yes" if difference <= 5 else "**no**")))
