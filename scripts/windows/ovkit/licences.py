"""The kit's licence duties: THIRD-PARTY-NOTICES.txt (every DLL with its package, version and
licence), share/licenses/<package>/ (each package's copyright file), the licence texts they name
(share/licenses/common-licenses/, share/licenses/LICENCES.txt saying where each one is) and
SOURCES.txt (each package's Debian source package, version, recipe and patches, and where its
source is)."""

import gzip
import pathlib
import re
import shutil
import tarfile

from . import debian
from .common import ROOT, fail, output, project_version
from .recipes import load

COMMON_LICENSES = pathlib.Path("/usr/share/common-licenses")
KIT_COMMON = "share/licenses/common-licenses"
OWN = "orvaneplayer"


def kit_name():
    return f"orvaneplayer-{project_version()}-windows-x86_64"


# --- Which package a DLL comes from -------------------------------------------------------------


def package_of(relative, sdk, own):
    """The package a file of dist/ comes from (its path relative to dist/)."""
    if relative in own:
        return OWN
    name = pathlib.PurePosixPath(relative).name
    for package in sdk.packages:
        if package.gives(name) or any(target.rstrip("/") + "/" + pathlib.Path(source).name == relative
                                      for source, target in package.programs):
            return package.source
    for installed in sdk.installed:
        if any(re.fullmatch(p.replace(".", r"\.").replace("*", ".*"), name, re.I) for p in installed.get("dlls", [])):
            return installed["name"]
    return None


def installed_version(installed):
    return debian.installed_version(installed["package"])


# --- Copyright files ----------------------------------------------------------------------------


def copyright_of(download):
    """A source package's debian/copyright (upstream's COPYING where only the upstream tarball was
    to be had), as text."""
    files = download.files()
    debian_tar = next((p for p in files if ".debian.tar." in p.name), None)
    if download.kind == "debian" and debian_tar:
        with tarfile.open(debian_tar) as tar:
            return tar.extractfile("debian/copyright").read().decode("utf-8", "replace")
    diff = next((p for p in files if p.name.endswith(".diff.gz")), None)
    if download.kind == "debian" and diff:
        # A source package of format 1.0: debian/ is added by its .diff.gz.
        lines, inside = [], False
        for line in gzip.open(diff, "rt", errors="replace"):
            if re.match(r"^\+\+\+ [^/]*/debian/copyright", line):
                inside = True
                continue
            if inside and re.match(r"^(---|diff) ", line):
                break
            if inside and line.startswith("+"):
                lines.append(line[1:])
        return "".join(lines)
    with tarfile.open(download.main_tarball()) as tar:
        member = next((m for m in tar.getmembers() if re.search(r"(^|/)COPYING$", m.name)), None)
        if not member:
            fail(f"{download.package}: no copyright file in its source package")
        return tar.extractfile(member).read().decode("utf-8", "replace")


def license_fields(text):
    """Each License field of a copyright file: (name, whether text follows it)."""
    lines = text.splitlines()
    fields = []
    for index, line in enumerate(lines):
        match = re.match(r"^License:\s*(.*?)\s*$", line)
        if not match or not match.group(1):
            continue
        following = lines[index + 1] if index + 1 < len(lines) else ""
        fields.append((match.group(1), following.startswith((" ", "\t")) and following.strip() != ""))
    return fields


def split_names(value, aliases):
    """The licences one License field names: an alias as a whole, else its parts split at "and",
    "or" and commas, each part through the aliases too."""
    if value in aliases:
        return list(aliases[value])
    names = []
    for part in re.split(r"\s+(?:and|or|AND|OR)\s+|,\s*", value):
        part = part.strip()
        if part:
            names += aliases.get(part, [part])
    return names


def common_name(name):
    """The file of Debian's common licences a licence name stands for, if any."""
    base = re.sub(r"(\+|-or-later|-only)$", "", name.split(" with ")[0].strip())
    return base


