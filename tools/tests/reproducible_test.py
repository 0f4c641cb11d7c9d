#!/usr/bin/env python3
"""Builds the zip's binaries twice, from two copies of the source tree at two
different paths, and checks that every file comes out the same, byte for byte:
ostrel.dll, Fennic.exe and Ludrow.exe of both architectures as built and as
the zip gets them (stripped), the import libraries, and the zip itself.

The second build runs later, in another time zone, locale and umask.

    reproducible_test.py --source DIR --work DIR [--jobs N]
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

TREES = (  # architecture, build tree in the copy, toolchain file
    ("x64", "build/windows", "cmake/mingw-w64-x86_64.cmake"),
    ("x86", "build/windows-x86", "cmake/mingw-w64-i686.cmake"),
)
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
SDK_TARGET = "ostrel_sdk"
SDK_LIBRARIES = ("ostrel.def", "libostrel.dll.a", "ostrel.lib")

# The two builds: where each copy lives under the work folder, and the
# surroundings that must not show in the bytes.
BUILDS = (
    ("a/src-copy-1", {"TZ": "UTC", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}, 0o022),
    ("b/another-name/src", {"TZ": "Asia/Shanghai", "LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8"}, 0o002),
)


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
    old = os.umask(umask)
    try:
        with open(log, "ab") as out:
            out.write(("$ " + " ".join(command) + "\n").encode())
            out.flush()
            result = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT)
    finally:
        os.umask(old)
    if result.returncode != 0:
        with open(log, "rb") as f:
            tail = f.read()[-6000:].decode(errors="replace")
        raise SystemExit(f"FAILED: {' '.join(command)}\n--- {log} (end) ---\n{tail}")


def build(copy, env, umask, jobs, log):
    for arch, tree, toolchain in TREES:
        tree = os.path.join(copy, tree)
        run(["cmake", "-S", copy, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(copy, toolchain)], env, umask, log)
        run(["cmake", "--build", tree, "-j", str(jobs), "--target", "ostrel", "Fennic", "Ludrow", SDK_TARGET],
            env, umask, log)


def built_files(copy):
    """The build's outputs that the zip takes, by name relative to the copy."""
    names = []
    for _, tree, _ in TREES:
        names += [f"{tree}/bin/{p}" for p in PROGRAMS]
        names += [f"{tree}/sdk/lib/{n}" for n in SDK_LIBRARIES]
    return names


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--jobs", type=int, default=4)
    args = p.parse_args(argv)
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    names = source_files(source)

    # One time for both zips: the commit's, as ./kit dist takes it.
    try:
        epoch = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        epoch = "1700000000"

    copies, zips, started = [], [], []
    for rel, surroundings, umask in BUILDS:
        copy = os.path.join(work, rel)
        copy_source(source, names, copy)
        env = dict(os.environ, **surroundings)
        env.pop("SOURCE_DATE_EPOCH", None)
        log = os.path.join(work, rel.split("/")[0] + ".log")
        if started:
            time.sleep(max(0.0, started[-1] + 2.5 - time.time()))  # a later second, at least
        started.append(time.time())
        t0 = time.monotonic()
        build(copy, env, umask, args.jobs, log)
        out = os.path.join(work, rel.split("/")[0], "varnesse-socket-kit.zip")
        run([sys.executable, os.path.join(copy, "tools", "make_dist.py"), "--source", copy, "--out", out],
            dict(env, SOURCE_DATE_EPOCH=epoch), umask, log)
        print(f"built in {copy} ({time.strftime('%H:%M:%S', time.gmtime(started[-1]))} UTC, "
              f"TZ={surroundings['TZ']}, {time.monotonic() - t0:.0f} s)")
        copies.append(copy)
        zips.append(out)

    failures = []

    def compare(label, a, b):
        ha, hb = hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest()
        print(f"{label:40} {ha} {hb}{'' if ha == hb else '  DIFFERENT'}")
        if ha != hb:
            failures.append(label)
        # No trace of where either copy was built.
        for copy in copies:
            if copy.encode() in a or copy.encode() in b:
                failures.append(f"{label} holds the path {copy}")

    print(f"{'file':40} {'first build (sha256)':64} {'second build (sha256)':64}")
    for name in built_files(copies[0]):
        a, b = (read(os.path.join(c, name)) for c in copies)
        compare(name, a, b)
    members = [zip_members(z) for z in zips]
    if sorted(members[0]) != sorted(members[1]):
        failures.append(f"the zips hold different files: {sorted(members[0])} / {sorted(members[1])}")
    for name in sorted(members[0]):
        compare("zip: " + name.split("/", 1)[1], members[0][name], members[1].get(name, b""))
    compare("the zip", read(zips[0]), read(zips[1]))
    ha = sha256(zips[0])
    for arch, _, _ in TREES:
        for program in PROGRAMS:
            if f"varnesse-socket-kit/{arch}/{program}" not in members[0]:
                failures.append(f"the zip has no {arch}/{program}")

    if failures:
        print("NOT REPRODUCIBLE:\n  " + "\n  ".join(failures))
        return 1
    print(f"same bytes from both builds; zip {os.path.getsize(zips[0])} bytes, sha256 {ha}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
