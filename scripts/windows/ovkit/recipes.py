"""The recipes (scripts/windows/recipes/*.toml) as objects, and the names of what they give."""

import fnmatch
import tomllib

from .common import RECIPES, ROOT, fail

PATCHES = ROOT / "scripts" / "windows" / "patches"


def load(name):
    path = RECIPES / f"{name}.toml"
    try:
        return tomllib.loads(path.read_text())
    except (OSError, tomllib.TOMLDecodeError) as error:
        fail(f"{path}: {error}")


class Package:
    """One [[package]] of sdk.toml."""

    def __init__(self, data, option_sets):
        self.data = data
        self.source = data["source"]
        self.version = data["version"]
        self.build = data["build"]
        self.licence = data["licence"]
        self.dlls = data.get("dlls", [])
        self.plugins = data.get("plugins", [])
        self.programs = [entry.split() for entry in data.get("programs", [])]
        self.option_sets = option_sets

    def options(self, values):
        expanded = []
        for option in self.data.get("options", []):
            if option.startswith("@"):
                expanded += self.option_sets[option[1:]]
            else:
                expanded.append(option.format(**values))
        return expanded

    def patches(self):
        return [PATCHES / self.source / name for name in self.data.get("patches", [])]

    def gives(self, dll):
        """Whether a DLL of dist/ comes from this package."""
        names = self.dlls + [f"libgst{plugin}.dll" for plugin in self.plugins]
        return any(fnmatch.fnmatch(dll.lower(), pattern.lower()) for pattern in names)

    @property
    def lgpl(self):
        return "LGPL" in self.licence


class Sdk:
    def __init__(self):
        data = load("sdk")
        sets = data.get("option_sets", {})
        self.packages = [Package(entry, sets) for entry in data["package"]]
        self.installed = data.get("installed", [])

    def package(self, source):
        for package in self.packages:
            if package.source == source:
                return package
        fail(f"no package {source} in recipes/sdk.toml")
