"""What every part of the Windows driver shares: the repository's paths, the toolchain's names,
the build's settings file (kit.json), output lines, commands with logs, and the cache's lock."""

import contextlib
import fcntl
import hashlib
import json
import os
import pathlib
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]
RECIPES = ROOT / "scripts" / "windows" / "recipes"
HOST = "x86_64-w64-mingw32"
CC = f"{HOST}-gcc-posix"
CXX = f"{HOST}-g++-posix"


class Failure(Exception):
    """A step or check that failed; the message says what and where to look."""


def say(text):
    print(f"== {text}", flush=True)


def fail(text):
    raise Failure(text)


def tail(path, lines=40):
    try:
        return "".join(pathlib.Path(path).read_text(errors="replace").splitlines(True)[-lines:])
    except OSError:
        return ""


def run(command, log=None, cwd=None, env=None, what=None):
    """Runs a command; with a log, its output is appended there and its last lines are shown
    when it fails. Returns nothing: a failure raises."""
    command = [str(part) for part in command]
    if log is None:
        result = subprocess.run(command, cwd=cwd, env=env)
    else:
        with open(log, "a") as out:
            out.write(f"$ {shlex.join(command)}\n")
            out.flush()
            result = subprocess.run(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        shown = f"\n--- last lines of {log}:\n{tail(log)}" if log else ""
        fail(f"{what or shlex.join(command)} (exit {result.returncode}){shown}")


def output(command, cwd=None, env=None, check=True):
    """A command's standard output as text."""
    result = subprocess.run([str(part) for part in command], cwd=cwd, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        fail(f"{shlex.join(str(p) for p in command)} (exit {result.returncode}): {result.stderr.strip()}")
    return result.stdout


def digest(*parts):
    """A short key over text and bytes, for cache directories."""
    hasher = hashlib.sha256()
    for part in parts:
        hasher.update(part if isinstance(part, bytes) else str(part).encode())
        hasher.update(b"\0")
    return hasher.hexdigest()[:16]


def cache_base():
    base = os.environ.get("OV_WINDOWS_SDK_DIR")
    if not base:
        xdg = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        base = os.path.join(xdg, "orvaneplayer", "windows-sdk")
    path = pathlib.Path(base)
    path.mkdir(parents=True, exist_ok=True)
    return path


@contextlib.contextmanager
def cache_lock():
    """One run at a time builds or reads the cache: make test in several worktrees shares it."""
    with open(cache_base() / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def jobs():
    return int(os.environ.get("OV_WINDOWS_JOBS") or 6)


class Settings:
    """The build's settings file, <build>/kit.json: what one step found and the next needs (the
    SDK's prefix, the Wine prefix's pieces, dist/, the native build)."""

    def __init__(self, build):
        self.build = pathlib.Path(build).resolve()
        self.file = self.build / "kit.json"
        self.values = json.loads(self.file.read_text()) if self.file.exists() else {}

    def __getitem__(self, key):
        if key not in self.values:
            fail(f"{self.file} has no {key!r}: run scripts/windows-build.sh first")
        return self.values[key]

    def get(self, key, default=None):
        return self.values.get(key, default)

    def update(self, **values):
        self.values.update({key: str(value) if isinstance(value, pathlib.Path) else value for key, value in values.items()})
        self.build.mkdir(parents=True, exist_ok=True)
        self.file.write_text(json.dumps(self.values, indent=2, sort_keys=True) + "\n")

    def path(self, key):
        return pathlib.Path(self[key])

    @property
    def dist(self):
        return self.build / "dist"

    @property
    def debug(self):
        return self.build / "debug"

    @property
    def cross(self):
        return self.build / "cmake"

    @property
    def checks(self):
        path = self.build / "checks"
        path.mkdir(parents=True, exist_ok=True)
        return path


def project_version():
    header = (ROOT / "include" / "orvaneplayer.h").read_text()
    for line in header.splitlines():
        if line.startswith("#define ORVANEPLAYER_VERSION_STRING "):
            return line.split('"')[1]
    fail("include/orvaneplayer.h has no ORVANEPLAYER_VERSION_STRING")


def main_guard(function):
    """Runs a command of the driver: a Failure ends it with its message and exit status 1."""
    try:
        return function() or 0
    except Failure as failure:
        print(f"windows: FAILED: {failure}", file=sys.stderr, flush=True)
        return 1