class Resolver:
    """Where the text of each licence a shipped copyright file names is (see recipes/licences.toml)."""

    def __init__(self, texts_by_package, available_common):
        table = load("licences")
        self.aliases = table.get("aliases", {})
        self.no_text = table.get("no_text", {})
        self.texts = texts_by_package  # package -> set of names with text in its copyright file
        self.common = available_common  # names of common-licenses texts that can be had

    def where(self, package, name):
        """(kind, place) for one licence of one package, or None. Debian's common licences come
        first: a copyright file gives them a notice and a pointer, never their whole text."""
        for candidate in [name] + self.aliases.get(name, []):
            common = common_name(candidate)
            if common in self.common:
                return ("common", f"{KIT_COMMON}/{common}")
        if name in self.texts.get(package, set()):
            return ("text", f"share/licenses/{package}/copyright")
        if name in self.no_text:
            return ("none", self.no_text[name])
        for candidate in self.aliases.get(name, []):
            if candidate in self.texts.get(package, set()):
                return ("text", f"share/licenses/{package}/copyright")
        for candidate in [name] + self.aliases.get(name, []):
            for other in sorted(self.texts):
                if candidate in self.texts[other]:
                    return ("text", f"share/licenses/{other}/copyright")
        return None

    def names(self, text):
        found = []
        for value, _ in license_fields(text):
            for name in split_names(value, self.aliases):
                if name not in found:
                    found.append(name)
        return found


def common_references(text):
    """The files of Debian's common licences a copyright file points to, by path."""
    return sorted({m.rstrip(".'`\",;)") for m in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+_-]+)", text)})


def kit_references(text):
    return sorted({m.rstrip(".'`\",;)") for m in re.findall(r"share/licenses/common-licenses/([A-Za-z0-9.+_-]+)", text)})


def texts_of(text):
    return {name for name, has_text in license_fields(text) if has_text}


# --- Writing them -------------------------------------------------------------------------------


def write(settings, sdk):
    dist = settings.dist
    own = set(load("dist")["own"]["files"])
    packages = settings["packages"]
    licenses = dist / "share" / "licenses"
    shutil.rmtree(licenses, ignore_errors=True)
    licenses.mkdir(parents=True)

    rows, used = [], {}
    for path in sorted(p for p in dist.rglob("*") if p.suffix.lower() == ".dll"):
        relative = path.relative_to(dist).as_posix()
        package = package_of(relative, sdk, own)
        if not package:
            fail(f"{relative}: no package of recipes/sdk.toml gives it (its dlls or plugins)")
        used.setdefault(package, []).append(relative)
        rows.append((relative, package))
    installed = {entry["name"]: entry for entry in sdk.installed}
    for entry in sdk.installed:
        if "linked" in entry:
            used.setdefault(entry["name"], [])

    def version(package):
        if package == OWN:
            return project_version()
        if package in installed:
            return installed_version(installed[package])
        return packages[package]["version"]

    def licence(package):
        if package == OWN:
            return load("dist")["own"]["licence"]
        if package in installed:
            return installed[package]["licence"]
        return sdk.package(package).licence

    # Each package's copyright file, its paths to Debian's common licences made the kit's.
    copyrights, origins = {}, []
    for package in sorted(used):
        target = licenses / package
        target.mkdir()
        if package == OWN:
            shutil.copy2(ROOT / "LICENSE", target / "LICENSE")
            continue
        if package in installed:
            text = pathlib.Path(installed[package]["copyright"]).read_text(errors="replace")
            origin = f"{installed[package]['copyright']} of Debian's {installed[package]['package']} {version(package)}"
        else:
            text = copyright_of(_download(settings, package))
            origin = f"Debian's source package {package} {version(package)} (debian/copyright)"
        copyrights[package] = text
        (target / "copyright").write_text(text.replace("/usr/share/common-licenses/", f"{KIT_COMMON}/"))
        origins.append(f"  {package + '/copyright':<36} {origin}")
    (licenses / "README.txt").write_text("\n".join([
        "The licences of this kit", "========================", "",
        "<package>/copyright    each package's copyright file, as Debian ships it; where it points to",
        "                       Debian's common-licenses directory, the path is the kit's own:",
        f"{'common-licenses/':<23} the licence texts they point to or name",
        "LICENCES.txt           for each package, where the text of each licence it names is",
        f"{OWN + '/LICENSE':<22} this library's own licence", "", "Where each copyright file comes from:", ""]
        + origins) + "\n")

    file_aliases = load("licences").get("file_aliases", {})
    available = {p.name for p in COMMON_LICENSES.iterdir()} | set(file_aliases)
    resolver = Resolver({p: texts_of(t) for p, t in copyrights.items()}, available)
    wanted = set()
    index = ["Where the text of each licence is", "==================================", "",
             "For each package of this kit, every licence its copyright file (share/licenses/<package>/copyright)",
             "names, and where its text is.", ""]
    for package, text in sorted(copyrights.items()):
        wanted.update(common_references(text))
        index.append(f"{package}:")
        for reference in common_references(text):
            index.append(f"  {'(the licence file it points to)':<40} {KIT_COMMON}/{reference}")
        for name in resolver.names(text):
            found = resolver.where(package, name)
            if not found:
                fail(f"share/licenses/{package}/copyright names the licence {name!r}, whose text is nowhere "
                     f"(add an alias or a no_text entry to scripts/windows/recipes/licences.toml)")
            kind, place = found
            if kind == "common":
                wanted.add(place.rsplit("/", 1)[1])
            index.append(f"  {name:<40} {place if kind != 'none' else 'no text: ' + place}")
        index.append("")
    index += [f"{OWN}:", f"  {'LGPL-2.1-or-later':<40} share/licenses/{OWN}/LICENSE", ""]
    common_dir = dist / KIT_COMMON
    common_dir.mkdir(parents=True)
    for name in sorted(wanted):
        source = COMMON_LICENSES / file_aliases.get(name, name)
        if not source.exists():
            fail(f"a copyright file points to /usr/share/common-licenses/{name}, which this machine lacks")
        shutil.copyfile(source, common_dir / name)
    (licenses / "LICENCES.txt").write_text("\n".join(index))

    write_notices(dist, rows, used, version, licence, installed)
    write_sources(settings, sdk, used, version, licence, installed)


