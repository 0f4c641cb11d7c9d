#!/usr/bin/env python3
"""Builds the zip's binaries a second time, from a copy of the source tree at
another path, and checks that every file comes out as in the source tree's
own Windows trees, byte for byte: ostrel.dll, Fennic.exe and Ludrow.exe of
both architectures as built and as the zip gets them (stripped), the import
libraries, the zip itself, the Debian package and the Windows Installer
packages; and the Linux library's packages libostrel1 and libostrel-dev
(amd64 from the native tree, arm64 from the arm64 tree), file by file and
whole.

The second build runs from nothing, later, in another time zone, locale and
umask. Exits 77 (skipped) when the source tree's trees are not built.

    reproducible_test.py --source DIR --x64-tree DIR --x86-tree DIR --native-tree DIR --arm64-tree DIR
                         --work DIR [--jobs N]
"""

import argparse
import concurrent.futures
import glob
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile

TARGETS = ("ostrel", "Fennic", "Ludrow", "ostrel_sdk")
TREES = (  # architecture, build tree in the copy, toolchain file
    ("x64", "build/windows", "cmake/mingw-w64-x86_64.cmake"),
    ("x86", "build/windows-x86", "cmake/mingw-w64-i686.cmake"),
)
# The Linux library's trees, configured as ./kit configures them: architecture,
# build tree in the copy, its options, its targets.
LINUX_TREES = (
    ("amd64", "build/native", ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKIT_SANITIZE=ON"], ["ostrel_sdk"]),
    ("arm64", "build/linux-arm64", ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake"],
     ["ostrel", "ostrel_sdk"]),
)
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
SDK_LIBRARIES = ("ostrel.def", "libostrel.dll.a", "ostrel.lib")

# The second build: where its copy lives under the work folder, and the
# surroundings that must not show in the bytes.
COPY = "b/another-name/src"
SURROUNDINGS = {"TZ": "Asia/Shanghai", "LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8"}
UMASK = 0o002
SKIP = 77


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def source_files(source):
    """The files of the source tree, as a clone has them (plus what is not committed yet)."""
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True).stdout
        names = [n.decode() for n in out.split(b"\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(source):
            rel = os.path.relpath(folder, source)
            if rel == ".":
                dirs[:] = [d for d in dirs if d not in ("build", ".git")]
            names += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(n for n in names if os.path.isfile(os.path.join(source, n)))


def copy_source(source, names, copy):
    for name in names:
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=True)


def run(command, env, umask, log):
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        result = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT, umask=umask)
    if result.returncode != 0:
        with open(log, "rb") as f:
            tail = f.read()[-6000:].decode(errors="replace")
        raise SystemExit(f"FAILED: {' '.join(command)}\n--- {log} (end) ---\n{tail}")


