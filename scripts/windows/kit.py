#!/usr/bin/env python3
"""The Windows wing's one driver: the recipes of scripts/windows/recipes/ made into the Windows SDK,
the Wine prefix's pieces, build-windows/dist/ and its archives, and the checks of both.

  kit.py --build DIR sdk                 the SDK (cache), its prefix in DIR/kit.json
  kit.py --build DIR wine-artefacts      the HLSL compiler and DXVK (cache)
  kit.py --build DIR dist                completes DIR/dist/ after `cmake --install`
  kit.py --build DIR archive             the kit's archives beside dist/
  kit.py --build DIR get KEY             a value of DIR/kit.json (prefix: the SDK's)
  kit.py --build DIR check NAME          one check of dist/ (CTest: dist.NAME)
  kit.py --build DIR wine start|stop     the display and the prefix (CTest fixture wine.prefix)
  kit.py --build DIR wine run [OPTIONS] [--] PROGRAM ARGS...
                                         one Windows program in the prefix: the cross build's
                                         CMAKE_CROSSCOMPILING_EMULATOR. OPTIONS: --expect RE and
                                         --reject RE (its output, each may repeat), --exit N|any
                                         (default 0), --env NAME=VALUE, --plugin-path PATH,
                                         --no-dll-path, --timeout SECONDS
  kit.py --build DIR server start NAME [--wine] PATTERN -- COMMAND...
  kit.py --build DIR server stop NAME    a test server in the background (CTest fixtures)
  kit.py --build DIR wine-check NAME     a check under Wine of more than one program (CTest: wine.NAME)

The build step's settings (DIR/kit.json) carry what one command finds to the next."""

import os
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from ovkit import archive, builders, checks, dist, winechecks  # noqa: E402
from ovkit.common import Settings, fail, main_guard  # noqa: E402
from ovkit.wine import Prefix  # noqa: E402


def wine_run(settings, arguments):
    """Runs a program under Wine as CMAKE_CROSSCOMPILING_EMULATOR does, and judges its run."""
    expect, reject, env, exit_status, dll_path, plugin_path, timeout = [], [], {}, "0", True, None, 180
    while arguments and arguments[0].startswith("--"):
        option = arguments.pop(0)
        if option == "--":
            break
        if option == "--no-dll-path":
            dll_path = False
            continue
        if not arguments:
            fail(f"wine run: {option} needs a value")
        value = arguments.pop(0)
        if option == "--expect":
            expect.append(value)
        elif option == "--reject":
            reject.append(value)
        elif option == "--exit":
            exit_status = value
        elif option == "--env":
            key, _, text = value.partition("=")
            env[key] = text
        elif option == "--plugin-path":
            plugin_path = value
        elif option == "--timeout":
            timeout = float(value)
        else:
            fail(f"wine run: unknown option {option}")
    if not arguments:
        fail("wine run: no program")
    prefix = Prefix(settings)
    program, *rest = arguments
    plugin_path = prefix.expand(plugin_path) if plugin_path else None
    environment = prefix.environment(program, dll_path=dll_path, plugin_path=plugin_path, extra=env)
    if "WINEPATH" in env:
        environment["WINEPATH"] = prefix.expand(env["WINEPATH"])
    result = prefix.run(program, rest, environment, timeout=timeout)
    text = result.stdout + result.stderr
    sys.stdout.write(text)
    problems = []
    if exit_status != "any" and result.returncode != int(exit_status):
        problems.append(f"exit status {result.returncode}, not {exit_status}")
    problems += [f"no line matches {pattern!r}" for pattern in expect if not re.search(pattern, text, re.M)]
    problems += [f"a line matches {pattern!r}" for pattern in reject if re.search(pattern, text, re.M)]
    if problems:
        fail(f"{pathlib.Path(program).name}: " + "; ".join(problems))
    return 0


def server(settings, arguments):
    prefix = Prefix(settings)
    action, name, *rest = arguments
    if action == "stop":
        prefix.stop_server(name)
        return 0
    on_wine = rest[:1] == ["--wine"]
    rest = rest[1:] if on_wine else rest
    pattern, separator, *command = rest
    if separator != "--" or not command:
        fail("server start NAME [--wine] PATTERN -- COMMAND...")
    if on_wine:
        env = prefix.environment(command[0])
        command = prefix.command(command[0], command[1:])
    else:
        # A native server: the machine's own GStreamer, with a registry of its own in the state.
        env = dict(os.environ, GST_REGISTRY=str(prefix.state / "native-registry.bin"))
    _, line = prefix.start_server(name, command, pattern, env=env, wait=60)
    print(f"ok: the {name} is running: {line}")
    return 0


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 3 or arguments[0] != "--build":
        print(__doc__, file=sys.stderr)
        return 2
    settings = Settings(arguments[1])
    command, rest = arguments[2], arguments[3:]
    if command == "sdk":
        builders.build_sdk(settings)
    elif command == "wine-artefacts":
        builders.build_wine_artefacts(settings)
    elif command == "dist":
        dist.assemble(settings)
        dist.describe(settings.dist)
    elif command == "get":
        print(settings[rest[0]])
    elif command == "archive":
        archive.write(settings)
    elif command == "check":
        checks.run_check(settings, rest[0])
    elif command == "wine" and rest[:1] == ["start"]:
        Prefix(settings).start()
    elif command == "wine" and rest[:1] == ["stop"]:
        Prefix(settings).stop()
    elif command == "wine" and rest[:1] == ["run"]:
        return wine_run(settings, rest[1:])
    elif command == "server":
        return server(settings, rest)
    elif command == "wine-check":
        winechecks.run_check(settings, rest[0])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main_guard(main))
