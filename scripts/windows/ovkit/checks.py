"""The checks of build-windows/dist/ and its archives, each a CTest test of the cross build
(tests/windows/CMakeLists.txt: `ctest -L dist`, or one with `ctest -R dist.<name>`). Each returns
what it saw, printed after "ok:", or fails with what is wrong."""

import binascii
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import zipfile

from . import dist as distmod
from . import licences, pe
from .common import CC, HOST, ROOT, fail, output, project_version
from .recipes import Sdk, load

EXPORTS = sorted(["CreatePlayer", "DisposePlayer", "EnableDecorations", "Load", "Play", "RenderFrame",
                  "SetErrorNotify", "SetFrameNotify", "SetFrameSize", "Stop"])

CHECKS = {}


def check(function):
    CHECKS[function.__name__] = function
    return function


def _rel(settings, path):
    return pathlib.Path(path).relative_to(settings.dist).as_posix()


@check
def exports(settings):
    found = sorted(pe.exports(settings.dist / "bin" / "orvaneplayer.dll"))
    if found != EXPORTS:
        fail(f"orvaneplayer.dll exports {found}, not exactly {EXPORTS}")
    return "orvaneplayer.dll exports exactly the ten functions"


@check
def platform_imports(settings):
    found = pe.imports(settings.dist / "bin" / "orvaneplayer.dll")
    if "libgstd3d11-1.0-0.dll" not in found:
        fail(f"orvaneplayer.dll does not import GStreamer's Direct3D 11 library: {found}")
    # The stand-in's libraries would be libd3d11.dll, libgstd3d11-1.0.dll and libgstd3d11elements.dll.
    standin = [dll for dll in found if re.fullmatch(r"lib(d3d11|dxgi|gstd3d11-1\.0|gstd3d11elements)\.dll", dll)]
    if standin:
        fail(f"orvaneplayer.dll imports the stand-in's {standin}")
    return "orvaneplayer.dll imports GStreamer's libgstd3d11-1.0-0.dll and nothing of the stand-in"


@check
def companion_descriptor(settings):
    plugin = settings.dist / "lib" / "gstreamer-1.0" / "gstorvanecompanion.dll"
    descriptors = [name for name in pe.exports(plugin) if re.fullmatch(r"gst_plugin_\w+_get_desc", name)]
    if not descriptors:
        fail("gstorvanecompanion.dll exports no GStreamer plug-in descriptor")
    return f"gstorvanecompanion.dll exports {descriptors[0]}"


@check
def imports_resolve(settings):
    missing = []
    for binary in distmod.binaries(settings.dist):
        for dll in pe.imports(binary):
            if not distmod.is_windows_dll(dll) and not distmod.find_dll(settings.dist / "bin", dll):
                missing.append(f"{_rel(settings, binary)} imports {dll}")
    if missing:
        fail("imports found neither in dist/bin nor among Windows' DLLs:\n  " + "\n  ".join(missing))
    return f"every DLL and program of dist/ ({len(distmod.binaries(settings.dist))}) finds its imports in dist/bin or in Windows"


@check
def static_runtime(settings):
    forbidden = load("dist")["windows"]["forbidden"]
    found = [_rel(settings, p) for p in settings.dist.rglob("*") if p.name.lower() in forbidden]
    found += [f"{_rel(settings, b)} imports {dll}" for b in distmod.binaries(settings.dist) for dll in pe.imports(b)
              if dll in forbidden]
    if found:
        fail(f"MinGW runtime DLLs that should be linked statically: {found}")
    return f"no DLL or program of dist/ needs {', '.join(forbidden)}"


@check
def import_libraries(settings):
    lib = settings.dist / "lib"
    definition = (lib / "orvaneplayer.def").read_text().splitlines()
    if definition[0].strip() != "LIBRARY orvaneplayer.dll":
        fail(f"orvaneplayer.def starts with {definition[0]!r}, not LIBRARY orvaneplayer.dll")
    listed = sorted(line.split()[0] for line in definition[definition.index("EXPORTS") + 1:] if line.strip())
    if listed != EXPORTS:
        fail(f"orvaneplayer.def lists {listed}")
    for name in ("orvaneplayer.lib", "orvaneplayer.dll.a"):
        symbols = output(["llvm-nm", lib / name], check=False)
        imported = sorted({m for m in re.findall(r"\b__imp_(\w+)", symbols)})
        if imported != EXPORTS:
            fail(f"dist/lib/{name} imports {imported}, not exactly the ten")
        if pe.import_library_dll(lib / name) != "orvaneplayer.dll":
            fail(f"dist/lib/{name} does not name orvaneplayer.dll")
    return "orvaneplayer.def (LIBRARY orvaneplayer.dll), orvaneplayer.lib and orvaneplayer.dll.a have exactly the ten exports"


