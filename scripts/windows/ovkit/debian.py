"""Debian's archive, the one place packages come from: a private apt configuration per suite (the
machine's own sources are never touched), each source or binary package downloaded once into the
cache, and a source package unpacked with Debian's patches applied.

The suites are data (recipes/debian.toml). apt-get checks every file it downloads against the
archive's signed index; a warm cache needs no network at all, since the lists are read only when
a package is missing from the downloads."""

import os
import pathlib
import re
import shutil
import subprocess
import tomllib

from .common import RECIPES, cache_base, fail, output, run, say

KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def _suites():
    return tomllib.loads((RECIPES / "debian.toml").read_text())["suite"]


class Suite:
    _updated = set()

    def __init__(self, name):
        suites = _suites()
        if name not in suites:
            fail(f"no suite {name!r} in {RECIPES / 'debian.toml'}")
        self.name = name
        self.data = suites[name]
        self.apt_dir = cache_base() / self.data["apt_dir"]
        self.download_prefix = self.data.get("download_prefix", "")

    def options(self):
        d = self.apt_dir
        options = ["-o", f"Dir::Etc::sourcelist={d}/sources.list", "-o", "Dir::Etc::sourceparts=-",
                   "-o", f"Dir::State::Lists={d}/lists", "-o", f"Dir::Cache={d}/cache",
                   "-o", f"Dir::State::status={d}/status", "-o", "APT::Get::List-Cleanup=0"]
        if "architecture" in self.data:
            arch = self.data["architecture"]
            options += ["-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures={arch}"]
        if os.getuid() == 0:
            options += ["-o", "APT::Sandbox::User=root"]
        return options

    def update(self):
        """Writes the suite's source list and reads the archive's index, once per run."""
        if self.name in Suite._updated:
            return
        (self.apt_dir / "lists" / "partial").mkdir(parents=True, exist_ok=True)
        (self.apt_dir / "cache" / "archives" / "partial").mkdir(parents=True, exist_ok=True)
        values = {"keyring": KEYRING,
                  "mirror": os.environ.get("OV_DEBIAN_MIRROR", "http://deb.debian.org/debian"),
                  "security_mirror": os.environ.get("OV_DEBIAN_SECURITY_MIRROR", "http://deb.debian.org/debian-security")}
        (self.apt_dir / "sources.list").write_text("".join(line.format(**values) + "\n" for line in self.data["lines"]))
        (self.apt_dir / "status").write_text("")
        log = self.apt_dir / "update.log"
        log.write_text("")
        run(["apt-get", *self.options(), "-qq", "update"], log=log, what=f"apt-get update of the private {self.name} lists")
        Suite._updated.add(self.name)

    def download_dir(self, package, version):
        return cache_base() / "downloads" / f"{self.download_prefix}{package}_{version.replace(':', '%')}"


class Download:
    """A downloaded package: its directory and, for a source package, whether Debian's diff came
    with it ("debian") or only the upstream tarball ("orig-only")."""

    def __init__(self, suite, package, version, directory, kind):
        self.suite, self.package, self.version, self.dir, self.kind = suite, package, version, directory, kind

    def files(self):
        return sorted(p for p in self.dir.iterdir() if p.is_file() and not p.name.startswith(".") and p.name != "download.log")

    def orig_tarballs(self):
        return [p for p in self.files() if re.search(r"\.orig(-[\w-]+)?\.tar\.\w+$", p.name)]

    def main_tarball(self):
        tarballs = [p for p in self.orig_tarballs() if re.search(r"\.orig\.tar\.\w+$", p.name)]
        if not tarballs:
            fail(f"{self.dir}: no upstream tarball")
        return tarballs[0]


def _upstream(version):
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def _complete(directory):
    marker = directory / ".complete"
    if not marker.exists():
        return None
    return marker.read_text().strip() or "debian"


