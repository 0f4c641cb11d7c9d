#!/usr/bin/env python3
"""Checks the resources of the three binaries that ship, read with windres
from the files themselves, without running them (the x86 tree is checked so
where this machine runs no 32-bit programs):

- every resource is in Chinese (Simplified), LANGUAGE 4, 2;
- the version resource holds version 1.0.0.1 and each program's names, as
  the programs' own resource tests read them under Wine;
- each program carries the kit's manifest, byte for byte;
- with --same-as, the resources equal those of the other tree's binaries,
  whose running tests check them in full (dialogs, strings, icons).

    check_resources.py --windres WINDRES --manifest app.manifest --bin DIR [--same-as DIR]
"""

import argparse
import os
import re
import subprocess
import sys

APP, DLL = "0x1", "0x2"
NAMES = ("Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
         "LegalTrademarks", "OriginalFilename", "PrivateBuild", "ProductName", "ProductVersion", "SpecialBuild")
# What each binary's version resource says: its type, its string block and
# translation, the strings with their exact texts, those that must be filled
# (any text) and those that must be empty.
EXPECTED = {
    "ostrel.dll": (DLL, "080403A8", "0x804, 936",
                   {"FileVersion": "1.0.0.1", "ProductVersion": "1.0.0.1", "InternalName": "ostrel.dll",
                    "OriginalFilename": "ostrel.dll", "FileDescription": "ostrel TCP 文字发送库"},
                   ("CompanyName", "ProductName", "LegalCopyright")),
    "Fennic.exe": (APP, "080404B0", "0x804, 1200",
                   {"FileVersion": "1, 0, 0, 1", "ProductVersion": "1, 0, 0, 1", "InternalName": "Fennic",
                    "OriginalFilename": "Fennic.EXE", "ProductName": "Fennic 应用程序"},
                   ("FileDescription", "LegalCopyright")),
    "Ludrow.exe": (APP, "080403A8", "0x804, 936",
                   {"FileVersion": "1.0.0.1", "ProductVersion": "1.0.0.1", "InternalName": "Ludrow.exe",
                    "OriginalFilename": "Ludrow.exe"},
                   ("CompanyName", "FileDescription", "ProductName", "LegalCopyright")),
}

faults = []


def check(condition, what):
    if not condition:
        faults.append(what)


def dump(windres, path):
    result = subprocess.run([windres, "-i", path, "-O", "rc"], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{windres} could not read {path}:\n{result.stderr}")
    return result.stdout


def resources(text):
    """(type, languages, body) of each type of resource in a windres rc dump;
    windres writes a LANGUAGE line only where the language changes."""
    found = []
    language = None
    for part in re.split(r"\n(?=/\* Type: )", text.strip()):
        kind = re.match(r"/\* Type: (\S+)", part)
        languages = re.findall(r"^LANGUAGE (.+)$", part, re.M)
        if kind:
            found.append((kind.group(1), set(languages or [language]), part))
        language = languages[-1] if languages else language
    return found


def rc_string(literal):
    """The text of an rc string literal: "..." or L"..." with \\x escapes and doubled quotes."""
    wide = literal.startswith("L")
    body = literal[2:-1] if wide else literal[1:-1]
    body = body.replace('""', '"')

    def escape(m):
        if m.group(1) == "n":
            return "\n"
        if m.group(1) == "\\":
            return "\\"
        return chr(int(m.group(2), 16))

    pattern = r"\\(n|\\|x([0-9a-fA-F]{4}))" if wide else r"\\(n|\\|x([0-9a-fA-F]{2}))"
    return re.sub(pattern, escape, body)


def check_version(name, body):
    file_type, block, translation, exact, filled = EXPECTED[name]
    for line in ("FILEVERSION 1, 0, 0, 1", "PRODUCTVERSION 1, 0, 0, 1", "FILEOS 0x4", f"FILETYPE {file_type}"):
        check(re.search(rf"^ {line}$", body, re.M), f"{name}: the version resource has no '{line}'")
    check(not re.search(r"^ FILEFLAGS ", body, re.M), f"{name}: the version resource has file flags")
    check(re.search(rf'^    BLOCK "{block}"$', body, re.M), f"{name}: no string block {block}")
    check(re.search(rf'VALUE "Translation", {translation}$', body, re.M), f"{name}: translation is not {translation}")
    values = {m.group(1): rc_string(m.group(2))
              for m in re.finditer(r'^      VALUE "(\w+)", (L?"(?:[^"]|"")*")$', body, re.M)}
    check(sorted(values) == sorted(NAMES), f"{name}: version strings {sorted(values)}")
    for key, text in exact.items():
        check(values.get(key) == text, f"{name}: {key} is {values.get(key)!r}, not {text!r}")
    for key in filled:
        check(values.get(key), f"{name}: {key} is empty")
    for key in set(NAMES) - set(exact) - set(filled):
        check(values.get(key) == "", f"{name}: {key} is {values.get(key)!r}, not empty")
    if name == "Fennic.exe":
        check(values.get("FileDescription", "").startswith("Fennic "), f"{name}: FileDescription does not start 'Fennic '")


def check_manifest(name, body, manifest):
    literals = re.findall(r'^  ("(?:[^"]|"")*")$', body, re.M)
    text = "".join(rc_string(lit) for lit in literals)
    check(text.encode("utf-8") == manifest, f"{name}: its manifest is not framework/app.manifest")


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--windres", required=True)
    p.add_argument("--manifest", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--same-as")
    args = p.parse_args(argv)
    with open(args.manifest, "rb") as f:
        manifest = f.read()
    for name in EXPECTED:
        text = dump(args.windres, os.path.join(args.bin, name))
        found = resources(text)
        kinds = [kind for kind, _, _ in found]
        wanted_kinds = {"version"} if name == "ostrel.dll" else {"version", "24", "dialog", "icon", "group", "stringtable"}
        check(set(kinds) == wanted_kinds, f"{name}: resources of the types {sorted(set(kinds))}")
        check(kinds.count("24") == (0 if name == "ostrel.dll" else 1), f"{name}: {kinds.count('24')} manifests")
        for kind, language, body in found:
            check(language == {"4, 2"}, f"{name}: {kind} resources in the languages {language}, not Chinese (Simplified)")
            if kind == "version":
                check_version(name, body)
            elif kind == "24":
                check(re.search(r"^1 24 ", body, re.M), f"{name}: the manifest's id is not 1")
                check_manifest(name, body, manifest)
        other = os.path.join(args.same_as or "", name)
        if args.same_as and not os.path.isfile(other):
            print(f"{name}: not compared with {other}, which is not built")
        elif args.same_as:
            check(dump(args.windres, other) == text, f"{name}: its resources differ from those of {other}")
        print(f"{name}: resources of {len(found)} types read")
    if faults:
        print("FAILED:\n  " + "\n  ".join(faults))
        return 1
    print("the resources are the kit's" + (f", the same as in {args.same_as}" if args.same_as else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