def kit_dir(settings):
    path = settings.checks / "kit"
    path.mkdir(parents=True, exist_ok=True)
    return path


def _run_logged(command, log, what, env=None):
    with open(log, "a") as out:
        out.write("$ " + " ".join(map(str, command)) + "\n")
        out.flush()
        if subprocess.run([str(c) for c in command], stdout=out, stderr=subprocess.STDOUT, env=env).returncode != 0:
            fail(f"{what}:\n{pathlib.Path(log).read_text()[-4000:]}")


@check
def msvc_link(settings):
    """msvc-link-check.exe: clang in MSVC mode and lld-link against orvaneplayer.lib, with no C
    runtime (MSVC's libraries are not to be had here); mingw-lib-check.exe: the same program
    linked by MinGW-w64's ld against the same .lib. Both run under Wine later (wine.import_library_*)."""
    kit, dist = kit_dir(settings), settings.dist
    log = kit / "msvc-link.log"
    log.write_text("")
    (kit / "kernel32.def").write_text("LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess\n")
    source = ROOT / "tests" / "windows" / "msvc-link-check.c"
    _run_logged(["llvm-dlltool", "-m", "i386:x86-64", "-d", kit / "kernel32.def", "-l", kit / "kernel32.lib"], log, "llvm-dlltool")
    _run_logged(["clang", "--target=x86_64-pc-windows-msvc", "-ffreestanding", "-O2", "-Wall", f"-I{dist}/include", "-c", source,
                 "-o", kit / "msvc-link-check.obj"], log, "compiling the host in MSVC mode")
    _run_logged(["lld-link", "/nologo", "/subsystem:console", "/entry:ov_entry", "/nodefaultlib",
                 f"/out:{kit}/msvc-link-check.exe", kit / "msvc-link-check.obj", dist / "lib" / "orvaneplayer.lib",
                 kit / "kernel32.lib"], log, "linking a host with lld-link against orvaneplayer.lib")
    _run_logged([CC, "-O2", "-Wall", f"-I{dist}/include", "-nostdlib", "-e", "ov_entry", "-o", kit / "mingw-lib-check.exe",
                 source, dist / "lib" / "orvaneplayer.lib", "-lkernel32"], log, "linking a host with MinGW-w64's ld against orvaneplayer.lib")
    for exe in ("msvc-link-check.exe", "mingw-lib-check.exe"):
        imported = sorted(pe.imports_from(kit / exe, "orvaneplayer.dll"))
        if imported != EXPORTS:
            fail(f"{exe} imports from orvaneplayer.dll {imported}")
    return "hosts linked against orvaneplayer.lib by lld-link (MSVC mode) and by MinGW-w64's ld import the ten exports"


@check
def development(settings):
    """The host guide's log-routing recipe, compiled and linked with dist/'s pkg-config files alone."""
    kit, dist = kit_dir(settings), settings.dist
    log = kit / "log-routing.log"
    log.write_text("")
    env = dict(os.environ, PKG_CONFIG_LIBDIR=str(dist / "lib" / "pkgconfig"), PKG_CONFIG_PATH="")
    result = subprocess.run(["pkg-config", "--cflags", "--libs", "gstreamer-1.0", "orvaneplayer"], env=env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"pkg-config --cflags --libs gstreamer-1.0 orvaneplayer with dist/lib/pkgconfig alone: {result.stderr}")
    flags = result.stdout.split()
    outside = [f for f in flags if re.match(r"-[IL]", f) and not os.path.realpath(f[2:]).startswith(str(dist.resolve()))]
    if outside:
        fail(f"dist/'s pkg-config files point outside dist/: {outside}")
    _run_logged([CC, "-O2", "-Wall", "-o", kit / "log-routing-host.exe", ROOT / "tests/windows/log-routing-host.c", *flags],
                log, "building the log-routing host against dist/")
    return "the host guide's log-routing host builds with dist/'s headers, import libraries and pkg-config files alone"


