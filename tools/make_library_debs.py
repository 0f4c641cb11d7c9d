#!/usr/bin/env python3
"""Writes the Debian packages of libostrel for Linux labs, byte for byte the
same for the same commit:

    make_library_debs.py --tree ARCH=DIR [--tree ARCH=DIR ...] --out FOLDER [--source DIR]

ARCH is a Debian architecture (amd64, arm64), DIR a build tree of it that
has built libostrel (the native tree's copy without sanitizers, or the arm64
tree). For each, in FOLDER:
    libostrel1_VERSION_ARCH.deb      /usr/lib/TRIPLET/libostrel.so.1.0.0 (stripped), libostrel.so.1
    libostrel-dev_VERSION_ARCH.deb   /usr/include/ostrel.h, /usr/lib/TRIPLET/libostrel.so,
                                     pkgconfig/ostrel.pc, cmake/ostrel/ (ostrel::ostrel),
                                     /usr/share/doc/libostrel-dev/examples/ (C, CMake, Python)
The library, the header and the CMake package are what `cmake --install
DIR --component sdk` installs; the rest comes from packaging/library/ and
sdk/examples/. Depends of libostrel1 come from the library itself, the same
way for every architecture: for each library it is linked against, the
package that holds it, no older than the newest symbol version that it
needs from it (GLIBC_2.17 gives libc6 (>= 2.17); GLIBCXX_ and CXXABI_
versions the first libstdc++6 that has them). dpkg-shlibdeps cannot do this
for arm64: the cross toolchain's libc has no symbols file, and its shlibs
file names the cross package's own version. The staging, with its fixed
times, owners and permissions, the dpkg-deb call and the changelog check
are make_deb.py's.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

VERSION_FILE = "CMakeLists.txt"
SONAME = "libostrel.so.1"
LIBRARY_FILE = "libostrel.so.1.0.0"
TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
# Debian's own stripping of shared libraries (dh_strip).
STRIP = ("--remove-section=.comment", "--remove-section=.note", "--strip-unneeded")
EXAMPLES = ("c/send.c", "python/send.py", "cmake/CMakeLists.txt")


# The package writing (times, owners, compression) is make_deb.py's, beside
# this file; so are its small helpers.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_deb as deb  # noqa: E402
from make_deb import DebError, load_tool, read  # noqa: E402


def run(command, **kw):
    result = subprocess.run(command, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise DebError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def installed_sdk(tree, scratch):
    """{path below /usr: (bytes, is_link_target or None)} of `cmake --install --component sdk`."""
    prefix = os.path.join(scratch, "usr")
    run(["cmake", "--install", tree, "--prefix", prefix, "--component", "sdk"])
    files, links = {}, {}
    for folder, dirs, names in os.walk(prefix):
        for name in names:
            full = os.path.join(folder, name)
            path = "usr/" + os.path.relpath(full, prefix)
            if os.path.islink(full):
                links[path] = os.readlink(full)
            else:
                files[path] = read(full)
    return files, links


def stripped(arch, data, scratch):
    path = os.path.join(scratch, "to-strip")
    with open(path, "wb") as f:
        f.write(data)
    run([f"{TRIPLETS[arch]}-strip", *STRIP, path])
    return read(path)


# The package that holds each library that libostrel may be linked against.
PROVIDERS = {
    "libc.so.6": "libc6",
    "libm.so.6": "libc6",
    "ld-linux-x86-64.so.2": "libc6",
    "ld-linux-aarch64.so.1": "libc6",
    "libstdc++.so.6": "libstdc++6",
}
# The first libstdc++6 version that has each of its symbol versions, as
# Debian's libstdc++6 symbols file records them in its lines "NODE@NODE
# VERSION" (Debian 12, libstdc++6 12.2.0). The cross toolchain's libstdc++6
# has no symbols file, hence the table; a node missing here stops the
# packaging until its line is added.
LIBSTDCXX_NODES = {
    "GLIBCXX_3.4": "4.1.1", "GLIBCXX_3.4.1": "4.1.1", "GLIBCXX_3.4.2": "4.1.1", "GLIBCXX_3.4.3": "4.1.1",
    "GLIBCXX_3.4.4": "4.1.1", "GLIBCXX_3.4.5": "4.1.1", "GLIBCXX_3.4.6": "4.1.1", "GLIBCXX_3.4.7": "4.1.1",
    "GLIBCXX_3.4.8": "4.1.1", "GLIBCXX_3.4.9": "4.2.1", "GLIBCXX_3.4.10": "4.3", "GLIBCXX_3.4.11": "4.4",
    "GLIBCXX_3.4.12": "4.4", "GLIBCXX_3.4.13": "4.4.2", "GLIBCXX_3.4.14": "4.5", "GLIBCXX_3.4.15": "4.6",
    "GLIBCXX_3.4.16": "4.6", "GLIBCXX_3.4.17": "4.7", "GLIBCXX_3.4.18": "4.8", "GLIBCXX_3.4.19": "4.8",
    "GLIBCXX_3.4.20": "4.9", "GLIBCXX_3.4.21": "5.2", "GLIBCXX_3.4.22": "6", "GLIBCXX_3.4.23": "10.2",
    "GLIBCXX_3.4.24": "7", "GLIBCXX_3.4.25": "8", "GLIBCXX_3.4.26": "9", "GLIBCXX_3.4.27": "9.1",
    "GLIBCXX_3.4.28": "10.2", "GLIBCXX_3.4.29": "11", "GLIBCXX_3.4.30": "12",
    "CXXABI_1.3": "4.1.1", "CXXABI_1.3.1": "4.1.1", "CXXABI_1.3.2": "4.3", "CXXABI_1.3.3": "4.3",
    "CXXABI_1.3.4": "4.3", "CXXABI_1.3.5": "4.3", "CXXABI_1.3.6": "4.3", "CXXABI_1.3.7": "4.3",
    "CXXABI_1.3.8": "4.3", "CXXABI_1.3.9": "5", "CXXABI_1.3.10": "6", "CXXABI_1.3.11": "10.2",
    "CXXABI_1.3.12": "9", "CXXABI_1.3.13": "11", "CXXABI_TM_1": "4.7", "CXXABI_FLOAT128": "5",
}


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def needed_versions(arch, library, scratch):
    """{library it is linked against: [symbol versions it needs from it]}, from its dynamic section."""
    path = os.path.join(scratch, "to-read")
    with open(path, "wb") as f:
        f.write(library)
    # Its headings in English whatever the locale: binutils translates them.
    dump = run([f"{TRIPLETS[arch]}-objdump", "-p", path], env=dict(os.environ, LC_ALL="C"))
    needed = {name: [] for name in re.findall(r"^  NEEDED +(\S+)$", dump, re.M)}
    if "Version References:\n" not in dump:
        raise DebError(f"objdump -p shows no symbol versions that libostrel needs:\n{dump}")
    references = dump.partition("Version References:\n")[2]
    current = None
    for line in references.splitlines():
        source = re.match(r"^  required from (\S+):$", line)
        node = re.match(r"^    0x[0-9a-f]+ 0x[0-9a-f]+ \d+ (\S+)$", line)
        if source:
            current = source.group(1)
            needed.setdefault(current, [])
        elif node and current:
            needed[current].append(node.group(1))
        elif line.strip():
            break
    return needed


def lowest_version(package, node):
    """The first version of package that has the symbol version node."""
    if package == "libc6":
        # glibc names its nodes after the release that brought them, and libc6 is numbered by those.
        found = re.fullmatch(r"GLIBC_(\d+(?:\.\d+)+)", node)
        if found:
            return found.group(1)
    elif node in LIBSTDCXX_NODES:
        return LIBSTDCXX_NODES[node]
    raise DebError(f"no {package} version known for the symbol version {node}")


def library_depends(arch, library, scratch):
    """libostrel1's Depends: each package that holds a library it is linked
    against, no older than the newest symbol version it needs from it."""
    lowest = {}
    for name, nodes in needed_versions(arch, library, scratch).items():
        if name not in PROVIDERS:
            raise DebError(f"libostrel is linked against {name}, which no known package holds")
        package = PROVIDERS[name]
        lowest.setdefault(package, None)
        for node in nodes:
            version = lowest_version(package, node)
            if lowest[package] is None or version_key(version) > version_key(lowest[package]):
                lowest[package] = version
    return ", ".join(package if version is None else f"{package} (>= {version})"
                     for package, version in sorted(lowest.items()))


def symbols(version):
    return (f"{SONAME} libostrel1 #MINVER#\n"
            "* Build-Depends-Package: libostrel-dev\n"
            f" OSTREL_1@OSTREL_1 {version}\n"
            f" TcpSendString@OSTREL_1 {version}\n").encode()


def package_contents(source, arch, tree, version, scratch):
    """{package: (files {path: (bytes, mode)}, links {path: target})}."""
    triplet = TRIPLETS[arch]
    lib = f"usr/lib/{triplet}"
    installed, installed_links = installed_sdk(tree, scratch)
    if f"{lib}/{LIBRARY_FILE}" not in installed:
        raise DebError(f"{tree} installs no {lib}/{LIBRARY_FILE}: {sorted(installed)}")
    packaging = os.path.join(source, "packaging")
    copyright = read(os.path.join(packaging, "copyright"))
    changelog = deb.gzipped(read(os.path.join(packaging, "library", "changelog")))

    runtime = {f"{lib}/{LIBRARY_FILE}": (stripped(arch, installed.pop(f"{lib}/{LIBRARY_FILE}"), scratch), 0o644)}
    runtime_links = {f"{lib}/{SONAME}": LIBRARY_FILE}
    dev = {path: (data, 0o644) for path, data in installed.items()}
    dev_links = {f"{lib}/libostrel.so": SONAME}
    unexpected = set(installed_links) - set(runtime_links) - set(dev_links)
    if unexpected:
        raise DebError(f"{tree} installs links that no package takes: {sorted(unexpected)}")
    pc = read(os.path.join(packaging, "library", "ostrel.pc.in")).decode()
    dev[f"{lib}/pkgconfig/ostrel.pc"] = (pc.replace("@TRIPLET@", triplet).replace("@VERSION@", version).encode(),
                                         0o644)
    for example in EXAMPLES:
        dev[f"usr/share/doc/libostrel-dev/examples/{example}"] = (
            read(os.path.join(source, "sdk", "examples", *example.split("/"))), 0o644)
    for name, files in (("libostrel1", runtime), ("libostrel-dev", dev)):
        files[f"usr/share/doc/{name}/copyright"] = (copyright, 0o644)
        files[f"usr/share/doc/{name}/changelog.gz"] = (changelog, 0o644)
    return {"libostrel1": (runtime, runtime_links), "libostrel-dev": (dev, dev_links)}


def control(source, name, arch, version, files, links, depends=""):
    template = read(os.path.join(source, "packaging", "library", f"control-{name}")).decode()
    return (template.replace("@VERSION@", version).replace("@ARCH@", arch).replace("@DEPENDS@", depends)
            .replace("@INSTALLED_SIZE@", str(deb.installed_size(files, links))).encode())


def build(source, trees, out_folder, epoch):
    """Writes the packages; answers their paths."""
    version = deb.project_version(source)
    deb.check_changelog(read(os.path.join(source, "packaging", "library", "changelog")), version,
                        name="packaging/library/changelog", package="ostrel")
    os.makedirs(out_folder, exist_ok=True)
    written = []
    for arch, tree in trees:
        if arch not in TRIPLETS:
            raise DebError(f"no multiarch folder known for {arch}")
        with tempfile.TemporaryDirectory() as scratch:
            packages = package_contents(source, arch, tree, version, scratch)
            runtime, runtime_links = packages["libostrel1"]
            depends = library_depends(arch, runtime[f"usr/lib/{TRIPLETS[arch]}/{LIBRARY_FILE}"][0], scratch)
            control_files = {
                "libostrel1": {
                    "control": control(source, "libostrel1", arch, version, runtime, runtime_links, depends),
                    "shlibs": f"libostrel 1 libostrel1 (>= {version})\n".encode(),
                    "symbols": symbols(version),
                    "triggers": read(os.path.join(source, "packaging", "library", "triggers")),
                },
                "libostrel-dev": {
                    "control": control(source, "libostrel-dev", arch, version, *packages["libostrel-dev"]),
                },
            }
            for name, (files, links) in packages.items():
                out = os.path.join(out_folder, f"{name}_{version}_{arch}.deb")
                root = os.path.join(scratch, name)
                os.mkdir(root)
                deb.stage(root, files, links, control_files[name], epoch)
                deb.build_deb(root, out, epoch)
                written.append(out)
    return written


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="Writes the Debian packages libostrel1 and libostrel-dev.")
    p.add_argument("--source", default=os.path.dirname(here), help="the source tree")
    p.add_argument("--tree", action="append", required=True, metavar="ARCH=DIR",
                   help="a build tree and its Debian architecture, e.g. amd64=build/native")
    p.add_argument("--out", required=True, help="the folder for the packages")
    args = p.parse_args(argv)
    source = os.path.abspath(args.source)
    trees = []
    for given in args.tree:
        arch, sep, tree = given.partition("=")
        if not sep:
            p.error(f"--tree {given}: ARCH=DIR")
        trees.append((arch, os.path.abspath(tree)))
    dist = load_tool(source, "make_dist")  # the zip's time is the packages'
    try:
        written = build(source, trees, os.path.abspath(args.out), dist.source_date_epoch(source))
    except (DebError, dist.DistError) as e:
        print(f"make_library_debs: {e}", file=sys.stderr)
        return 1
    for out in written:
        data = read(out)
        print(f"{hashlib.sha256(data).hexdigest()}  {os.path.basename(out)} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