def source(suite_name, package, version):
    """The source package at the recipe's version, downloaded once. Where the archive no longer
    serves that version (security updates drop out of the archive), the newest version it serves
    of the same upstream release is taken and said; where only a version's Debian diff is missing,
    its upstream tarball is taken, to be built without Debian's patches."""
    suite = Suite(suite_name)
    directory = suite.download_dir(package, version)
    kind = _complete(directory)
    if kind:
        return Download(suite, package, version, directory, kind)
    suite.update()
    shown = output(["apt-cache", *suite.options(), "showsrc", package], check=False)
    served = sorted({m for m in re.findall(r"^Version: (\S+)", shown, re.M)}, key=_version_key, reverse=True)
    if not served:
        fail(f"no source package {package} in Debian {suite_name}")
    candidates = [version] if version in served else []
    if not candidates:
        same = [v for v in served if _upstream(v) == _upstream(version)]
        if not same:
            fail(f"{package} {version}: the archive serves only {', '.join(served)}; update its recipe")
        say(f"sdk: {package} {version} is no longer served; taking {same[0]}")
        candidates = same
    fallback = None
    for candidate in candidates:
        directory = suite.download_dir(package, candidate)
        kind = _complete(directory)
        if kind:
            return Download(suite, package, candidate, directory, kind)
        directory.mkdir(parents=True, exist_ok=True)
        log = directory / "download.log"
        subprocess.run(["apt-get", *suite.options(), "-qq", "source", "--download-only", f"{package}={candidate}"],
                       cwd=directory, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        # Every file of the version, asked from a directory that holds none (or apt leaves them out).
        uris = output(["apt-get", *suite.options(), "-qq", "source", "--print-uris", f"{package}={candidate}"],
                      cwd=suite.apt_dir, check=False)
        names = [line.split()[1] for line in uris.splitlines() if len(line.split()) > 1]
        present = [name for name in names if (directory / name).exists()]
        if names and len(present) == len(names):
            (directory / ".complete").write_text("debian\n")
            return Download(suite, package, candidate, directory, "debian")
        if fallback is None and any(".orig.tar." in name for name in present):
            fallback = candidate
    if fallback is None:
        fail(f"no version of {package} could be downloaded (see {suite.download_dir(package, candidates[0])}/download.log)")
    directory = suite.download_dir(package, fallback)
    (directory / ".complete").write_text("orig-only\n")
    say(f"sdk: {package} {fallback}: Debian's diff is not served, its upstream tarball is built as it is")
    return Download(suite, package, fallback, directory, "orig-only")


def binary(suite_name, package, version):
    """A binary package (.deb) at exactly this version, downloaded once."""
    suite = Suite(suite_name)
    directory = suite.download_dir(package, version)
    if _complete(directory):
        return Download(suite, package, version, directory, "binary")
    suite.update()
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    run(["apt-get", *suite.options(), "-qq", "download", f"{package}={version}"], log=directory / "download.log",
        cwd=directory, what=f"apt-get download {package}={version} from Debian {suite_name}")
    (directory / ".complete").write_text("binary\n")
    return Download(suite, package, version, directory, "binary")


def unpack(download, target, log):
    """Unpacks a source package into target, Debian's patches applied when it has them."""
    target = pathlib.Path(target)
    shutil.rmtree(target, ignore_errors=True)
    target.parent.mkdir(parents=True, exist_ok=True)
    if download.kind == "debian":
        # The files were checked by apt-get; the maintainers' signatures need a keyring we do not have.
        dsc = next(p for p in download.files() if p.suffix == ".dsc")
        run(["dpkg-source", "--no-check", "-x", dsc, target], log=log, cwd=download.dir,
            what=f"unpacking {download.package} {download.version}")
        # dpkg-source leaves copies of the tarballs next to the tree; the downloads keep the originals.
        for leftover in target.parent.glob("*.tar.*"):
            leftover.unlink()
    else:
        target.mkdir(parents=True)
        run(["tar", "-xf", download.main_tarball(), "-C", target, "--strip-components=1"], log=log,
            what=f"unpacking {download.package} {download.version}")


def _version_key(version):
    """Orders Debian versions as dpkg does, closely enough for the versions of one package."""
    def parts(text):
        return [(0, int(p)) if p.isdigit() else (1, p.replace("~", "\0")) for p in re.findall(r"\d+|[^\d]+", text)]
    epoch, _, rest = version.rpartition(":")
    return (int(epoch or 0), parts(rest))


def installed_version(package):
    """The version of a Debian package installed on this machine (the MinGW-w64 toolchain's)."""
    return output(["dpkg-query", "-W", "-f=${Version}", package]).strip()
