#!/usr/bin/env python3
"""Checks the package's launcher (packaging/launch) and the loader choice it
shares with the kit's runner (packaging/wine-prefix.sh).

With stand-ins for Wine's loaders (KIT_WINE_LIB) and for locale, fc-list and
xmessage on PATH: which loader starts which program, from where, in which
prefix and locale; that it makes the prefix on the first start only, once
for two first starts at once, anew when Wine's parts change (keeping
c:\\ludrow.log), and not while a program of the old prefix still runs; what
the user is told, on stderr and in a window, when Wine cannot start.

With the real Wine, where it runs: the font replacement 宋体 as user.reg
holds it after a first start under each accepted locale's character set.
The whole road with the real programs is debian_package's.

    launcher_test.py PATH/TO/packaging/launch
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

LAUNCH = None
OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# A loader stand-in: answers --version, plays wineboot and regedit, and
# writes down every program it is asked to start, with what surrounds it.
LOADER = r"""#!/bin/sh
me=${0##*/}
case $1 in
--version) echo "wine-$FAKE_WINE_VERSION"; exit 0 ;;
wineboot)
    printf '%s\n' "wineboot|$me|$WINEPREFIX|$*" >> "$FAKE_LOG"
    mkdir -p "$WINEPREFIX/drive_c"
    sleep "${FAKE_BOOT_SECONDS:-0}"
    if [ -n "${FAKE_BOOT_FAILS-}" ]; then
        echo "wine: could not load kernel32.dll, status c0000135"; exit 1
    fi
    exit 0 ;;
regedit)
    printf '%s\n' "regedit|$me|$WINEPREFIX|$*" >> "$FAKE_LOG"
    cp "$(printf '%s' "$3" | sed 's/^Z://' | tr '\\' /)" "$FAKE_LOG.reg"; exit 0 ;;
esac
printf '%s\n' "wine|$me|$PWD|${LC_ALL-unset}|${LANG-unset}|$WINEPREFIX|$WINEDLLOVERRIDES|${WINELOADER-unset}|$*" >> "$FAKE_LOG"
if [ -n "${FAKE_PROGRAM_FAILS-}" ]; then
    echo 'wine: failed to open "Ludrow.exe": c0000135'; exit 53
fi
"""
# A loader that is installed but cannot start.
BROKEN = """#!/bin/sh
echo "${0##*/}: error while loading shared libraries: libwine.so.1: cannot open shared object file"
exit 127
"""
WINESERVER = """#!/bin/sh
case $1 in -k0) [ -n "${FAKE_SERVER_RUNNING-}" ] ;; *) exit 0 ;; esac
"""
LOCALE = """#!/bin/sh
printf '%s\\n' "$FAKE_LOCALES"
"""
FC_LIST = """#!/bin/sh
echo "/usr/share/fonts/truetype/arphic/uming.ttc: AR PL UMing CN:style=Light"
"""
XMESSAGE = """#!/bin/sh
{ echo "xmessage|$*"; cat; } >> "$FAKE_LOG.xmessage"
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def refused_program(path):
    """A copy of /bin/true with an ELF machine no kernel knows: its start fails
    with Exec format error, as the 32-bit loader's does where the kernel runs
    no 32-bit programs."""
    with open("/bin/true", "rb") as f:
        data = bytearray(f.read())
    data[18:20] = b"\xff\xff"
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)


def make_loaders(folder, wine64, wine32):
    """wine64: "runs", "missing" or "broken"; wine32 also "refused"."""
    os.makedirs(folder, exist_ok=True)
    for name, state in (("wine64", wine64), ("wine", wine32)):
        path = os.path.join(folder, name)
        if os.path.lexists(path):
            os.remove(path)
        if state in ("runs", "broken"):
            write_script(path, LOADER if state == "runs" else BROKEN)
        elif state == "refused":
            refused_program(path)
    write_script(os.path.join(folder, "wineserver"), WINESERVER)


def portable_executable(path, machine):
    """The first bytes of a PE file: the DOS header's pointer and the PE header's machine."""
    data = bytearray(0x90)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = (0x80).to_bytes(4, "little")
    data[0x80:0x84] = b"PE\0\0"
    data[0x84:0x86] = machine.to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(data)


