#!/usr/bin/env python3
"""Writes the Debian package for Linux labs, byte for byte the same for the same commit.

    make_deb.py --zip ZIP [--source DIR] [--out FILE]

The package takes the programs of both architectures from the zip that
make_dist.py wrote (the same stripped bytes), the guides from docs/ and the
rest from packaging/:
    /usr/lib/varnesse-socket-kit/x64/, x86/   ostrel.dll, Fennic.exe, Ludrow.exe
    /usr/lib/varnesse-socket-kit/launch       the launcher; /usr/bin/varnesse-ludrow
                                              and varnesse-fennic are links to it
    /usr/lib/varnesse-socket-kit/wine-prefix.sh   what the launcher does to a prefix
    /usr/share/applications/                  the two menu entries
    /usr/share/icons/hicolor/NxN/apps/        the program icon, PNG
    /usr/share/doc/varnesse-socket-kit/       copyright, changelog.gz, the guides
    /usr/share/man/man1/                      the launchers' manual page
    /usr/share/lintian/overrides/             the lintian tags it overrides, each with its reason
Its version is the project's VERSION in CMakeLists.txt. Every file carries the
same time (SOURCE_DATE_EPOCH, else the commit's time), root as owner, fixed
permissions; dpkg-deb writes them in sorted order with one compressor thread.
"""

import argparse
import gzip
import hashlib
import importlib.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

PACKAGE = "varnesse-socket-kit"
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
LAUNCHERS = ("varnesse-ludrow", "varnesse-fennic")
# The hicolor theme's sizes up to 256, the largest the icon script draws.
ICON_SIZES = (16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256)
GUIDES = ("user-guide.txt", "使用说明.txt")
LIB = f"usr/lib/{PACKAGE}"
DOC = f"usr/share/doc/{PACKAGE}"


class DebError(Exception):
    pass


