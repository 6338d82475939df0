"""What the Windows binaries say about themselves, read with MinGW-w64's binutils: the DLLs a
binary imports, the names a DLL exports, the DLL an import library names, a debug link."""

import functools
import re
import struct
import subprocess

from .common import HOST, fail


@functools.lru_cache(maxsize=None)
def _private_headers(path, mtime):
    result = subprocess.run([f"{HOST}-objdump", "-p", path], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"objdump -p {path}: {result.stderr.strip()}")
    return result.stdout


def private_headers(path):
    import os
    return _private_headers(str(path), os.stat(path).st_mtime_ns)


def imports(path):
    """The DLLs a binary imports, in lower case."""
    return [line.split()[-1].lower() for line in private_headers(path).splitlines() if "DLL Name:" in line]


def imports_from(path, dll):
    """The names a binary imports from one DLL."""
    names, inside = [], False
    for line in private_headers(path).splitlines():
        if "DLL Name:" in line:
            inside = line.split()[-1].lower() == dll.lower()
            continue
        fields = line.split()
        if inside and len(fields) == 3 and re.fullmatch(r"[0-9a-f]+", fields[0]):
            names.append(fields[2])
    return names


def exports(path):
    """The names of a DLL's export name table."""
    names, table = [], False
    for line in private_headers(path).splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            table = True
            continue
        if table:
            match = re.match(r"^\t\[\s*\d+\]\s+(\S+)", line)
            if match:
                names.append(match.group(1))
            elif not line.startswith("\t"):
                table = False
    return names


def import_library_dll(path):
    """The DLL an import library names."""
    result = subprocess.run([f"{HOST}-dlltool", "-I", path], capture_output=True, text=True)
    return result.stdout.strip().splitlines()[0] if result.returncode == 0 and result.stdout.strip() else None


def sections(path):
    result = subprocess.run([f"{HOST}-objdump", "-h", path], capture_output=True, text=True)
    return [fields[1] for fields in (line.split() for line in result.stdout.splitlines())
            if len(fields) >= 7 and fields[0].isdigit()]


def debug_link(path):
    """The file name and CRC-32 of a binary's .gnu_debuglink section, or None."""
    result = subprocess.run([f"{HOST}-objdump", "-s", "-j", ".gnu_debuglink", path], capture_output=True, text=True)
    data = bytearray()
    for line in result.stdout.splitlines():
        match = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line + " ")
        if match:
            data += bytes.fromhex("".join(match.group(1).split()))
    if not data:
        return None
    name, _, rest = bytes(data).partition(b"\0")
    crc_offset = (len(name) + 1 + 3) // 4 * 4
    crc = struct.unpack_from("<I", bytes(data), crc_offset)[0]
    return name.decode(), crc