class Sandbox(unittest.TestCase):
    """The launcher installed as the package installs it, in a scratch root."""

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
        for name, text in (("locale", LOCALE), ("fc-list", FC_LIST), ("xmessage", XMESSAGE)):
            write_script(os.path.join(fakes, name), text)
        self.wine_lib = os.path.join(self.root, "wine")
        make_loaders(self.wine_lib, "runs", "runs")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.log = os.path.join(self.root, "log")
        self.env = {"HOME": self.home, "PATH": f"{fakes}:/usr/bin:/bin", "FAKE_LOG": self.log,
                    "KIT_WINE_LIB": self.wine_lib, "DISPLAY": ":77", "FAKE_WINE_VERSION": "8.0",
                    "FAKE_LOCALES": "C\nC.utf8\nzh_CN.utf8", "LANG": "C.UTF-8", "TMPDIR": self.root}

    def tearDown(self):
        shutil.rmtree(self.root)

    def read_log(self, suffix=""):
        try:
            with open(self.log + suffix, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self, name="varnesse-ludrow", **env):
        before = len(self.read_log())
        result = subprocess.run([os.path.join(self.root, "bin", name)], env=dict(self.env, **env),
                                capture_output=True, text=True, timeout=60)
        calls = [line.split("|") for line in self.read_log()[before:]]
        return result, calls

    @staticmethod
    def programs(calls):
        """The loader calls that start a program (not the prefix's set-up)."""
        return [c for c in calls if c[0] == "wine"]

    @staticmethod
    def made_prefix(calls):
        return any(c[0] == "wineboot" for c in calls)

    def prefix(self, data=None):
        return os.path.join(data or os.path.join(self.home, ".local", "share"), "varnesse-socket-kit", "prefix")

    def state(self):
        return os.path.dirname(self.prefix())


