#!/usr/bin/env python3
"""Checks tools/make_deb.py on a small source tree and zip: the same bytes
from another path, umask and time zone, the entries' time from
SOURCE_DATE_EPOCH, the version from CMakeLists.txt and the errors for a
version without a changelog entry or a zip without a program.
Usage: make_deb_test.py PATH/TO/make_deb.py"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

SCRIPT = None
EPOCH = 1766080000  # 2025-12-18 17:46:40 UTC
PROGRAMS = [f"{arch}/{p}" for arch in ("x64", "x86") for p in ("ostrel.dll", "Fennic.exe", "Ludrow.exe")]


def make_fixture(root, version="1.0.0.1", programs=PROGRAMS):
    """A source tree with the real packaging and tools, a version of its own and a zip."""
    real = os.path.dirname(os.path.dirname(os.path.abspath(SCRIPT)))
    src = os.path.join(root, "src")
    shutil.copytree(os.path.join(real, "packaging"), os.path.join(src, "packaging"))
    shutil.copytree(os.path.join(real, "docs"), os.path.join(src, "docs"))
    os.makedirs(os.path.join(src, "tools"))
    for tool in ("make_dist.py", "make_icon.py", "make_deb.py"):
        shutil.copy(os.path.join(real, "tools", tool), os.path.join(src, "tools", tool))
    with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
        f.write(f"project(VarnesseSocketKit VERSION {version} LANGUAGES C CXX)\n")
    zip_path = os.path.join(root, "varnesse-socket-kit.zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for name in programs:
            z.writestr(f"varnesse-socket-kit/{name}", f"program {name}\n")
    return src, zip_path


def run(src, zip_path, epoch=EPOCH, umask=0o022, tz="UTC"):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ=tz)
    return subprocess.run([sys.executable, os.path.join(src, "tools", "make_deb.py"), "--source", src,
                           "--zip", zip_path], env=env, capture_output=True, text=True, umask=umask)


def data_members(deb):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.seek(0)
        with tarfile.open(fileobj=f) as tar:
            return {m.name: (m.mtime, m.isfile() and tar.extractfile(m).read()) for m in tar.getmembers()}


class MakeDeb(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_same_bytes_from_another_path_umask_and_time_zone(self):
        debs = []
        for place, umask, tz in (("a", 0o022, "UTC"), ("b/elsewhere", 0o002, "Asia/Shanghai")):
            src, zip_path = make_fixture(os.path.join(self.root, place))
            result = run(src, zip_path, umask=umask, tz=tz)
            self.assertEqual(result.returncode, 0, result.stderr)
            debs.append(os.path.join(os.path.dirname(zip_path), "varnesse-socket-kit_1.0.0.1_all.deb"))
        with open(debs[0], "rb") as a, open(debs[1], "rb") as b:
            self.assertEqual(a.read(), b.read())
        members = data_members(debs[0])
        self.assertEqual({mtime for mtime, _ in members.values()}, {EPOCH})
        self.assertEqual(members["./usr/lib/varnesse-socket-kit/x86/Ludrow.exe"][1], b"program x86/Ludrow.exe\n")

    def test_version_comes_from_cmakelists_and_needs_a_changelog_entry(self):
        src, zip_path = make_fixture(self.root, version="1.2.0.0")
        result = run(src, zip_path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("changelog's first entry is 1.0.0.1, the project's version 1.2.0.0", result.stderr)
        changelog = os.path.join(src, "packaging", "changelog")
        with open(changelog, encoding="utf-8") as f:
            old = f.read()
        with open(changelog, "w", encoding="utf-8") as f:
            f.write(old.replace("(1.0.0.1)", "(1.2.0.0)", 1))
        result = run(src, zip_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        deb = os.path.join(self.root, "varnesse-socket-kit_1.2.0.0_all.deb")
        fields = subprocess.run(["dpkg-deb", "--field", deb, "Version", "Installed-Size"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("Version: 1.2.0.0", fields)
        self.assertRegex(fields, r"Installed-Size: [1-9][0-9]*\n")

    def test_a_zip_without_a_program_is_refused(self):
        src, zip_path = make_fixture(self.root, programs=[p for p in PROGRAMS if p != "x86/ostrel.dll"])
        result = run(src, zip_path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("has no x86/ostrel.dll", result.stderr)
        self.assertEqual([n for n in os.listdir(self.root) if n.endswith(".deb")], [])


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