def build(copy, env, umask, jobs, log):
    """All trees at once, the Windows ones each with half the jobs (the Linux
    ones build one small library): their configure steps, which run one
    compiler check after the other, overlap."""
    def build_tree(tree, options, targets, tree_jobs, tree_log):
        tree = os.path.join(copy, tree)
        options = [o.replace("=cmake/", "=" + os.path.join(copy, "cmake") + "/") for o in options]
        run(["cmake", "-S", copy, "-B", tree, *options], env, umask, tree_log)
        run(["cmake", "--build", tree, "-j", str(tree_jobs), "--target", *targets], env, umask, tree_log)

    trees = [(tree, ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=" + toolchain], TARGETS,
              max(1, jobs // 2), arch) for arch, tree, toolchain in TREES]
    trees += [(tree, options, targets, 1, arch) for arch, tree, options, targets in LINUX_TREES]
    with concurrent.futures.ThreadPoolExecutor(len(trees)) as pool:
        builds = [pool.submit(build_tree, tree, options, targets, tree_jobs, f"{log[:-4]}.{arch}.log")
                  for tree, options, targets, tree_jobs, arch in trees]
        for b in builds:
            b.result()


def built_files(trees):
    """The build's outputs that the zip takes: {name: path} for {architecture: tree}."""
    names = {}
    for arch, tree in trees.items():
        names.update({f"{arch}/bin/{p}": os.path.join(tree, "bin", p) for p in PROGRAMS})
        names.update({f"{arch}/sdk/lib/{n}": os.path.join(tree, "sdk", "lib", n) for n in SDK_LIBRARIES})
    return names


def package_members(deb):
    """{name: bytes} of the package's files, and its control files as control/NAME."""
    members = {}
    for what, prefix in (("--fsys-tarfile", ""), ("--ctrl-tarfile", "control/")):
        data = subprocess.run(["dpkg-deb", what, deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            for m in tar.getmembers():
                if m.isfile():
                    members[prefix + m.name[2:]] = tar.extractfile(m).read()
    return members


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def make_dist(source, trees, out_folder, env, umask, log):
    """The zip, the Debian package and the Windows Installer packages from these
    trees: the zip's path, the package's, and {architecture: installer package}."""
    out = os.path.join(out_folder, "varnesse-socket-kit.zip")
    run([sys.executable, os.path.join(source, "tools", "make_dist.py"), "--source", source,
         "--x64-tree", trees["x64"], "--x86-tree", trees["x86"], "--out", out], env, umask, log)
    run([sys.executable, os.path.join(source, "tools", "make_deb.py"), "--source", source, "--zip", out],
        env, umask, log)
    run([sys.executable, os.path.join(source, "tools", "make_msi.py"), "--source", source, "--zip", out],
        env, umask, log)
    installers = {arch: os.path.join(out_folder, f"varnesse-socket-kit-{arch}.msi") for arch, _, _ in TREES}
    return out, glob.glob(os.path.join(out_folder, "*_all.deb"))[0], installers


def make_library_debs(source, trees, out_folder, env, umask, log):
    """The library's packages from these trees: {file name: path}."""
    run([sys.executable, os.path.join(source, "tools", "make_library_debs.py"), "--source", source,
         *[f"--tree={arch}={tree}" for arch, tree in trees.items()], "--out", out_folder], env, umask, log)
    return {os.path.basename(p): p for p in glob.glob(os.path.join(out_folder, "libostrel*.deb"))}


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--x64-tree", required=True, help="the source tree's own windows x64 tree, built")
    p.add_argument("--x86-tree", required=True, help="the source tree's own windows x86 tree, built")
    p.add_argument("--native-tree", required=True, help="the source tree's own native tree, built")
    p.add_argument("--arm64-tree", required=True, help="the source tree's own linux arm64 tree, built")
    p.add_argument("--work", required=True)
    p.add_argument("--jobs", type=int, default=4)
    args = p.parse_args(argv)
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    first = {"x64": os.path.abspath(args.x64_tree), "x86": os.path.abspath(args.x86_tree)}
    first_linux = {"amd64": os.path.abspath(args.native_tree), "arm64": os.path.abspath(args.arm64_tree)}
    missing = [path for path in built_files(first).values() if not os.path.isfile(path)]
    missing += [tree for tree in first_linux.values() if not os.path.isfile(os.path.join(tree, "CMakeCache.txt"))]
    if missing:
        print("SKIPPED: the source tree's trees are not built (./kit test builds them first); missing:\n  "
              + "\n  ".join(missing))
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    names = source_files(source)

    # One time for both: the commit's, as ./kit dist takes it.
    try:
        epoch = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        epoch = "1700000000"

    # The first build is the source tree's own, as ./kit built it: brought up
    # to date (nothing to do after ./kit test), then packed.
    env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
    log = os.path.join(work, "a.log")
    for tree in first.values():
        run(["cmake", "--build", tree, "--target", *TARGETS], env, 0o022, log)
    for arch, _, _, targets in LINUX_TREES:
        run(["cmake", "--build", first_linux[arch], "--target", *targets], env, 0o022, log)
    started = time.time()
    zip_a, deb_a, msi_a = make_dist(source, first, os.path.join(work, "a"), env, 0o022, log)
    libraries_a = make_library_debs(source, first_linux, os.path.join(work, "a"), env, 0o022, log)

    # The second from nothing, in a copy at another path, in other surroundings.
    copy = os.path.join(work, COPY)
    copy_source(source, names, copy)
    env = dict(os.environ, **SURROUNDINGS)
    env.pop("SOURCE_DATE_EPOCH", None)
    log = os.path.join(work, "b.log")
    time.sleep(max(0.0, started + 2.5 - time.time()))  # a later second, at least
    t0 = time.monotonic()
    build(copy, env, UMASK, args.jobs, log)
    second = {arch: os.path.join(copy, tree) for arch, tree, _ in TREES}
    zip_b, deb_b, msi_b = make_dist(copy, second, os.path.join(work, "b"), dict(env, SOURCE_DATE_EPOCH=epoch), UMASK,
                                    log)
    second_linux = {arch: os.path.join(copy, tree) for arch, tree, _, _ in LINUX_TREES}
    libraries_b = make_library_debs(copy, second_linux, os.path.join(work, "b"), dict(env, SOURCE_DATE_EPOCH=epoch),
                                    UMASK, log)
    zips, debs = (zip_a, zip_b), (deb_a, deb_b)
    print(f"built in {copy} (TZ={SURROUNDINGS['TZ']}, {time.monotonic() - t0:.0f} s), "
          f"compared with the trees in {source}")

    failures = []
    places = (source, copy)

    def compare(label, a, b):
        ha, hb = hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest()
        print(f"{label:48} {ha} {hb}{'' if ha == hb else '  DIFFERENT'}")
        if ha != hb:
            failures.append(label)
        # No trace of where either was built.
        for place in places:
            if place.encode() in a or place.encode() in b:
                failures.append(f"{label} holds the path {place}")

    print(f"{'file':48} {'source tree (sha256)':64} {'copy (sha256)':64}")
    files = [built_files(first), built_files(second)]
    for name in files[0]:
        compare(name, read(files[0][name]), read(files[1][name]))
    for kind, members in (("zip", [zip_members(z) for z in zips]), ("deb", [package_members(d) for d in debs])):
        if sorted(members[0]) != sorted(members[1]):
            failures.append(f"the {kind}s hold different files: {sorted(members[0])} / {sorted(members[1])}")
        for name in sorted(members[0]):
            label = name.split("/", 1)[1] if kind == "zip" else name
            compare(f"{kind}: {label}", members[0][name], members[1].get(name, b""))
    # libostrel1 and libostrel-dev of each architecture.
    if len(libraries_a) != 2 * len(first_linux) or sorted(libraries_a) != sorted(libraries_b):
        failures.append(f"the library's packages: {sorted(libraries_a)} / {sorted(libraries_b)}")
    for name in sorted(libraries_a):
        if name not in libraries_b:
            continue
        members = [package_members(libraries_a[name]), package_members(libraries_b[name])]
        if sorted(members[0]) != sorted(members[1]):
            failures.append(f"{name}s hold different files: {sorted(members[0])} / {sorted(members[1])}")
        for member in sorted(members[0]):
            compare(f"{name.split('_')[0]} {name.split('_')[-1][:-4]}: {member}", members[0][member],
                    members[1].get(member, b""))
        compare(name, read(libraries_a[name]), read(libraries_b[name]))
    compare("the zip", read(zips[0]), read(zips[1]))
    compare("the package", read(debs[0]), read(debs[1]))
    for arch in sorted(msi_a):
        compare(f"the {arch} installer package", read(msi_a[arch]), read(msi_b[arch]))
    members = zip_members(zips[0])
    for arch, _, _ in TREES:
        for program in PROGRAMS:
            if f"varnesse-socket-kit/{arch}/{program}" not in members:
                failures.append(f"the zip has no {arch}/{program}")

    if failures:
        print("NOT REPRODUCIBLE:\n  " + "\n  ".join(failures))
        return 1
    print(f"same bytes from both builds; zip {os.path.getsize(zips[0])} bytes, sha256 {sha256(zips[0])}; "
          f"package {os.path.getsize(debs[0])} bytes, sha256 {sha256(debs[0])}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