@check
def cmake_host(settings):
    """A CMake host cross-built against dist/'s CMake package, its run-time files copied beside it."""
    kit, dist = kit_dir(settings), settings.dist
    build = kit / "cmake-host"
    shutil.rmtree(build, ignore_errors=True)
    log = kit / "cmake-host.log"
    log.write_text("")
    _run_logged(["cmake", "-S", ROOT / "tests/windows/cmake-host", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchains/{HOST}.cmake",
                 f"-Dorvaneplayer_DIR={dist}/lib/cmake/orvaneplayer"], log, "configuring the CMake host against dist/")
    _run_logged(["cmake", "--build", build], log, "building the CMake host against dist/")
    expected = [build / "orvaneplayer.dll", build / "gstreamer-1.0" / "gstorvanecompanion.dll",
                build / "gstreamer-1.0" / "libgstd3d11.dll", build / "share" / "orvane-companion" / "alarm.png"]
    missing = [str(p.relative_to(build)) for p in expected if not p.exists()]
    if missing:
        fail(f"orvaneplayer_copy_runtime left no flat application folder in {build}: missing {missing}")
    dlls = len(list(build.glob("*.dll")))
    return f"a CMake host built against dist/ links orvaneplayer::orvaneplayer; orvaneplayer_copy_runtime laid out {dlls} DLLs, gstreamer-1.0\\ and share\\ beside it"


@check
def notices(settings):
    dist = settings.dist
    text = (dist / "THIRD-PARTY-NOTICES.txt").read_text()
    rows = {line.split()[0]: line.split()[1] for line in text.splitlines() if line.lower().split(" ")[0].endswith(".dll")}
    dlls = [_rel(settings, p) for p in dist.rglob("*") if p.suffix.lower() == ".dll"]
    missing = [dll for dll in dlls if dll not in rows]
    if missing:
        fail(f"DLLs of dist/ that THIRD-PARTY-NOTICES.txt does not name: {missing}")
    # No DLL of ours carries another project's name: ours are the files of recipes/dist.toml alone.
    own = set(load("dist")["own"]["files"])
    ours = sorted(dll for dll, package in rows.items() if package == licences.OWN)
    if set(ours) != {f for f in own if f.endswith(".dll")}:
        fail(f"THIRD-PARTY-NOTICES.txt gives these DLLs as ours: {ours}")
    empty = [p.name for p in (dist / "share" / "licenses").iterdir() if p.is_dir() and not any(f.stat().st_size for f in p.iterdir() if f.is_file())]
    if empty:
        fail(f"share/licenses/ folders without a licence file: {empty}")
    packages = sorted(set(rows.values()))
    return f"THIRD-PARTY-NOTICES.txt names all {len(dlls)} DLLs of dist/ ({len(packages)} packages); ours are {', '.join(ours)}"


@check
def licence_texts(settings):
    problems, copyrights = licences.problems(settings.dist)
    if problems:
        fail("\n  ".join(["licences:"] + problems))
    common = sorted(p.name for p in (settings.dist / licences.KIT_COMMON).iterdir())
    return f"every licence that the {len(copyrights)} copyright files name or point to is in dist/ ({', '.join(common)} among them)"


@check
def sources(settings):
    """SOURCES.txt names each package's exact Debian version and recipe; the sources archive holds
    every file of each LGPL package's source package, unchanged, and this repository."""
    text = (settings.dist / "SOURCES.txt").read_text()
    sdk = Sdk()
    for package in sdk.packages:
        version = settings["packages"][package.source]["version"]
        if not re.search(rf"^{re.escape(package.source)} {re.escape(version)}$", text, re.M):
            fail(f"SOURCES.txt does not name {package.source} {version}")
    name = licences.kit_name()
    archive = settings.build / f"{name}-sources.zip"
    with zipfile.ZipFile(archive) as zip_file:
        members = {info.filename: info for info in zip_file.infolist()}
        expected = licences.sources_entries(settings, sdk)
        for path, file in expected:
            info = members.get(f"{name}-sources/{path}")
            if not info or info.file_size != file.stat().st_size or info.CRC != binascii.crc32(file.read_bytes()):
                fail(f"{archive.name} lacks {path} as downloaded ({file})")
        if f"{name}-sources/orvaneplayer/orvaneplayer-{project_version()}.tar.gz" not in members:
            fail(f"{archive.name} lacks this repository's source")
    lgpl = sorted({p.source for p in sdk.packages if p.lgpl})
    return f"SOURCES.txt names every package's Debian version; {archive.name} holds the source packages of {', '.join(lgpl)} and this repository"


def compilation_units(debug_file):
    """(DWARF version, source file) of each compilation unit of a file's debug information."""
    units, version, pending = [], None, False
    for line in output([f"{HOST}-objdump", "--dwarf=info", debug_file], check=False).splitlines():
        if "Compilation Unit @" in line:
            pending = True
        elif pending and "Version:" in line:
            version = line.split()[-1]
        elif pending and "DW_AT_name" in line:
            units.append((version, line.split()[-1]))
            pending = False
    return units