def load_tool(source, name):
    found = importlib.util.spec_from_file_location(name, os.path.join(source, "tools", name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def read(path):
    with open(path, "rb") as f:
        return f.read()


def project_version(source):
    text = read(os.path.join(source, "CMakeLists.txt")).decode("utf-8")
    found = re.search(r"project\s*\(\s*\S+\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise DebError("no project(... VERSION ...) in CMakeLists.txt")
    return found.group(1)


def changelog_version(changelog, package=PACKAGE):
    found = re.match(rf"{re.escape(package)} \(([^)]+)\)", changelog.decode("utf-8"))
    return found.group(1) if found else None


def check_changelog(changelog, version, name="packaging/changelog", package=PACKAGE):
    """A package's changelog must open with an entry for the version it packages."""
    first = changelog_version(changelog, package)
    if first != version:
        raise DebError(f"{name}'s first entry is {first}, the project's version {version}: "
                       f"add an entry for {version}")


def png(size, motif):
    """The icon as an RGBA PNG, transparent where the motif has no colour."""
    rows = b""
    for y in range(size):
        row = bytearray(b"\0")  # filter type None
        for x in range(size):
            colour = motif(x, y, size)
            row += b"\0\0\0\0" if colour is None else bytes(colour) + b"\xff"
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def gzipped(data):
    """gzip -9n: no name, no time, the maximum-compression flag that Debian asks for."""
    return gzip.compress(data, compresslevel=9, mtime=0)


def zip_programs(path):
    try:
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            wanted = {f"{arch}/{p}": f"varnesse-socket-kit/{arch}/{p}" for arch in ("x64", "x86") for p in PROGRAMS}
            missing = sorted(n for n, member in wanted.items() if member not in names)
            if missing:
                raise DebError(f"{path} has no {', '.join(missing)}")
            return {n: z.read(member) for n, member in wanted.items()}
    except (OSError, zipfile.BadZipFile) as e:
        raise DebError(f"cannot read the zip {path}: {e}") from None


def package_files(source, zip_path):
    """{path in the package: (bytes, mode)} and {link: target}."""
    packaging = os.path.join(source, "packaging")
    files, links = {}, {}
    for name, data in zip_programs(zip_path).items():
        files[f"{LIB}/{name}"] = (data, 0o644)
    files[f"{LIB}/launch"] = (read(os.path.join(packaging, "launch")), 0o755)
    files[f"{LIB}/wine-prefix.sh"] = (read(os.path.join(packaging, "wine-prefix.sh")), 0o644)
    for launcher in LAUNCHERS:
        links[f"usr/bin/{launcher}"] = f"../lib/{PACKAGE}/launch"
        files[f"usr/share/applications/{launcher}.desktop"] = (
            read(os.path.join(packaging, launcher + ".desktop")), 0o644)
    motif = load_tool(source, "make_icon").motif
    for size in ICON_SIZES:
        files[f"usr/share/icons/hicolor/{size}x{size}/apps/{PACKAGE}.png"] = (png(size, motif), 0o644)
    files[f"{DOC}/copyright"] = (read(os.path.join(packaging, "copyright")), 0o644)
    changelog = read(os.path.join(packaging, "changelog"))
    files[f"{DOC}/changelog.gz"] = (gzipped(changelog), 0o644)
    for guide in GUIDES:
        files[f"{DOC}/{guide}"] = (read(os.path.join(source, "docs", guide)), 0o644)
    files["usr/share/man/man1/varnesse-ludrow.1.gz"] = (
        gzipped(read(os.path.join(packaging, "varnesse-ludrow.1"))), 0o644)
    links["usr/share/man/man1/varnesse-fennic.1.gz"] = "varnesse-ludrow.1.gz"
    overrides = os.path.join(packaging, "lintian-overrides")
    if os.path.exists(overrides):
        files[f"usr/share/lintian/overrides/{PACKAGE}"] = (read(overrides), 0o644)
    return files, links, changelog


def installed_size(files, links):
    """In KiB, counted as dpkg-gencontrol counts: each file rounded up, one for each directory and link."""
    folders = {os.path.dirname(p) for p in list(files) + list(links)}
    every = set()
    for folder in folders:
        while folder:
            every.add(folder)
            folder = os.path.dirname(folder)
    return sum((len(data) + 1023) // 1024 for data, _ in files.values()) + len(links) + len(every)


def control(source, version, files, links):
    template = read(os.path.join(source, "packaging", "control")).decode("utf-8")
    return (template.replace("@VERSION@", version)
            .replace("@INSTALLED_SIZE@", str(installed_size(files, links))).encode("utf-8"))


def md5sums(files):
    return "".join(f"{hashlib.md5(data).hexdigest()}  {path}\n" for path, (data, _) in sorted(files.items())).encode()


def stage(root, files, links, control_files, epoch):
    """The package's tree in root: files, links, DEBIAN/ with control_files
    ({name: bytes}) and md5sums."""
    def write(path, data, mode):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, mode)

    for path, (data, mode) in files.items():
        write(path, data, mode)
    for link, target in links.items():
        full = os.path.join(root, link)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)
    for name, data in control_files.items():
        write(f"DEBIAN/{name}", data, 0o644)
    write("DEBIAN/md5sums", md5sums(files), 0o644)
    # Whatever the umask: the same permissions and times everywhere.
    for folder, dirs, names in os.walk(root):
        os.chmod(folder, 0o755)
        for name in names:
            os.utime(os.path.join(folder, name), (epoch, epoch), follow_symlinks=False)
    for folder, dirs, names in os.walk(root, topdown=False):
        os.utime(folder, (epoch, epoch))


def build_deb(root, out, epoch):
    """dpkg-deb of the staged root: sorted entries, one compressor thread, the given time."""
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    partial = out + ".partial"
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    result = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-z6", "--threads-max=1",
                             "--build", root, partial], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise DebError(f"dpkg-deb failed:\n{result.stdout}{result.stderr}")
    os.replace(partial, out)


def build(source, zip_path, out, epoch):
    version = project_version(source)
    files, links, changelog = package_files(source, zip_path)
    check_changelog(changelog, version)
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        os.mkdir(root)
        stage(root, files, links, {"control": control(source, version, files, links)}, epoch)
        build_deb(root, out, epoch)
    return version


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="Writes the Debian package for Linux labs.")
    p.add_argument("--source", default=os.path.dirname(here), help="the source tree")
    p.add_argument("--zip", required=True, help="the zip that make_dist.py wrote")
    p.add_argument("--out", help=f"the package (default: beside the zip, {PACKAGE}_VERSION_all.deb)")
    args = p.parse_args(argv)
    source = os.path.abspath(args.source)
    dist = load_tool(source, "make_dist")  # the zip's time is the package's
    try:
        version = project_version(source)
        out = args.out or os.path.join(os.path.dirname(os.path.abspath(args.zip)), f"{PACKAGE}_{version}_all.deb")
        build(source, args.zip, out, dist.source_date_epoch(source))
    except (DebError, dist.DistError) as e:
        print(f"make_deb: {e}", file=sys.stderr)
        return 1
    data = read(out)
    print(f"{hashlib.sha256(data).hexdigest()}  {os.path.basename(out)} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
