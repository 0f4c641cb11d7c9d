#!/usr/bin/env python3
"""Writes the zip for Windows users, byte for byte the same for the same commit.

    make_dist.py [--source DIR] [--x64-tree DIR] [--x86-tree DIR] [--out FILE] ...

The zip holds one folder, varnesse-socket-kit/, with
    x64/ and x86/            ostrel.dll, Fennic.exe, Ludrow.exe, stripped
    sdk/include/ostrel.h     the header for C and C++
    sdk/lib/x64/, sdk/lib/x86/   ostrel.def, libostrel.dll.a, ostrel.lib
    sdk/examples/            c/send.c, python/send.py, csharp/Send.cs
    user-guide.txt, 使用说明.txt   the guides, CR LF, in encodings Notepad opens
    SHA256SUMS               one line per other file, paths relative to the folder

Every entry carries the same time (SOURCE_DATE_EPOCH, else the commit's time),
the same permissions and no extra fields, in sorted order.
"""

import argparse
import codecs
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

FOLDER = "varnesse-socket-kit"
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
SDK_LIBRARIES = ("ostrel.def", "libostrel.dll.a", "ostrel.lib")
EXAMPLES = ("c/send.c", "python/send.py", "csharp/Send.cs")

# What each architecture's binaries are stripped with, and the PE machine they must be.
ARCHITECTURES = {
    "x64": ("x86_64-w64-mingw32-strip", 0x8664),
    "x86": ("i686-w64-mingw32-strip", 0x014C),
}

# The guides' encoding in the zip: UTF-8 with a byte order mark, which
# Notepad opens right on any Windows from XP on, whatever its code page; a
# GBK file would open right only on Chinese Windows, and the guides are
# what a user of another Windows reads to learn which setting to change.
# Both carry Chinese (the English one the programs' button texts).
CHINESE_GUIDE_ENCODING = "utf-8-sig"
ENGLISH_GUIDE_ENCODING = "utf-8-sig"


class DistError(Exception):
    pass


def windows_text(data, encoding):
    """A UTF-8 text with LF line ends as Notepad wants it: CR LF, in `encoding`."""
    try:
        text = data.decode("utf-8-sig").replace("\r\n", "\n").replace("\n", "\r\n")
    except UnicodeDecodeError as e:
        raise DistError(f"byte {e.start}: not UTF-8") from None
    try:
        return text.encode(encoding)
    except UnicodeEncodeError as e:
        line = text.count("\n", 0, e.start) + 1
        raise DistError(f"line {line}: {text[e.start:e.end]!r} has no {encoding} encoding") from None


def zip_time(epoch):
    """The entries' time: the epoch's UTC date and time, at least 1980-01-01 (the zip format's first day)."""
    return max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))


def source_date_epoch(source):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        if not value.isdigit():
            raise DistError(f"SOURCE_DATE_EPOCH={value} is not a number of seconds")
        return int(value)
    try:
        out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        raise DistError("no SOURCE_DATE_EPOCH and no git commit in " + source +
                        ": set SOURCE_DATE_EPOCH to the commit's time") from None


