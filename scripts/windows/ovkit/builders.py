"""Building the recipes: the Windows SDK (recipes/sdk.toml) into one prefix of the cache, and the
Wine prefix's pieces (recipes/wine.toml) each into a directory of its own. One builder per build
system; each package's output goes to a log of its own, whose last lines a failure shows."""

import glob
import json
import os
import pathlib
import shutil
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

from . import debian
from .common import CC, CXX, HOST, ROOT, cache_base, cache_lock, digest, fail, jobs, output, run, say
from .recipes import Sdk, load

# Bump when a builder below changes what it makes, so that a cache built the old way is not reused.
FORMAT = 1

TOOLCHAIN_FILE = ROOT / "cmake" / "toolchains" / f"{HOST}.cmake"
STATIC_RUNTIME_SCRIPT = ROOT / "cmake" / "toolchains" / "mingw-static-runtime.cmake"


def static_runtime(directory):
    """Makes the static runtime's directory (cmake/toolchains/mingw-static-runtime.cmake, the
    one place that says how) and returns its link flags."""
    return output(["cmake", f"-DOV_STATIC_RUNTIME_DIR={directory}", "-P", STATIC_RUNTIME_SCRIPT]).strip()


def cross_env(prefixes):
    """pkg-config of the given prefixes and MinGW-w64's own only."""
    env = dict(os.environ)
    env["PKG_CONFIG_LIBDIR"] = ":".join([f"{p}/lib/pkgconfig" for p in prefixes] + [f"/usr/{HOST}/lib/pkgconfig"])
    env.pop("PKG_CONFIG_PATH", None)
    return env


def write_meson_cross_file(path, prefixes, runtime_flags):
    includes = ", ".join(f"'-I{p}/include'" for p in prefixes)
    libdirs = ", ".join(f"'-L{p}/lib'" for p in prefixes)
    flags = ", ".join(f"'{flag}'" for flag in runtime_flags.split())
    pkg = ", ".join([f"'{p}/lib/pkgconfig'" for p in prefixes] + [f"'/usr/{HOST}/lib/pkgconfig'"])
    # Debian 12's meson 1.0 reads the pkg-config entry only as "pkgconfig".
    path.write_text(f"""[binaries]
c = '{CC}'
cpp = '{CXX}'
ar = '{HOST}-ar'
strip = '{HOST}-strip'
windres = '{HOST}-windres'
ld = '{HOST}-ld'
nm = '{HOST}-nm'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = [{pkg}]

[built-in options]
c_args = [{includes}]
cpp_args = [{includes}]
c_link_args = [{libdirs}, {flags}]
cpp_link_args = [{libdirs}, {flags}]

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
""")


class Context:
    """Where one package is built: its source and build trees, its install prefix, the prefixes
    it builds against, its log."""

    def __init__(self, source, build, prefix, prefixes, log, runtime_flags, cross_file):
        self.source, self.build, self.prefix, self.prefixes = source, build, prefix, prefixes
        self.log, self.runtime_flags, self.cross_file = log, runtime_flags, cross_file
        self.env = cross_env(prefixes)

    def values(self):
        return {"prefix": self.prefix, "host": HOST, "cc": CC, "cxx": CXX, "runtime_flags": self.runtime_flags,
                "jobs": jobs()}

    def run(self, command, cwd=None, what=None):
        run(command, log=self.log, cwd=cwd, env=self.env, what=what)


def build_meson(context, options, targets=()):
    context.run(["meson", "setup", context.build, context.source, "--cross-file", context.cross_file,
                 "--prefix", context.prefix, "--libdir", "lib", "--buildtype", "release", "--wrap-mode", "nodownload",
                 "-Ddefault_library=shared", *options], what="meson setup")
    if targets:
        context.run(["ninja", "-C", context.build, "-j", jobs(), *targets], what="ninja")
    else:
        context.run(["ninja", "-C", context.build, "-j", jobs(), "install"], what="ninja install")


def build_cmake(context, options):
    context.run(["cmake", "-S", context.source, "-B", context.build, "-G", "Ninja",
                 f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN_FILE}", f"-DOV_WINDOWS_SDK={context.prefix}",
                 f"-DCMAKE_INSTALL_PREFIX={context.prefix}", f"-DCMAKE_INSTALL_LIBDIR={context.prefix}/lib",
                 "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON", *options], what="cmake configure")
    context.run(["cmake", "--build", context.build, "-j", jobs()], what="cmake build")
    context.run(["cmake", "--install", context.build], what="cmake install")


