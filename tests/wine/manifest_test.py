#!/usr/bin/env python3
"""Every .exe of the Windows build carries one application manifest, as the
loader reads it (resource type RT_MANIFEST, id 1), that is well-formed XML
and declares per-monitor DPI awareness (v2, with the older declaration as a
fallback), common controls 6, the Windows versions it supports and UTF-8
as its code page.

    manifest_test.py WINDOWS_BUILD PROGRAMS_TXT"""

import os
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"


def resources(path):
    """(type, id, language, data) of every resource in a PE32+ file."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit image")
    # The resource table is the third data directory.
    table_rva, table_size = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    if table_size == 0:
        return []
    layout = []
    for i in range(sections):
        size, address, raw_size, raw_at = struct.unpack_from("<IIII", image,
                                                             optional + optional_size + i * 40 + 8)
        layout.append((address, max(size, raw_size), raw_at))

    def offset(rva):
        for address, size, raw_at in layout:
            if address <= rva < address + size:
                return rva - address + raw_at
        raise ValueError("address %#x lies in no section" % rva)

    base = offset(table_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + i * 8)
            yield (None if name & 0x80000000 else name), target

    found = []
    for kind, types in entries(0):
        for ident, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                found.append((kind, ident, language, image[offset(rva):offset(rva) + size]))
    return found


def check_manifest(text):
    """What is wrong with a manifest's text; empty when nothing is."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        return ["not well-formed: %s" % error]
    problems = []
    if root.tag != ASM_V1 + "assembly":
        problems.append("its root is %s" % root.tag)

    def text_of(path):
        element = root.find(path)
        return None if element is None else (element.text or "").strip()

    settings = ASM_V3 + "application/" + ASM_V3 + "windowsSettings/"
    awareness = text_of(settings + SETTINGS_2016 + "dpiAwareness") or ""
    if [a.strip() for a in awareness.split(",")][:1] != ["PerMonitorV2"]:
        problems.append("dpiAwareness is %r, not PerMonitorV2 first" % awareness)
    if (text_of(settings + SETTINGS_2005 + "dpiAware") or "").lower() != "true/pm":
        problems.append("no dpiAware true/pm for older Windows")
    if text_of(settings + SETTINGS_2019 + "activeCodePage") != "UTF-8":
        problems.append("activeCodePage is not UTF-8")
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0" or \
            controls[0].get("publicKeyToken") != "6595b64144ccf1df":
        problems.append("no dependency on common controls 6")
    systems = {s.get("Id") for s in root.iter(COMPATIBILITY + "supportedOS")}
    if not {WINDOWS_7, WINDOWS_10} <= systems:
        problems.append("supported systems %s lack Windows 7 or 10" % sorted(systems))
    return problems


def main():
    build, programs_txt = sys.argv[1:3]
    with open(programs_txt) as f:
        exes = [p + ".exe" for p in f.read().split()] + ["lumigrab.exe"]
    failures = []
    for exe in exes:
        manifests = [r for r in resources(os.path.join(build, exe)) if r[0] == RT_MANIFEST]
        if [r[1] for r in manifests] != [CREATEPROCESS_MANIFEST_RESOURCE_ID]:
            failures.append("%s: manifests %s, expected one with id 1" % (
                exe, [r[1] for r in manifests]))
            continue
        failures += ["%s: %s" % (exe, p) for p in check_manifest(manifests[0][3])]
    for failure in failures:
        print(failure)
    print("%d programs checked" % len(exes))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
