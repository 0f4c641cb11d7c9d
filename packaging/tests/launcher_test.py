#!/usr/bin/env python3
"""Checks the package's launcher (packaging/launch) with stand-ins for Wine
and locale on PATH: which program it starts, from where, in which prefix and
locale; that it makes the prefix on the first start only, anew when Wine's
parts change (keeping c:\\ludrow.log), and not while a program of the old
prefix still runs. The real Wine run is debian_package's.

    launcher_test.py PATH/TO/packaging/launch
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LAUNCH = None
ARCH = "x64" if os.access("/usr/lib/wine/wine64", os.X_OK) else "x86"

# Each stand-in writes what it was asked, with the surroundings that matter.
WINE = """#!/bin/sh
[ "$1" = --version ] && { echo "wine-$FAKE_WINE_VERSION"; exit 0; }
echo "wine|$PWD|${LC_ALL-unset}|${LANG-unset}|$WINEPREFIX|$WINEDLLOVERRIDES|$*" >> "$FAKE_LOG"
"""
WINEBOOT = """#!/bin/sh
echo "wineboot|$WINEPREFIX|$*" >> "$FAKE_LOG"
mkdir -p "$WINEPREFIX/drive_c"
"""
WINESERVER = """#!/bin/sh
case $1 in -k0) [ -n "$FAKE_SERVER_RUNNING" ] ;; *) exit 0 ;; esac
"""
LOCALE = """#!/bin/sh
printf '%s\\n' "$FAKE_LOCALES"
"""


class Launcher(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        kit = os.path.join(self.root, "lib", "varnesse-socket-kit")
        self.kit = kit
        for arch in ("x64", "x86"):
            os.makedirs(os.path.join(kit, arch))
        shutil.copy(LAUNCH, os.path.join(kit, "launch"))
        shutil.copy(os.path.join(os.path.dirname(LAUNCH), "wine-prefix.sh"), kit)
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        for name in ("varnesse-ludrow", "varnesse-fennic", "varnesse-other"):
            os.symlink("../lib/varnesse-socket-kit/launch", os.path.join(bin_dir, name))
        fakes = os.path.join(self.root, "fakes")
        os.makedirs(fakes)
        for name, text in (("wine", WINE), ("wineboot", WINEBOOT), ("wineserver", WINESERVER), ("locale", LOCALE)):
            with open(os.path.join(fakes, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(fakes, name), 0o755)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.log = os.path.join(self.root, "log")
        self.env = {"HOME": self.home, "PATH": f"{fakes}:/usr/bin:/bin", "FAKE_LOG": self.log,
                    "FAKE_WINE_VERSION": "8.0", "FAKE_LOCALES": "C\nC.utf8\nzh_CN.utf8", "LANG": "C.UTF-8"}

    def tearDown(self):
        shutil.rmtree(self.root)

    def start(self, name="varnesse-ludrow", **env):
        open(self.log, "a").close()
        with open(self.log) as f:
            before = len(f.readlines())
        result = subprocess.run([os.path.join(self.root, "bin", name)], env=dict(self.env, **env),
                                capture_output=True, text=True)
        with open(self.log) as f:
            calls = [line.rstrip("\n").split("|") for line in f.readlines()[before:]]
        return result, calls

    @staticmethod
    def programs(calls):
        """The wine calls that start a program (not the prefix's set-up)."""
        return [c for c in calls if c[0] == "wine" and not c[6].startswith("reg ")]

    @staticmethod
    def made_prefix(calls):
        return any(c[0] == "wineboot" for c in calls)

    def prefix(self, data=None):
        return os.path.join(data or os.path.join(self.home, ".local", "share"), "varnesse-socket-kit", "prefix")

    def test_starts_the_program_it_is_named_for_from_its_folder_in_the_users_prefix(self):
        for name, program in (("varnesse-ludrow", "Ludrow.exe"), ("varnesse-fennic", "Fennic.exe")):
            with self.subTest(name):
                result, calls = self.start(name)
                self.assertEqual(result.returncode, 0, result.stderr)
                wine = self.programs(calls)
                folder = os.path.join(self.kit, ARCH)
                self.assertEqual(wine, [["wine", folder, "zh_CN.utf8", "zh_CN.utf8", self.prefix(),
                                         "mscoree,mshtml=;winemenubuilder.exe=d", os.path.join(folder, program)]])
        result, calls = self.start("varnesse-other")
        self.assertEqual((result.returncode, calls), (2, []))

    def test_takes_a_simplified_chinese_locale_or_leaves_the_locale_alone(self):
        cases = [
            ("C\nzh_CN.gbk\nzh_CN.utf8\nzh_TW.utf8", "zh_CN.utf8"),
            ("zh_CN.UTF-8", "zh_CN.UTF-8"),
            ("en_US.utf8\nzh_CN.gbk\nzh_TW.utf8", "zh_CN.gbk"),
            ("zh_SG.utf8", "zh_SG.utf8"),
            ("zh_TW.utf8\nzh_HK.utf8\nzh_CN.gb2312x\nen_US.utf8", None),  # code page 950, not 936
            ("", None),
        ]
        for locales, chosen in cases:
            with self.subTest(locales=locales):
                result, calls = self.start(FAKE_LOCALES=locales)
                self.assertEqual(result.returncode, 0, result.stderr)
                wine = self.programs(calls)[0]
                self.assertEqual(wine[2:4], [chosen, chosen] if chosen else ["unset", "C.UTF-8"])

    def test_prefix_is_made_once_and_anew_when_wines_parts_change_keeping_the_log(self):
        def start(**env):
            _, calls = self.start(**env)
            self.assertEqual(len(self.programs(calls)), 1)
            return self.made_prefix(calls)

        self.assertTrue(start())
        self.assertFalse(start())
        log = os.path.join(self.prefix(), "drive_c", "ludrow.log")
        with open(log, "wb") as f:
            f.write(b"  1 09:05:07 \xbf\xcd\xbb\xa7\xb6\xcb\xb9\xd8\xb1\xd5\r\n")
        old_file = os.path.join(self.prefix(), "drive_c", "left-by-the-old-wine")
        open(old_file, "w").close()

        # A program of the old prefix still runs: that prefix stays for now.
        self.assertFalse(start(FAKE_WINE_VERSION="9.0", FAKE_SERVER_RUNNING="1"))
        self.assertTrue(os.path.exists(old_file))

        self.assertTrue(start(FAKE_WINE_VERSION="9.0"))
        self.assertFalse(os.path.exists(old_file))
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"  1 09:05:07 \xbf\xcd\xbb\xa7\xb6\xcb\xb9\xd8\xb1\xd5\r\n")
        self.assertFalse(start(FAKE_WINE_VERSION="9.0"))

    def test_prefix_lives_under_xdg_data_home_when_it_is_absolute(self):
        data = os.path.join(self.root, "data")
        for value, prefix in ((data, self.prefix(data)), ("relative/data", self.prefix())):
            with self.subTest(value):
                _, calls = self.start(XDG_DATA_HOME=value)
                self.assertEqual([c[4] for c in self.programs(calls)], [prefix])
                self.assertTrue(os.path.isdir(os.path.join(prefix, "drive_c")))


if __name__ == "__main__":
    LAUNCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
