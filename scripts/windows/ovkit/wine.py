"""The Wine prefix of the checks, in one place: a private Xvfb display with a 60 Hz mode, the
prefix of the build directory with our HLSL compiler and DXVK as native DLLs (recipes/wine.toml),
the environment every Windows program runs in, and the test servers the checks play from.

The pieces outlive one command: `wine start` (a CTest fixture) starts the display and a persistent
wineserver and writes <build>/wine-state/; `wine run` (CMAKE_CROSSCOMPILING_EMULATOR) runs one
program there; `wine stop` ends it all. A server started by `server start` writes what it prints
first (its address) to <build>/wine-state/<name>.address, which a check's arguments name as
{state:<name>.address}."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

from .common import digest, fail, say
from .recipes import load

WINE_ARCH = "win64"


def windows_path(path):
    """A path of this machine as programs in the prefix see it (its Z: drive is the root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Prefix:
    def __init__(self, settings):
        self.settings = settings
        self.root = settings.build / "wine-prefix"
        self.state = settings.build / "wine-state"
        self.data = load("wine")["prefix"]

    # --- the state of a run -----------------------------------------------------------------

    def state_file(self):
        return self.state / "state.json"

    def values(self):
        if not self.state_file().exists():
            fail("the Wine prefix is not started (ctest starts it through its fixture wine.prefix)")
        return json.loads(self.state_file().read_text())

    def expand(self, argument):
        """{state:NAME} in a check's argument: the content of <build>/wine-state/NAME."""
        def replace(match):
            path = self.state / match.group(1)
            if not path.exists():
                fail(f"{argument}: no {path} (is its server's fixture running?)")
            return path.read_text().strip()
        return re.sub(r"\{state:([A-Za-z0-9_.-]+)\}", replace, argument)

    # --- the environment ----------------------------------------------------------------------

    def base_environment(self):
        env = dict(os.environ)
        env.update(self.data["environment"])
        env.update({"WINEPREFIX": str(self.root), "WINEARCH": WINE_ARCH, "VK_ICD_FILENAMES": self.data["vulkan_icd"]})
        env.setdefault("WINEDEBUG", "-all")
        return env

    def environment(self, program, dll_path=True, plugin_path=None, extra=None):
        """What a Windows program runs with: the display, dist/bin on its DLL path (as a host that
        keeps the DLLs beside its program has them) unless it runs from a folder of its own, and a
        GStreamer registry of its own for each set of plug-ins, so that a stale one never hides a
        plug-in and programs with other plug-ins never rescan each other's."""
        env = self.base_environment()
        env["DISPLAY"] = self.values()["display"]
        for variable in ("GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY", "WINEPATH"):
            env.pop(variable, None)
        if dll_path:
            env["WINEPATH"] = windows_path(self.settings.dist / "bin")
        if plugin_path:
            env["GST_PLUGIN_PATH"] = plugin_path
        for key, value in (extra or {}).items():
            env[key] = self.expand(value)
        registry = self.state / f"registry-{digest(env.get('GST_PLUGIN_PATH', ''), env.get('WINEPATH', ''), pathlib.Path(program).resolve().parent)}.bin"
        env["GST_REGISTRY"] = windows_path(registry)
        return env

    # --- start and stop -------------------------------------------------------------------------

    def start(self):
        self.stop(quiet=True)
        shutil.rmtree(self.state, ignore_errors=True)
        self.state.mkdir(parents=True)
        display = self._start_xvfb()
        self._select_refresh_rate(display)
        self._make_prefix()
        self._install_dlls()
        # One wineserver for the whole run, kept until `wine stop`: each check's programs start at
        # once. It leaves the caller's output alone (CTest waits until a test's output closes).
        # The first program also starts the prefix's own services and its desktop (explorer.exe),
        # which live until the end: started here, they hold this log open, not a check's output.
        env = dict(self.base_environment(), DISPLAY=display)
        with open(self.state / "wineserver.log", "w") as log:
            for command in (["wineserver", "-p"], ["wine", "cmd", "/c", "exit", "0"]):
                subprocess.run(command, env=env, check=True, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               start_new_session=True, timeout=300)
        state = self.values() if self.state_file().exists() else {}
        state["display"] = display
        self.state_file().write_text(json.dumps(state))
        say(f"wine prefix: {self.root} ready on display {display}")

    def _start_xvfb(self):
        log = open(self.state / "xvfb.log", "w")
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.data["screen"], "-nolisten", "tcp",
                                    "-noreset"], pass_fds=(write,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        os.close(write)
        self._remember_pid("xvfb", process.pid)
        number = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            fail(f"Xvfb did not start (see {self.state / 'xvfb.log'})")
        display = ":" + number.decode().strip()
        self.state_file().write_text(json.dumps({"display": display}))
        return display

    def _select_refresh_rate(self, display):
        """DXVK's dxgi divides by the refresh rate: a mode of the screen's size at the wanted rate
        (CEA-861's 720p timing, scaled) is added and selected."""
        env = dict(os.environ, DISPLAY=display)
        query = subprocess.run(["xrandr", "-q"], env=env, capture_output=True, text=True).stdout
        size = re.search(r"current (\d+) x (\d+)", query)
        output = re.search(r"^(\S+) connected", query, re.M)
        if not size or not output:
            fail(f"no screen or RandR output on {display}")
        width, height = int(size.group(1)), int(size.group(2))
        htotal, vtotal, rate = width + 370, height + 30, self.data["refresh_hz"]
        clock = f"{htotal * vtotal * rate / 1e6:.3f}"
        mode = f"ov{rate}"
        for command in (["xrandr", "--newmode", mode, clock, str(width), str(width + 110), str(width + 150), str(htotal),
                         str(height), str(height + 5), str(height + 10), str(vtotal), "+hsync", "+vsync"],
                        ["xrandr", "--addmode", output.group(1), mode], ["xrandr", "--output", output.group(1), "--mode", mode]):
            if subprocess.run(command, env=env, capture_output=True).returncode != 0:
                fail(f"selecting a {rate} Hz mode on {display} with xrandr ({' '.join(command)})")
        current = re.search(r"\s(\d+)\.\d+\*", subprocess.run(["xrandr", "-q"], env=env, capture_output=True, text=True).stdout)
        if not current or abs(int(current.group(1)) - rate) > 1:
            fail(f"the screen's refresh rate is {current.group(1) if current else 'unknown'} Hz, not {rate}")

    def _make_prefix(self):
        """Made once per build directory: 64-bit, no Mono or Gecko installers, no crash dialog (a
        crashing program would wait for it forever; Wine's debugger prints the backtrace instead)."""
        if (self.root / ".ov-ready").exists():
            return
        shutil.rmtree(self.root, ignore_errors=True)
        env = self.base_environment()
        log = self.settings.build / "wine-setup.log"
        with open(log, "w") as out:
            for command in (["wine", "wineboot", "--init"],
                            ["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"],
                            *[["wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", dll, "/t", "REG_SZ", "/d", "native", "/f"]
                              for dll in self.data["native_dlls"]],
                            ["wineserver", "-w"]):
                if subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT, timeout=300).returncode != 0:
                    fail(f"making the Wine prefix: {' '.join(command)} (see {log})")
        (self.root / ".ov-ready").write_text("")

    def _install_dlls(self):
        """Our HLSL compiler and DXVK's DLLs into system32, on every run: wine restores its own
        placeholders when it updates a prefix."""
        if not pathlib.Path(self.data["vulkan_icd"]).exists():
            fail(f"no lavapipe ({self.data['vulkan_icd']}; scripts/install-deps.sh installs mesa-vulkan-drivers)")
        system32 = self.root / "drive_c" / "windows" / "system32"
        artefacts = self.settings["artefacts"]
        for dll in ("d3dcompiler", "dxvk"):
            for file in pathlib.Path(artefacts[dll]).glob("*.dll"):
                shutil.copy2(file, system32 / file.name)

    def _remember_pid(self, name, pid):
        (self.state / f"{name}.pid").write_text(f"{pid} {_start_time(pid)}")

    def stop(self, quiet=False):
        if self.root.exists():
            subprocess.run(["wineserver", "-k"], env=self.base_environment(), capture_output=True)
        if self.state.exists():
            for pidfile in self.state.glob("*.pid"):
                _kill_recorded(pidfile)
        if not quiet:
            say("wine prefix: stopped")

    # --- running programs ---------------------------------------------------------------------

    def command(self, program, arguments):
        return ["wine", str(program)] + [self.expand(a) for a in arguments]

    def run(self, program, arguments, env, timeout=180):
        try:
            return subprocess.run(self.command(program, arguments), env=env, capture_output=True, text=True,
                                  errors="replace", timeout=timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired as expired:
            fail(f"{pathlib.Path(program).name} {' '.join(arguments)} did not end within {timeout:.0f} s:\n"
                 f"{(expired.stdout or b'')[-3000:]!r}")

    # --- servers --------------------------------------------------------------------------------

    def start_server(self, name, command, pattern, env=None, wait=30):
        """Starts a server in the background and waits for its first line matching pattern, which
        goes to <state>/<name>.address; its output is in <state>/<name>.out and .err."""
        out, err = self.state / f"{name}.out", self.state / f"{name}.err"
        process = subprocess.Popen(command, stdout=open(out, "w"), stderr=open(err, "w"), stdin=subprocess.DEVNULL,
                                   env=env, start_new_session=True)
        self._remember_pid(name, process.pid)
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            match = re.search(pattern, out.read_text(errors="replace"), re.M)
            if match:
                (self.state / f"{name}.address").write_text(match.group(0).strip() + "\n")
                return process, match.group(0).strip()
            if process.poll() is not None:
                break
            time.sleep(0.1)
        _kill(process.pid)
        fail(f"the {name} did not start: {command[0]} printed\n{out.read_text(errors='replace')[-2000:]}"
             f"{err.read_text(errors='replace')[-3000:]}")

    def stop_server(self, name):
        pidfile = self.state / f"{name}.pid"
        if pidfile.exists():
            _kill_recorded(pidfile)


def _start_time(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return "gone"


def _kill_recorded(pidfile):
    """Ends a process this driver started and recorded, and only that one: a pid of an earlier run
    may belong to another process by now, which the start time tells apart."""
    pid, start = pidfile.read_text().split()
    pidfile.unlink()
    if _start_time(int(pid)) == start:
        _kill(int(pid))


def _kill(pid, grace=5):
    """Ends a process and its session (a server's children, a Windows program's wine process)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except (ProcessLookupError, PermissionError):
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
                if _reap(pid):
                    return
            except ProcessLookupError:
                return
            time.sleep(0.05)


def _reap(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done == pid
    except ChildProcessError:
        return False
