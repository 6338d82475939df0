"""The kit's archives, beside dist/ in the build directory, each with its SHA-256 sum:
  <name>.zip          dist/, in one folder of the archive's name
  <name>-debug.zip    our binaries' debug files, in the same folder: unpacked over the kit, each
                      lands beside its binary
  <name>-sources.zip  the source of every LGPL package of the kit (Debian's source package files
                      as downloaded) and this repository's files, with SOURCES.txt"""

import hashlib
import io
import pathlib
import tarfile
import zipfile

from .common import ROOT, fail, output, project_version, say
from .licences import kit_name, sources_entries
from .recipes import Sdk


def _sha256(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            hasher.update(block)
    return hasher.hexdigest()


def _finish(path):
    digest = _sha256(path)
    pathlib.Path(f"{path}.sha256").write_text(f"{digest}  {path.name}\n")
    return digest


def _zip_tree(tree, target, top):
    target.unlink(missing_ok=True)
    files = sorted(p for p in tree.rglob("*") if p.is_file())
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for file in files:
            archive.write(file, f"{top}/{file.relative_to(tree).as_posix()}")
    with zipfile.ZipFile(target) as archive:
        if len(archive.namelist()) != len(files):
            fail(f"{target} holds {len(archive.namelist())} files, {tree} {len(files)}")
    return len(files)


def repository_tarball():
    """This repository's files as the build saw them (tracked and new, not ignored), as .tar.gz."""
    names = output(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard", "-z"]).split("\0")
    buffer = io.BytesIO()
    top = f"orvaneplayer-{project_version()}"
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name in sorted(n for n in names if n):
            path = ROOT / name
            if path.is_file():
                tar.add(path, f"{top}/{name}", recursive=False)
    return buffer.getvalue()


def write(settings):
    name = kit_name()
    build = settings.build
    kit = build / f"{name}.zip"
    count = _zip_tree(settings.dist, kit, name)
    say(f"archive: {kit} ({kit.stat().st_size / 1e6:.1f} MB, the {count} files of dist/), SHA-256 {_finish(kit)}")

    debug = build / f"{name}-debug.zip"
    count = _zip_tree(settings.debug, debug, name)
    say(f"archive: {debug} ({debug.stat().st_size / 1e6:.1f} MB, {count} debug files), SHA-256 {_finish(debug)}")

    sources = build / f"{name}-sources.zip"
    sources.unlink(missing_ok=True)
    entries = sources_entries(settings, Sdk())
    with zipfile.ZipFile(sources, "w", zipfile.ZIP_STORED) as archive:
        for path, file in entries:
            archive.write(file, f"{name}-sources/{path}")
        archive.writestr(f"{name}-sources/orvaneplayer/orvaneplayer-{project_version()}.tar.gz", repository_tarball())
        archive.write(settings.dist / "SOURCES.txt", f"{name}-sources/SOURCES.txt")
    say(f"archive: {sources} ({sources.stat().st_size / 1e6:.0f} MB, {len(entries)} source package files "
        f"and this repository), SHA-256 {_finish(sources)}")