@check
def debug_files(settings):
    """Each binary of ours links a debug file of its own by name and CRC; the debug file holds its
    DWARF (version 4, which Wine's debugger reads), the binary none."""
    seen = []
    for binary in distmod.own_files(settings.dist):
        relative = _rel(settings, binary)
        link = pe.debug_link(binary)
        if not link or link[0] != binary.name + ".debug":
            fail(f"{relative} has no .gnu_debuglink to {binary.name}.debug: {link}")
        debug = settings.debug / (relative + ".debug")
        if not debug.exists() or binascii.crc32(debug.read_bytes()) != link[1]:
            fail(f"{relative} links {link[0]} with CRC {link[1]:08x}, which {debug} does not have")
        sections = pe.sections(debug)
        if ".debug_info" not in sections or ".debug_line" not in sections:
            fail(f"{debug} holds no DWARF: {sections}")
        # Our compilation units (the static runtime's come as MinGW-w64 built them).
        ours = [(version, name) for version, name in compilation_units(debug) if name.startswith(str(ROOT))]
        if not ours or any(version != "4" for version, _ in ours):
            fail(f"{debug}: our compilation units are not all DWARF 4: {sorted(set(ours))[:5]}")
        if ".debug_info" in pe.sections(binary):
            fail(f"{relative} still carries its debug information")
        seen.append(relative)
    name = licences.kit_name()
    with zipfile.ZipFile(settings.build / f"{name}-debug.zip") as archive:
        missing = [f"{name}/{s}.debug" for s in seen if f"{name}/{s}.debug" not in archive.namelist()]
    if missing:
        fail(f"{name}-debug.zip lacks {missing}")
    return f"{', '.join(seen)} each link a DWARF 4 debug file of their own, in {name}-debug.zip at the same path"


@check
def archive(settings):
    name = licences.kit_name()
    path = settings.build / f"{name}.zip"
    files = sorted(p.relative_to(settings.dist).as_posix() for p in settings.dist.rglob("*") if p.is_file())
    with zipfile.ZipFile(path) as zip_file:
        names = sorted(n[len(name) + 1:] for n in zip_file.namelist() if n.startswith(name + "/"))
    if names != files:
        fail(f"{path.name} holds {len(names)} files of one folder {name}/, dist/ {len(files)}")
    digest = hashlib.sha256(path.read_bytes()).hexdigest()
    if (settings.build / f"{name}.zip.sha256").read_text().split()[0] != digest:
        fail(f"{name}.zip.sha256 does not match the archive")
    return f"{path.name}: the {len(files)} files of dist/ in one folder {name}/, SHA-256 {digest[:16]}..."


@check
def documents(settings):
    """README.txt (Windows line ends, every placeholder filled) names the files of a flat folder
    that dist/ has, and the host guide is beside it."""
    readme = (settings.dist / "README.txt").read_bytes()
    if b"\n" in readme.replace(b"\r\n", b"") or b"@" + b"VERSION@" in readme:
        fail("README.txt has lines not ended by CR LF, or a placeholder left")
    text = readme.decode()
    for entry in load("dist")["flat"]:
        pattern = entry["from"].replace("/", "\\")
        if pattern not in text:
            fail(f"README.txt does not say to copy {pattern}")
        if not list(settings.dist.glob(entry["from"])):
            fail(f"README.txt says to copy {pattern}, which dist/ does not have")
    guide = settings.dist / load("dist")["docs"]["doc_dir"] / "host-guide.md"
    if not guide.exists():
        fail(f"no host guide at {guide}")
    return f"README.txt ({len(text.splitlines())} lines) lists the flat folder's files; the host guide is in {guide.parent.relative_to(settings.dist)}"


@check
def software_decoders(settings):
    """FFmpeg's libraries are its LGPL build (each says which licence it was configured under) and
    gst-libav's plug-in is there."""
    bins = settings.dist / "bin"
    found = []
    for pattern in Sdk().package("ffmpeg").dlls:
        matches = list(bins.glob(pattern))
        if not matches:
            fail(f"dist/bin has no {pattern}")
        for dll in matches:
            data = dll.read_bytes()
            if b"LGPL version 2.1 or later" not in data or re.search(rb"(?<!L)GPL version [23] or later|nonfree", data):
                fail(f"{dll.name} is not FFmpeg's LGPL build")
            found.append(dll.name)
    if not (settings.dist / "lib" / "gstreamer-1.0" / "libgstlibav.dll").exists():
        fail("dist/ has no gst-libav plug-in (libgstlibav.dll)")
    return f"{', '.join(found)} are FFmpeg's LGPL build; lib/gstreamer-1.0/libgstlibav.dll is there"


def run_check(settings, name):
    if name not in CHECKS:
        fail(f"no check {name!r} (checks: {', '.join(CHECKS)})")
    print(f"ok: {CHECKS[name](settings)}", flush=True)
