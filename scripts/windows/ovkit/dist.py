"""build-windows/dist/: what `cmake --install` put there, completed into a tree a Windows host
ships as it is (recipes/dist.toml): the SDK's plug-ins, programs and every DLL something imports,
the development part, the documents, and our binaries' debug information split into debug/."""

import fnmatch
import pathlib
import re
import shutil
import subprocess

from . import licences, pe
from .common import HOST, ROOT, fail, project_version, say
from .recipes import Sdk, load


def data():
    return load("dist")


def own_files(dist):
    return [dist / name for name in data()["own"]["files"]]


def is_windows_dll(dll):
    return dll.lower() in data()["windows"]["dlls"]


def binaries(dist):
    return sorted(p for p in dist.rglob("*") if p.suffix.lower() in (".dll", ".exe") and p.is_file())


def find_dll(directory, name):
    for candidate in directory.iterdir() if directory.is_dir() else []:
        if candidate.name.lower() == name.lower():
            return candidate
    return None


def assemble(settings):
    dist, prefix = settings.dist, settings.path("prefix")
    sdk = Sdk()
    for directory in ("bin", "lib/gstreamer-1.0", "libexec/gstreamer-1.0"):
        (dist / directory).mkdir(parents=True, exist_ok=True)
    for package in sdk.packages:
        for plugin in package.plugins:
            source = prefix / "lib" / "gstreamer-1.0" / f"libgst{plugin}.dll"
            if not source.exists():
                fail(f"the SDK has no GStreamer plug-in {plugin} ({package.source})")
            shutil.copy2(source, dist / "lib" / "gstreamer-1.0")
        for source, target in package.programs:
            shutil.copy2(prefix / source, dist / target)
    collect_runtime(dist, [pathlib.Path(d.format(prefix=prefix)) for d in data()["windows"]["runtime_dirs"]])
    split_debug_information(settings)
    ours = set(own_files(dist))
    for binary in binaries(dist):
        if binary not in ours:
            subprocess.run([f"{HOST}-strip", "--strip-unneeded", binary], check=True)
    assemble_development(dist, prefix)
    write_docs(dist)
    licences.write(settings, sdk)


def collect_runtime(dist, directories):
    """Copies into dist/bin every DLL that something of dist/ imports, until nothing is missing
    (what is found nowhere is reported by the check of the imports)."""
    changed = True
    while changed:
        changed = False
        for binary in binaries(dist):
            for dll in pe.imports(binary):
                if is_windows_dll(dll) or find_dll(dist / "bin", dll):
                    continue
                found = next((f for f in (find_dll(d, dll) for d in directories) if f), None)
                if found:
                    shutil.copy2(found, dist / "bin")
                    changed = True


def split_debug_information(settings):
    """Our binaries' DWARF goes into debug/<same path>.debug; each binary keeps a
    .gnu_debuglink naming its debug file (gdb and Wine's debugger look for it beside the binary)."""
    dist, debug = settings.dist, settings.debug
    shutil.rmtree(debug, ignore_errors=True)
    for binary in own_files(dist):
        if not binary.exists():
            fail(f"dist/ has no {binary.relative_to(dist)}: the cross build did not install it")
        if ".debug_info" not in pe.sections(binary):
            fail(f"{binary.relative_to(dist)} has no debug information to split off")
        target = debug / (str(binary.relative_to(dist)) + ".debug")
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([f"{HOST}-objcopy", "--only-keep-debug", binary, target], check=True)
        subprocess.run([f"{HOST}-objcopy", "--strip-debug", "--strip-unneeded", f"--add-gnu-debuglink={target}", binary],
                       check=True)


def _pkgconfig_source(prefix, name):
    for directory in (prefix / "lib" / "pkgconfig", pathlib.Path(f"/usr/{HOST}/lib/pkgconfig")):
        if (directory / f"{name}.pc").exists():
            return directory / f"{name}.pc"
    return None