def _download(settings, package):
    entry = settings["packages"][package]
    return debian.Download(None, package, entry["version"], pathlib.Path(entry["downloads"]), entry["kind"])


def write_notices(dist, rows, used, version, licence, installed):
    lines = ["Third-party software in this folder", "===================================", "",
             "Every DLL here, the package it was built from, its version and its licence. Each package's",
             "copyright file (Debian's, which states the licences in full) is in share/licenses/<package>/;",
             "share/licenses/LICENCES.txt says where the text of each licence it names is, and SOURCES.txt",
             "where each package's source is.", "",
             f"{'DLL':<44} {'package':<22} {'version':<30} licence"]
    for relative, package in rows:
        lines.append(f"{relative:<44} {package:<22} {version(package):<30} {licence(package)}")
    lines += ["", "Linked statically into the DLLs and programs built with MinGW-w64 (none of them is a DLL here):", ""]
    for name, entry in sorted(installed.items()):
        if "linked" in entry:
            lines.append(f"{entry['linked']:<44} {name:<22} {version(name):<30} {licence(name)}")
    (dist / "THIRD-PARTY-NOTICES.txt").write_text("\n".join(lines) + "\n")


def own_commit():
    commit = output(["git", "-C", ROOT, "rev-parse", "HEAD"], check=False).strip() or "unknown"
    dirty = output(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"], check=False).strip()
    return commit + (" with changes not yet committed" if dirty else "")


def sources_entries(settings, sdk):
    """What the sources archive holds: (path in the archive, file on this machine) for every
    package whose licence is the LGPL, and this repository's own files."""
    entries = []
    for package in sdk.packages:
        if package.lgpl:
            download = _download(settings, package.source)
            entries += [(f"{package.source}/{f.name}", f) for f in download.files() if not f.name.endswith(".asc")]
    return entries


def write_sources(settings, sdk, used, version, licence, installed):
    name = kit_name()
    lines = ["Sources of the software in this kit", "===================================", "",
             "Every package below was built for Windows from the Debian source package named, at the version",
             "named, with Debian's own patches and the patches and build recipe named, which are in the",
             f"orvaneplayer repository ({own_commit()}).",
             f"Where a package's licence is the LGPL, its source package's files are in {name}-sources.zip,",
             "which is distributed beside this kit: LGPL-2.1 section 6 asks whoever passes these DLLs on to",
             "give that source with them, or a written offer of it.", ""]
    archive = {}
    for path, _ in sources_entries(settings, sdk):
        archive.setdefault(path.split("/")[0], []).append(path)
    lines += [f"{OWN} {project_version()}", f"  licence:  {licence(OWN)}",
              f"  source:   this repository; in {name}-sources.zip: {OWN}/{OWN}-{project_version()}.tar.gz", ""]
    for package in sdk.packages:
        entry = settings["packages"][package.source]
        patches = ", ".join(f"scripts/windows/patches/{package.source}/{p.name}" for p in package.patches()) or "none"
        lines += [f"{package.source} {entry['version']}",
                  f"  licence:  {package.licence}",
                  f"  from:     Debian 12's source package {package.source} {entry['version']}"
                  + (" (its upstream tarball only: the archive serves no Debian diff of it)" if entry["kind"] == "orig-only" else ""),
                  f"  recipe:   scripts/windows/recipes/sdk.toml, package \"{package.source}\" ({package.build}; "
                  f"scripts/windows/ovkit/builders.py)",
                  f"  patches:  Debian's own (debian/patches of the source package); ours: {patches}",
                  "  source:   " + (f"in {name}-sources.zip: " + ", ".join(archive[package.source])
                                    if package.source in archive else "not in the sources archive (not LGPL)"),
                  f"  gives:    {', '.join(used.get(package.source, [])) or 'nothing dist/ carries'}", ""]
    for entry_name, entry in sorted(installed.items()):
        source = output(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", entry["package"]]).strip()
        lines += [f"{entry_name} {version(entry_name)}", f"  licence:  {entry['licence']}",
                  f"  from:     Debian 12's binary package {entry['package']} (source package {source}), as installed",
                  f"  recipe:   scripts/windows/recipes/sdk.toml, [[installed]] \"{entry_name}\"",
                  f"  gives:    {', '.join(used.get(entry_name, [])) or entry.get('linked', '')}", ""]
    (settings.dist / "SOURCES.txt").write_text("\n".join(lines))


# --- Checking them ------------------------------------------------------------------------------


def problems(dist):
    """What is wrong with the licences of dist/: a reference to a licence file that is absent, a
    licence named whose text is nowhere, a path of a Debian system left in a copyright file."""
    licenses = dist / "share" / "licenses"
    copyrights = {p.parent.name: p.read_text(errors="replace") for p in licenses.glob("*/copyright")}
    available = {p.name for p in (dist / KIT_COMMON).iterdir()} if (dist / KIT_COMMON).is_dir() else set()
    resolver = Resolver({p: texts_of(t) for p, t in copyrights.items()}, available)
    found = []
    index = (licenses / "LICENCES.txt").read_text() if (licenses / "LICENCES.txt").exists() else ""
    for package, text in sorted(copyrights.items()):
        for reference in kit_references(text):
            if not (dist / KIT_COMMON / reference).is_file():
                found.append(f"share/licenses/{package}/copyright points to {KIT_COMMON}/{reference}, which is absent")
        if "/usr/share/common-licenses/" in text:
            found.append(f"share/licenses/{package}/copyright still points to /usr/share/common-licenses/")
        for name in resolver.names(text):
            where = resolver.where(package, name)
            if not where:
                found.append(f"share/licenses/{package}/copyright names {name!r}, whose text is not in dist/")
            elif where[0] != "none" and not (dist / where[1]).is_file():
                found.append(f"the text of {name!r} ({package}) should be {where[1]}, which is absent")
        if f"\n{package}:\n" not in "\n" + index:
            found.append(f"share/licenses/LICENCES.txt says nothing of {package}")
    return found, copyrights