def build_autotools(context, options, configure_dir=".", make_dirs=(".",)):
    context.build.mkdir(parents=True, exist_ok=True)
    includes = " ".join(f"-I{p}/include" for p in context.prefixes)
    libdirs = " ".join(f"-L{p}/lib" for p in context.prefixes)
    # The static runtime's flags are part of CC: libtool drops -static-libgcc from LDFLAGS.
    context.run([context.source / configure_dir / "configure", f"--host={HOST}", f"--prefix={context.prefix}",
                 "--enable-shared", "--disable-static", f"CC={CC} {context.runtime_flags}",
                 f"CXX={CXX} {context.runtime_flags}", f"CPPFLAGS={includes}", f"LDFLAGS={libdirs}", *options],
                cwd=context.build, what="configure")
    for directory in make_dirs:
        context.run(["make", "-C", context.build / directory, f"-j{jobs()}"], what=f"make in {directory}")
        context.run(["make", "-C", context.build / directory, "install"], what=f"make install in {directory}")


def build_configure(context, options):
    """A configure script of the package's own (FFmpeg's), run from the build tree."""
    context.build.mkdir(parents=True, exist_ok=True)
    context.run([context.source / "configure", *options], cwd=context.build, what="configure")
    context.run(["make", f"-j{jobs()}"], cwd=context.build, what="make")
    context.run(["make", "install"], cwd=context.build, what="make install")


def prepare_source(package, download, source, log):
    debian.unpack(download, source, log)
    for patch in package.patches():
        run(["patch", "-p1", "-i", patch], log=log, cwd=source, what=f"applying {patch.name}")
    for command in package.data.get("prepare", []):
        run(["sh", "-c", command], log=log, cwd=source, what=command)


def build_package(package, context):
    options = package.options(context.values())
    if package.build == "meson":
        build_meson(context, options)
    elif package.build == "cmake":
        build_cmake(context, options)
    elif package.build == "autotools":
        build_autotools(context, options, package.data.get("configure_dir", "."), package.data.get("make_dirs", ["."]))
    elif package.build == "configure":
        build_configure(context, options)
    else:
        fail(f"{package.source}: unknown build system {package.build!r}")


# --- The SDK ------------------------------------------------------------------------------------


def _compiler_version():
    return output([CC, "-dumpfullversion"]).strip()


def sdk_key(sdk, downloads):
    """The recipes as data (not their comments), the versions served, our patches, the toolchain."""
    parts = [f"format {FORMAT}", _compiler_version(), json.dumps(load("sdk"), sort_keys=True),
             STATIC_RUNTIME_SCRIPT.read_bytes()]
    for package in sdk.packages:
        download = downloads[package.source]
        parts += [package.source, download.version, download.kind] + [p.read_bytes() for p in package.patches()]
    return digest(*parts)


def _upstream(version):
    return version.split(":", 1)[-1].split("-")[0]


def build_sdk(settings):
    """The SDK of the recipes, built once into the cache and reused while complete; a partial one
    is continued from the first package without a stamp."""
    sdk = Sdk()
    with cache_lock():
        downloads = {p.source: debian.source("bookworm", p.source, p.version) for p in sdk.packages}
        key = sdk_key(sdk, downloads)
        root = cache_base() / (f"glib-{_upstream(downloads['glib2.0'].version)}"
                               f"-gst-{_upstream(downloads['gstreamer1.0'].version)}-{key}")
        prefix = root / "prefix"
        if (root / "complete").exists():
            say(f"sdk: reusing {root}")
        else:
            say(f"sdk: building {root} (logs in {root}/logs)")
            _build_sdk(sdk, downloads, root, prefix)
    settings.update(sdk=root, prefix=prefix,
                    packages={p.source: {"version": downloads[p.source].version, "kind": downloads[p.source].kind,
                                         "downloads": str(downloads[p.source].dir)} for p in sdk.packages})
    return prefix


def _build_sdk(sdk, downloads, root, prefix):
    for directory in ("logs", "stamps", "cross"):
        (root / directory).mkdir(parents=True, exist_ok=True)
    runtime_flags = static_runtime(root / "static-runtime")
    cross_file = root / "cross" / "meson.ini"
    write_meson_cross_file(cross_file, [prefix], runtime_flags)
    for package in sdk.packages:
        stamp = root / "stamps" / package.source
        if stamp.exists():
            continue
        download = downloads[package.source]
        say(f"sdk:   {package.source} {download.version} ({download.kind})")
        log = root / "logs" / f"{package.source}.log"
        log.write_text("")
        start = _now()
        source, build = root / "src" / package.source, root / "build" / package.source
        shutil.rmtree(build, ignore_errors=True)
        prepare_source(package, download, source, log)
        context = Context(source, build, prefix, [prefix], log, runtime_flags, cross_file)
        try:
            build_package(package, context)
        except Exception as error:
            fail(f"building {package.source} for Windows: {error}")
        shutil.rmtree(build, ignore_errors=True)
        shutil.rmtree(source, ignore_errors=True)
        stamp.write_text(f"{_now() - start}\n")
        say(f"sdk: {package.source} {download.version} built in {_now() - start} s")
    # Written last: a cache without it is continued from the first package without a stamp.
    (root / "complete").write_text("complete\n")


def _now():
    return int(time.monotonic())


# --- The Wine prefix's pieces -------------------------------------------------------------------