def copy_pkgconfig(dist, prefix, name):
    """A .pc file into dist/lib/pkgconfig, made relocatable, with its import libraries, then the
    .pc files it requires; False where a library it links has no DLL in dist/bin."""
    if (dist / "lib" / "pkgconfig" / f"{name}.pc").exists():
        return True
    pc = _pkgconfig_source(prefix, name)
    if not pc:
        return False
    text = pc.read_text()
    implibs = []
    for libs in re.findall(r"^Libs: (.*)$", text, re.M):
        for lib in re.findall(r"-l(\S+)", libs):
            implib = pc.parent.parent / f"lib{lib}.dll.a"
            if not implib.exists():
                # One of Windows' own (d3d11, dxgi): MinGW-w64's import library, which every host has.
                system = pathlib.Path(f"/usr/{HOST}/lib/lib{lib}.a")
                if system.exists() and is_windows_dll((pe.import_library_dll(system) or "").lower()):
                    continue
                return False
            dll = pe.import_library_dll(implib)
            if not dll or not find_dll(dist / "bin", dll):
                return False
            implibs.append(implib)
    for implib in implibs:
        shutil.copy2(implib, dist / "lib")
    (dist / "lib" / "pkgconfig" / f"{name}.pc").write_text(re.sub(r"^prefix=.*$", "prefix=${pcfiledir}/../..", text, flags=re.M))
    for requires in re.findall(r"^Requires(?:\.private)?: (.*)$", text, re.M):
        for required in (part.split()[0] for part in requires.split(",") if part.strip()):
            if not copy_pkgconfig(dist, prefix, required):
                fail(f"dist/lib/pkgconfig/{name}.pc requires {required}, which cannot be shipped")
    return True


def assemble_development(dist, prefix):
    development = data()["development"]
    (dist / "include").mkdir(exist_ok=True)
    (dist / "lib" / "pkgconfig").mkdir(parents=True, exist_ok=True)
    for header in development["headers"]:
        source = prefix / "include" / header
        if source.is_dir():
            shutil.copytree(source, dist / "include" / header, dirs_exist_ok=True)
        else:
            shutil.copy2(source, dist / "include")
    # glibconfig.h lives beside the import libraries.
    shutil.copytree(prefix / "lib" / "glib-2.0" / "include", dist / "lib" / "glib-2.0" / "include", dirs_exist_ok=True)
    # zlib's header, for gio-2.0.pc's zlib.
    for header in ("zlib.h", "zconf.h"):
        shutil.copy2(f"/usr/{HOST}/include/{header}", dist / "include")
    names = development["packages"] + sorted(p.stem for p in (prefix / "lib" / "pkgconfig").glob("gstreamer-*.pc"))
    for name in names:
        # A GStreamer library whose DLL dist/ does not carry is left out.
        if not copy_pkgconfig(dist, prefix, name):
            (dist / "lib" / "pkgconfig" / f"{name}.pc").unlink(missing_ok=True)


def flat_layout(dist):
    """The files of a flat application folder: (file in dist/, path in the folder)."""
    files = []
    for entry in data()["flat"]:
        for source in sorted(dist.glob(entry["from"])):
            if source.is_file():
                files.append((source, pathlib.Path(entry["to"]) / source.name))
    return files


def lay_out_flat(dist, folder):
    folder = pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    for source, relative in flat_layout(dist):
        (folder / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, folder / relative)
    return folder


def _flat_text():
    lines = []
    for entry in data()["flat"]:
        to = "the folder itself" if entry["to"] == "." else entry["to"].replace("/", "\\") + "\\"
        lines.append(f"    {entry['from'].replace('/', chr(92)):<28} ->  {to}")
    return "\n".join(lines)


def write_docs(dist):
    docs = data()["docs"]
    template = (ROOT / docs["readme"]).read_text()
    text = template.replace("@VERSION@", project_version()).replace("@FLAT_FOLDER@", _flat_text())
    leftover = re.findall(r"@[A-Z_]+@", text)
    if leftover:
        fail(f"{docs['readme']}: unknown placeholders {leftover}")
    (dist / "README.txt").write_bytes(text.replace("\r\n", "\n").replace("\n", "\r\n").encode())
    doc_dir = dist / docs["doc_dir"]
    doc_dir.mkdir(parents=True, exist_ok=True)
    shutil.copy2(ROOT / docs["host_guide"], doc_dir / "host-guide.md")


def describe(dist):
    files = [p for p in dist.rglob("*") if p.is_file()]
    dlls = [p for p in files if p.suffix.lower() == ".dll"]
    size = sum(p.stat().st_size for p in files)
    say(f"dist: {dist} ({size / 1e6:.0f} MB in {len(files)} files, {len(dlls)} DLLs)")


def match_any(name, patterns):
    return any(fnmatch.fnmatch(name.lower(), p.lower()) for p in patterns)