class Launcher(Sandbox):
    def test_starts_the_program_it_is_named_for_from_its_folder_in_the_users_prefix(self):
        for name, program in (("varnesse-ludrow", "Ludrow.exe"), ("varnesse-fennic", "Fennic.exe")):
            with self.subTest(name):
                result, calls = self.start(name)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                folder = os.path.join(self.kit, "x64")
                self.assertEqual(self.programs(calls), [[
                    "wine", "wine64", folder, "zh_CN.utf8", "zh_CN.utf8", self.prefix(), OVERRIDES,
                    os.path.join(self.wine_lib, "wine64"), os.path.join(folder, program)]])
        result, calls = self.start("varnesse-other")
        self.assertEqual((result.returncode, calls), (2, []))

    def test_takes_the_64_bit_programs_where_that_loader_is_installed_else_the_32_bit_ones(self):
        # (wine64, wine): the loader and the folder it starts Ludrow from, and
        # the loader that made the prefix.
        cases = [
            (("runs", "runs"), ("wine64", "x64")),
            (("runs", "refused"), ("wine64", "x64")),
            (("runs", "missing"), ("wine64", "x64")),
            (("missing", "runs"), ("wine", "x86")),
        ]
        for loaders, (loader, arch) in cases:
            with self.subTest(loaders=loaders):
                make_loaders(self.wine_lib, *loaders)
                shutil.rmtree(self.state(), ignore_errors=True)
                result, calls = self.start()
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual([c[1] for c in calls if c[0] == "wineboot"], [loader])
                self.assertEqual([c[1:3] for c in self.programs(calls)], [[loader, os.path.join(self.kit, arch)]])
                self.assertEqual(self.programs(calls)[0][-1], os.path.join(self.kit, arch, "Ludrow.exe"))

    def test_takes_a_simplified_chinese_locale_or_leaves_the_locale_alone(self):
        cases = [
            ("C\nzh_CN.gbk\nzh_CN.utf8\nzh_TW.utf8", "zh_CN.utf8"),
            ("zh_CN.UTF-8", "zh_CN.UTF-8"),
            ("en_US.utf8\nzh_CN.gbk\nzh_TW.utf8", "zh_CN.gbk"),
            ("zh_SG.utf8", "zh_SG.utf8"),
            ("zh_CN.gb18030\nzh_SG.gbk", "zh_SG.gbk"),
            ("zh_CN\nzh_CN.gb18030\nen_US.utf8", "zh_CN.gb18030"),  # after the UTF-8 and GBK ones
            ("zh_CN\nen_US.utf8", "zh_CN"),  # GB2312: code page 936 too
            ("zh_TW.utf8\nzh_HK.utf8\nzh_CN.gb2312x\nen_US.utf8", None),  # code page 950, not 936
            ("", None),
        ]
        for locales, chosen in cases:
            with self.subTest(locales=locales):
                result, calls = self.start(FAKE_LOCALES=locales)
                self.assertEqual(result.returncode, 0, result.stderr)
                wine = self.programs(calls)[0]
                self.assertEqual(wine[3:5], [chosen, chosen] if chosen else ["unset", "C.UTF-8"])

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

        # A machine that stops running 32-bit programs has other parts too.
        make_loaders(self.wine_lib, "runs", "refused")
        self.assertTrue(start(FAKE_WINE_VERSION="9.0"))

    def test_two_first_starts_at_once_make_one_prefix_and_start_both_programs(self):
        env = dict(self.env, FAKE_BOOT_SECONDS="1")
        starts = [subprocess.Popen([os.path.join(self.root, "bin", name)], env=env, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                  for name in ("varnesse-ludrow", "varnesse-fennic")]
        ends = [(p.wait(timeout=60), p.stderr.read()) for p in starts]
        for p in starts:
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(ends, [(0, ""), (0, "")])
        calls = [line.split("|") for line in self.read_log()]
        self.assertEqual(len([c for c in calls if c[0] == "wineboot"]), 1, calls)
        self.assertEqual(sorted(os.path.basename(c[-1]) for c in self.programs(calls)), ["Fennic.exe", "Ludrow.exe"])
        self.assertTrue(os.path.isfile(os.path.join(self.state(), "prefix.ready")))

    def test_font_replacement_goes_to_regedit_as_a_utf16_file(self):
        result, calls = self.start(FAKE_LOCALES="zh_CN.gbk")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([c[0] for c in calls], ["wineboot", "regedit", "wine"])
        with open(self.log + ".reg", "rb") as f:
            data = f.read()
        self.assertEqual(data[:2], b"\xff\xfe")
        text = data[2:].decode("utf-16-le")
        self.assertEqual(text, "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
                               '"宋体"="AR PL UMing CN"\r\n')
        self.assertFalse([n for n in os.listdir(self.state()) if n.endswith(".reg")], "the file is removed")

    def test_prefix_lives_under_xdg_data_home_when_it_is_absolute(self):
        data = os.path.join(self.root, "data")
        for value, prefix in ((data, self.prefix(data)), ("relative/data", self.prefix())):
            with self.subTest(value):
                _, calls = self.start(XDG_DATA_HOME=value)
                self.assertEqual([c[5] for c in self.programs(calls)], [prefix])
                self.assertTrue(os.path.isdir(os.path.join(prefix, "drive_c")))


class WhenWineCannotStart(Sandbox):
    """The user is told what failed and what to do, on stderr and in a
    window, and the launcher ends with status 1."""

    def told(self, result):
        said = result.stderr.strip()
        shown = self.read_log(".xmessage")
        return said, shown

    def test_each_failure_is_said_on_stderr_and_in_a_window(self):
        # (wine64, wine), environment, what the message must say, whether
        # a prefix is left afterwards.
        cases = [
            ("no display", ("runs", "runs"), {"DISPLAY": ""},
             [r"needs a graphical desktop \(DISPLAY is not set\)"]),
            ("neither loader runs", ("missing", "refused"), {},
             [r"Wine can run neither of its two builds here",
              r"wine64, which is not installed: install the wine64 package",
              r"this machine runs no 32-bit programs \(.*/wine: Exec format error\)"]),
            ("no Wine at all", ("missing", "missing"), {},
             [r"install the wine64 package", r"install the wine32:i386 package"]),
            ("the 64-bit loader is broken", ("broken", "runs"), {},
             [r"64-bit loader .*/wine64 fails: wine64: error while loading shared libraries: libwine\.so\.1",
              r"status 127", r"Reinstall it \(apt-get install --reinstall wine64\)"]),
            ("the 32-bit loader is broken", ("missing", "broken"), {},
             [r"32-bit loader .*/wine fails: wine: error while loading", r"wine32:i386"]),
            ("wineboot fails", ("runs", "runs"), {"FAKE_BOOT_FAILS": "1"},
             [r"Wine could not make its prefix .*/prefix \(status 1\): "
              r"wine: could not load kernel32\.dll, status c0000135",
              r"Nothing of it was kept, and the next start tries again"]),
            ("the program does not start", ("runs", "runs"), {"FAKE_PROGRAM_FAILS": "1"},
             [r"Wine ended it with status 53: wine: failed to open \"Ludrow\.exe\": c0000135",
              r"Check that Wine works"]),
        ]
        for what, loaders, env, wanted in cases:
            with self.subTest(what):
                make_loaders(self.wine_lib, *loaders)
                shutil.rmtree(self.state(), ignore_errors=True)
                for stale in (self.log, self.log + ".xmessage"):
                    if os.path.exists(stale):
                        os.remove(stale)
                result, calls = self.start(**env)
                said, shown = self.told(result)
                self.assertEqual(result.returncode, 1, said)
                self.assertTrue(said.startswith("varnesse-ludrow: Ludrow could not start: "), said)
                for pattern in wanted:
                    self.assertRegex(said, pattern)
                if env.get("DISPLAY") == "":
                    self.assertEqual((shown, calls), ([], []))
                else:
                    self.assertEqual(shown[0], "xmessage|-title varnesse-ludrow -center -buttons OK -default OK -file -")
                    self.assertEqual(" ".join(" ".join(shown[1:]).split()), " ".join(said.split()),
                                     "the window says what stderr says")
                self.assertFalse(os.path.exists(os.path.join(self.state(), "prefix.ready")) and
                                 not self.programs(calls), "no prefix is marked ready that no program ran in")
                if what == "wineboot fails":
                    self.assertFalse(os.path.exists(self.prefix()), "the half-made prefix is removed")
                    again, calls = self.start()
                    self.assertEqual(again.returncode, 0, again.stderr)
                    self.assertTrue(self.made_prefix(calls))


class LoaderChoice(unittest.TestCase):
    """choose_loader and program_arch of wine-prefix.sh, as the runner and the launcher call them."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.wine_lib = os.path.join(self.root, "wine")
        self.programs = {}
        for arch, machine in (("x64", 0x8664), ("x86", 0x14C)):
            self.programs[arch] = os.path.join(self.root, f"{arch}.exe")
            portable_executable(self.programs[arch], machine)

    def tearDown(self):
        shutil.rmtree(self.root)

    def choose(self, program, shell="sh", locale=None):
        script = ('. "$1"; arch=$(program_arch "$2"); '
                  'if choose_loader "$arch"; then echo "$arch|$loader|$WINELOADER"; '
                  'else echo "$arch|none|$loader_problem"; fi')
        env = {"PATH": "/usr/bin:/bin", "KIT_WINE_LIB": self.wine_lib, "FAKE_WINE_VERSION": "8.0"}
        if locale:
            env.update(LANG=locale, LC_ALL=locale, LANGUAGE="zh_CN:zh")
        result = subprocess.run([shell, "-c", script, shell, os.path.join(os.path.dirname(LAUNCH), "wine-prefix.sh"),
                                 program], capture_output=True, text=True, timeout=30, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip().split("|")

    def test_each_kind_of_program_goes_to_a_loader_that_runs_it(self):
        lib = self.wine_lib
        # (wine64, 32-bit wine, program): the loader and WINELOADER, or why none.
        cases = [
            ("runs", "runs", "x64", f"{lib}/wine64", f"{lib}/wine64"),
            ("runs", "runs", "x86", f"{lib}/wine", f"{lib}/wine"),
            ("runs", "refused", "x64", f"{lib}/wine64", f"{lib}/wine64"),
            ("runs", "refused", "x86", None, "this machine runs no 32-bit programs"),
            ("missing", "runs", "x64", None, "wine64, which is not installed"),
            ("missing", "runs", "x86", f"{lib}/wine", f"{lib}/wine"),
            ("missing", "refused", "x64", None, "wine64, which is not installed"),
            ("missing", "refused", "x86", None, "this machine runs no 32-bit programs"),
            ("runs", "missing", "x86", None, "install the wine32:i386 package"),
            ("runs", "broken", "x86", None, "32-bit loader " + lib + "/wine fails"),
            ("runs", "broken", "x64", f"{lib}/wine64", f"{lib}/wine64"),
        ]
        for wine64, wine32, arch, loader, detail in cases:
            with self.subTest(wine64=wine64, wine32=wine32, program=arch):
                make_loaders(self.wine_lib, wine64, wine32)
                chosen = self.choose(self.programs[arch])
                self.assertEqual(chosen[0], arch)
                if loader:
                    self.assertEqual(chosen[1:], [loader, detail])
                else:
                    self.assertEqual(chosen[1], "none")
                    self.assertIn(detail, chosen[2])

    def test_the_kernels_refusal_is_known_in_both_shells_under_a_chinese_locale(self):
        # The runner is bash and the launcher sh; the runner sets zh_CN.UTF-8,
        # under which bash says "Exec format error" in Chinese.
        make_loaders(self.wine_lib, "runs", "refused")
        for shell in ("sh", "bash"):
            with self.subTest(shell):
                chosen = self.choose(self.programs["x86"], shell, "zh_CN.UTF-8")
                self.assertEqual(chosen[1], "none")
                self.assertIn("this machine runs no 32-bit programs", chosen[2])

    def test_a_file_that_is_no_windows_program_is_of_no_kind(self):
        make_loaders(self.wine_lib, "runs", "runs")
        self.assertEqual(self.choose("/bin/true")[0], "unknown")
        self.assertEqual(self.choose(os.path.join(self.root, "missing.exe"))[0], "unknown")


def real_wine_runs():
    try:
        return subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True).returncode == 0
    except OSError:
        return False


# Rarely, on a busy machine, the very first Wine process of a brand-new
# prefix (the launcher's wineboot) ends at once with STATUS_DLL_NOT_FOUND for
# kernel32.dll, before anything is made: Wine's own start-up, not the
# launcher's doing (the launcher says so and keeps nothing). Only that is
# tried again.
WINE_START_TRIES = 3


def wine_could_not_start_in_new_prefix(said):
    return "Wine could not make its prefix" in said and "could not load kernel32.dll" in said


@unittest.skipUnless(real_wine_runs(), "Wine's 64-bit loader /usr/lib/wine/wine64 does not run here")
@unittest.skipUnless(os.path.exists("/usr/share/fonts/truetype/arphic/uming.ttc"), "fonts-arphic-uming is not installed")
class FontNameUnderEveryLocale(unittest.TestCase):
    """A first start with the real Wine, under each character set the launcher
    accepts, stores the replacement for 宋体 under its own name."""

    def first_start(self, locale, charset):
        root = tempfile.mkdtemp()
        try:
            kit = os.path.join(root, "kit")
            os.makedirs(os.path.join(kit, "x64"))
            shutil.copy(LAUNCH, os.path.join(kit, "launch"))
            shutil.copy(os.path.join(os.path.dirname(LAUNCH), "wine-prefix.sh"), kit)
            os.symlink(os.path.join(kit, "launch"), os.path.join(root, "varnesse-ludrow"))
            fakes = os.path.join(root, "fakes")
            os.makedirs(fakes)
            write_script(os.path.join(fakes, "locale"), LOCALE)
            write_script(os.path.join(fakes, "xmessage"), XMESSAGE)
            # The locale itself, compiled where glibc (and so Wine) finds it.
            locales = os.path.join(root, "locales")
            os.makedirs(locales)
            subprocess.run(["localedef", "-i", "zh_CN", "-f", charset, os.path.join(locales, locale)],
                           check=True, capture_output=True)
            home = os.path.join(root, "home")
            os.makedirs(home)
            env = {"HOME": home, "PATH": f"{fakes}:/usr/bin:/bin", "FAKE_LOCALES": locale, "LOCPATH": locales,
                   "FAKE_LOG": os.path.join(root, "log"), "DISPLAY": ":77", "LANG": "C.UTF-8", "TMPDIR": root}
            # Ludrow.exe is not there: the first start makes the prefix, then
            # Wine cannot find the program, which the launcher reports.
            for attempt in range(1, WINE_START_TRIES + 1):
                result = subprocess.run([os.path.join(root, "varnesse-ludrow")], env=env, capture_output=True,
                                        text=True, timeout=300)
                if not wine_could_not_start_in_new_prefix(result.stderr) or attempt == WINE_START_TRIES:
                    break
                # The launcher kept nothing of it, and its next start makes the prefix anew.
                print(f"launcher_test [{locale}]: Wine's first process in the new prefix could not load "
                      f"kernel32.dll; the first start tried again, try {attempt + 1} of {WINE_START_TRIES}",
                      file=sys.stderr, flush=True)
            prefix = os.path.join(home, ".local/share/varnesse-socket-kit/prefix")
            # A prefix that Wine could not make is gone; what the launcher
            # said then is the test's failure.
            registry = ""
            if os.path.exists(os.path.join(prefix, "user.reg")):
                with open(os.path.join(prefix, "user.reg"), encoding="ascii", errors="replace") as f:
                    registry = f.read()
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env={"WINEPREFIX": prefix}, capture_output=True)
            return result, registry
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_the_song_face_replacement_is_stored_under_its_name(self):
        cases = [("zh_CN.utf8", "UTF-8"), ("zh_CN.gbk", "GBK"), ("zh_CN.gb18030", "GB18030"), ("zh_CN", "GB2312")]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda case: self.first_start(*case), cases))
        for (locale, _), (result, registry) in zip(cases, runs):
            with self.subTest(locale):
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("Wine ended it with status", result.stderr)
                section = re.search(r"^\[Software\\\\Wine\\\\Fonts\\\\Replacements\][^\n]*\n(.*?)\n\n", registry,
                                    re.M | re.S)
                self.assertIsNotNone(section, "no Replacements key in user.reg")
                self.assertIn('"\\x5b8b\\x4f53"="AR PL UMing CN"', section.group(1).splitlines())


if __name__ == "__main__":
    LAUNCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