def build_wine_artefacts(settings):
    """Each artefact of recipes/wine.toml, built or unpacked once into the cache."""
    built = {}
    with cache_lock():
        for artefact in load("wine")["artefact"]:
            built[artefact["name"]] = str(_artefact(artefact))
    settings.update(artefacts=built)


def _artefact(artefact):
    name = artefact["name"]
    version = artefact["version"]
    parts = [f"format {FORMAT}", _compiler_version(), repr(sorted(artefact.items())), version]
    if artefact["build"] == "d3dcompiler":
        parts += [p.read_bytes() for p in sorted((ROOT / "scripts/windows/d3dcompiler").iterdir())]
    directory = cache_base() / "wine-prefix" / f"{name}-{digest(*parts)}"
    if (directory / "complete").exists():
        say(f"wine prefix: reusing {name} {directory}")
        return directory
    start = _now()
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    log = directory / "build.log"
    log.write_text("")
    if artefact["build"] == "deb":
        download = debian.binary(artefact["suite"], artefact["package"], version)
        unpacked = directory / "deb"
        debs = [p for p in download.files() if p.suffix == ".deb"]
        run(["dpkg-deb", "-x", debs[0], unpacked], log=log)
        _keep(artefact, unpacked, directory, strip=False)
        shutil.rmtree(unpacked)
    elif artefact["build"] == "d3dcompiler":
        work = directory / "build"
        _build_d3dcompiler(debian.source(artefact["suite"], artefact["source"], version), work, directory, log)
        shutil.rmtree(work, ignore_errors=True)
    else:
        fail(f"{name}: unknown build {artefact['build']!r}")
    (directory / "complete").write_text("complete\n")
    say(f"wine prefix: {name} {version} made in {_now() - start} s")
    return directory


def _keep(artefact, tree, directory, strip=True):
    """Copies the artefact's files out of the tree they were made in (the DLLs built here
    stripped; a Debian package's as they are)."""
    for entry in artefact["files"]:
        pattern, *rename = entry.split()
        matches = glob.glob(str(tree / pattern))
        if not matches:
            fail(f"{artefact['name']}: nothing matches {pattern} in {tree}")
        for match in matches:
            target = directory / (rename[0] if rename else pathlib.Path(match).name)
            shutil.copy2(match, target)
            if strip and target.suffix.lower() == ".dll":
                subprocess.run([f"{HOST}-strip", "--strip-unneeded", target], check=False)


def _build_d3dcompiler(download, work, directory, log):
    """Our d3dcompiler_47.dll (scripts/windows/d3dcompiler/) over vkd3d-shader of wine's
    libs/vkd3d, linked statically. Only vkd3d and the two list headers it takes from wine's
    include/ are unpacked. Debian's patch of these files (debian/patches/warnings/vkd3d.patch)
    rewrites %zu formats for wine's printf; with MinGW-w64's C99 printf the upstream text is right."""
    src = ROOT / "scripts" / "windows" / "d3dcompiler"
    (work / "obj").mkdir(parents=True)
    run(["tar", "-xJf", download.main_tarball(), "-C", work, "--strip-components=1", "--wildcards",
         "*/libs/vkd3d/*", "*/include/wine/list.h", "*/include/wine/rbtree.h"], log=log, what="unpacking vkd3d")
    vkd3d = work / "libs" / "vkd3d"
    shader = vkd3d / "libs" / "vkd3d-shader"
    obj = work / "obj"
    for grammar in ("hlsl", "preproc"):
        run(["bison", "-Wno-other", "-o", f"{grammar}.tab.c", f"--defines={grammar}.tab.h", shader / f"{grammar}.y"],
            log=log, cwd=obj)
        run(["flex", "-o", f"{grammar}.yy.c", shader / f"{grammar}.l"], log=log, cwd=obj)
    # vkd3d-shader and the parts of vkd3d-common it uses (not blob.c: that is vkd3d-utils' blob).
    cflags = ["-O2", "-DNONAMELESSUNION", "-D__USE_MINGW_ANSI_STDIO=1", "-DLIBVKD3D_SHADER_SOURCE",
              f"-I{work}/include", f"-I{vkd3d}/include", f"-I{vkd3d}/include/private", f"-I{shader}", f"-I{obj}", f"-I{vkd3d}"]
    sources = [vkd3d / "libs" / "vkd3d-common" / f"{name}.c" for name in ("debug", "error", "memory", "utf8")]
    sources += sorted(shader.glob("*.c")) + sorted(obj.glob("*.c"))
    with ThreadPoolExecutor(jobs()) as pool:
        list(pool.map(lambda c: run([CC, *cflags, "-c", c, "-o", obj / (c.stem + ".o")], log=log,
                                    what="compiling vkd3d-shader"), sources))
    run([CC, "-O2", "-Wall", "-Wextra", "-shared", "-o", directory / "d3dcompiler_47.dll", src / "d3dcompiler.c",
         src / "d3dcompiler_47.def", f"-I{vkd3d}/include", *sorted(obj.glob("*.o")), "-static", "-s"], log=log,
        what="linking d3dcompiler_47.dll")