def pe_machine_and_time(data):
    """The PE file header's Machine and TimeDateStamp."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None, None
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0" or len(data) < pe + 12:
        return None, None
    machine, _sections, stamp = struct.unpack_from("<HHI", data, pe + 4)
    return machine, stamp


def stripped(program, architecture, scratch):
    """The program stripped as it ships. strip writes the current time into the
    PE header unless SOURCE_DATE_EPOCH says otherwise; the link leaves 0 there."""
    tool, machine = ARCHITECTURES[architecture]
    found, _ = pe_machine_and_time(read(program))
    if found != machine:
        raise DistError(f"{program} is not an {architecture} program")
    out = os.path.join(scratch, architecture + "-" + os.path.basename(program))
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    result = subprocess.run([tool, "-o", out, program], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise DistError(f"{tool} {program} failed:\n{result.stderr}")
    with open(out, "rb") as f:
        data = f.read()
    _, stamp = pe_machine_and_time(data)
    if stamp != 0:
        raise DistError(f"{program}: {tool} wrote the time stamp {stamp} into the PE header")
    return data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def plan(args):
    """(path in the zip, where it comes from, how it is made) for every file but SHA256SUMS."""
    source = args.source
    trees = {"x64": args.x64_tree, "x86": args.x86_tree}
    libs = {"x64": args.x64_sdk_lib or os.path.join(trees["x64"], "sdk", "lib"),
            "x86": args.x86_sdk_lib or os.path.join(trees["x86"], "sdk", "lib")}
    examples = args.examples or os.path.join(source, "sdk", "examples")
    entries = []
    for arch in ARCHITECTURES:
        for name in PROGRAMS:
            entries.append((f"{arch}/{name}", os.path.join(trees[arch], "bin", name), ("strip", arch)))
        for name in SDK_LIBRARIES:
            entries.append((f"sdk/lib/{arch}/{name}", os.path.join(libs[arch], name), ("copy",)))
    entries.append(("sdk/include/ostrel.h", os.path.join(source, "ostrel", "ostrel.h"), ("copy",)))
    for name in EXAMPLES:
        entries.append((f"sdk/examples/{name}", os.path.join(examples, *name.split("/")), ("copy",)))
    entries.append(("user-guide.txt", os.path.join(source, "docs", "user-guide.txt"),
                    ("text", ENGLISH_GUIDE_ENCODING)))
    entries.append(("使用说明.txt", os.path.join(source, "docs", "使用说明.txt"),
                    ("text", args.guide_encoding)))
    return entries


def contents(entries):
    """Every file's bytes, after all of them were found to exist."""
    missing = [src for _, src, _ in entries if not os.path.isfile(src)]
    if missing:
        built = [src for _, src, how in entries if how[0] == "strip" or os.path.basename(src) in SDK_LIBRARIES]
        hint = ("\n(each Windows tree makes its programs and sdk/lib/ with the targets"
                " ostrel Fennic Ludrow ostrel_sdk, as ./kit dist builds them)")
        raise DistError("missing files for the zip:\n  " + "\n  ".join(missing) +
                        (hint if set(missing) & set(built) else ""))
    files = {}
    with tempfile.TemporaryDirectory() as scratch:
        for path, src, how in entries:
            if how[0] == "strip":
                files[path] = stripped(src, how[1], scratch)
            elif how[0] == "text":
                try:
                    files[path] = windows_text(read(src), how[1])
                except DistError as e:
                    raise DistError(f"{src}: {e}") from None
            else:
                files[path] = read(src)
    return files


def checksums(files):
    """sha256sum's format, paths with forward slashes, in UTF-8. CR LF for
    Notepad; `sha256sum -c` and PowerShell's Get-Content read that too."""
    lines = [f"{hashlib.sha256(data).hexdigest()}  {path}\r\n" for path, data in sorted(files.items())]
    return "".join(lines).encode("utf-8")


def write_zip(out, files, epoch):
    when = zip_time(epoch)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        for path in sorted(files):
            info = zipfile.ZipInfo(f"{FOLDER}/{path}", date_time=when)
            info.create_system = 3  # Unix, whatever the system this runs on
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[path], compresslevel=9)
    os.replace(partial, out)


def encoding(name):
    try:
        codecs.lookup(name)
    except LookupError:
        raise argparse.ArgumentTypeError(f"unknown encoding {name}") from None
    return name


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="Writes the zip for Windows users.")
    p.add_argument("--source", default=os.path.dirname(here), help="the source tree")
    p.add_argument("--x64-tree", help="the windows x64 build tree (default SOURCE/build/windows)")
    p.add_argument("--x86-tree", help="the windows x86 build tree (default SOURCE/build/windows-x86)")
    p.add_argument("--x64-sdk-lib", help="the x64 import libraries (default X64_TREE/sdk/lib)")
    p.add_argument("--x86-sdk-lib", help="the x86 import libraries (default X86_TREE/sdk/lib)")
    p.add_argument("--examples", help="the SDK's examples (default SOURCE/sdk/examples)")
    p.add_argument("--guide-encoding", default=CHINESE_GUIDE_ENCODING, type=encoding,
                   help="the Chinese guide's encoding in the zip (default %(default)s; utf-8-sig for UTF-8 with a mark)")
    p.add_argument("--out", help="the zip (default SOURCE/build/dist/varnesse-socket-kit.zip)")
    args = p.parse_args(argv)
    args.source = os.path.abspath(args.source)
    args.x64_tree = args.x64_tree or os.path.join(args.source, "build", "windows")
    args.x86_tree = args.x86_tree or os.path.join(args.source, "build", "windows-x86")
    args.out = args.out or os.path.join(args.source, "build", "dist", FOLDER + ".zip")
    try:
        epoch = source_date_epoch(args.source)
        files = contents(plan(args))
        files["SHA256SUMS"] = checksums(files)
        write_zip(args.out, files, epoch)
    except DistError as e:
        print(f"make_dist: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(files["SHA256SUMS"].decode("utf-8"))
    zipped = read(args.out)
    print(f"{hashlib.sha256(zipped).hexdigest()}  {os.path.basename(args.out)} ({len(zipped)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
