#!/usr/bin/env python3
"""Checks the zip that tools/make_dist.py writes, from a small source tree and
two build trees of small real Windows programs: the layout, the stripped
programs of each architecture, the checksums, the guides' line ends and
encodings, the entries' fixed times and permissions, the same bytes from
another path at another time, and the errors for missing or wrong inputs.
Usage: make_dist_test.py PATH/TO/make_dist.py"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SCRIPT = None
FOLDER = "varnesse-socket-kit"
COMPILERS = {"x64": ("x86_64-w64-mingw32-gcc-posix", 0x8664), "x86": ("i686-w64-mingw32-gcc-posix", 0x014C)}
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
EPOCH = 1766080000  # 2025-12-18 17:46:40 UTC
ENGLISH = "Start Ludrow.exe. Press 启动TCP服务.\nSecond line\n"
CHINESE = "使用说明\n第二行：端口 554\n"

EXPECTED = sorted(
    ["SHA256SUMS", "sdk/include/ostrel.h", "user-guide.txt", "使用说明.txt"]
    + [f"{arch}/{p}" for arch in ("x64", "x86") for p in PROGRAMS]
    + [f"sdk/lib/{arch}/{n}" for arch in ("x64", "x86") for n in ("ostrel.def", "libostrel.dll.a", "ostrel.lib")]
    + ["sdk/examples/c/send.c", "sdk/examples/python/send.py", "sdk/examples/csharp/Send.cs"])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def marker(arch, program):
    return f"marker of {arch} {program}".encode()


def make_fixture(root):
    """A source tree and its two build trees; each program carries a marker of
    its own and a symbol table, linked with the link time in its header."""
    src = os.path.join(root, "src")
    write(os.path.join(src, "docs", "user-guide.txt"), ENGLISH)
    write(os.path.join(src, "docs", "使用说明.txt"), CHINESE)
    write(os.path.join(src, "ostrel", "ostrel.h"), "/* the header */\n")
    for name in ("c/send.c", "python/send.py", "csharp/Send.cs"):
        write(os.path.join(src, "sdk", "examples", name), f"example {name}\n")
    for arch, (compiler, _) in COMPILERS.items():
        tree = os.path.join(src, "build", "windows" if arch == "x64" else "windows-x86")
        for program in PROGRAMS:
            c = os.path.join(root, "program.c")
            write(c, 'const char *volatile mark = "%s";\nint main(void) { return mark[0]; }\n'
                  % marker(arch, program).decode())
            out = os.path.join(tree, "bin", program)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([compiler, "-O1", "-o", out, c, "-Wl,--insert-timestamp"], check=True)
        for name in ("ostrel.def", "libostrel.dll.a", "ostrel.lib"):
            write(os.path.join(tree, "sdk", "lib", name), f"{arch} {name}\n")
    return src


def run(src, *args, env=None, epoch=EPOCH, umask=0o022):
    env = dict(os.environ if env is None else env)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    out = os.path.join(src, "build", "dist", FOLDER + ".zip")
    old = os.umask(umask)
    try:
        result = subprocess.run([sys.executable, SCRIPT, "--source", src, *args], env=env,
                                capture_output=True, text=True)
    finally:
        os.umask(old)
    return result, out


def members(path):
    with zipfile.ZipFile(path) as z:
        return z.infolist(), {i.filename[len(FOLDER) + 1:]: z.read(i) for i in z.infolist()}


def pe_header(data):
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0"
    machine, _, stamp, _, symbols = struct.unpack_from("<HHIII", data, pe + 4)
    return machine, stamp, symbols


class MakeDistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make_dist_test.")
        cls.pristine = make_fixture(os.path.join(cls.tmp, "pristine"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.src = os.path.join(self.tmp, self.id().rsplit(".", 1)[1], "src")
        shutil.copytree(self.pristine, self.src)

    def make(self, *args, **kw):
        result, out = run(self.src, *args, **kw)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_layout_programs_and_checksums(self):
        infos, files = members(self.make())
        self.assertEqual([i.filename for i in infos], [f"{FOLDER}/{n}" for n in EXPECTED])
        for arch, (_, machine) in COMPILERS.items():
            tree = os.path.join(self.src, "build", "windows" if arch == "x64" else "windows-x86")
            for program in PROGRAMS:
                data = files[f"{arch}/{program}"]
                with open(os.path.join(tree, "bin", program), "rb") as f:
                    built = f.read()
                self.assertIn(marker(arch, program), data)
                self.assertNotEqual(pe_header(built)[1:], (0, 0), "the fixture has a time and symbols")
                self.assertEqual(pe_header(data), (machine, 0, 0), f"{arch}/{program}: machine, time, symbols")
                self.assertLess(len(data), len(built))
            for name in ("ostrel.def", "libostrel.dll.a", "ostrel.lib"):
                self.assertEqual(files[f"sdk/lib/{arch}/{name}"], f"{arch} {name}\n".encode())
        self.assertEqual(files["sdk/include/ostrel.h"], b"/* the header */\n")
        self.assertEqual(files["sdk/examples/csharp/Send.cs"], b"example csharp/Send.cs\n")

        lines = files["SHA256SUMS"].decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "")
        expected = [f"{hashlib.sha256(files[n]).hexdigest()}  {n}" for n in EXPECTED if n != "SHA256SUMS"]
        self.assertEqual(lines[:-1], expected)

    def test_sha256sum_checks_the_unpacked_folder(self):
        out = self.make()
        unpacked = os.path.join(self.tmp, "unpacked")
        with zipfile.ZipFile(out) as z:
            z.extractall(unpacked)
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=os.path.join(unpacked, FOLDER),
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(": OK"), len(EXPECTED) - 1)

    def test_entries_have_fixed_times_permissions_and_no_extra_fields(self):
        for epoch, when in ((EPOCH, (2025, 12, 18, 17, 46, 40)), (0, (1980, 1, 1, 0, 0, 0)),
                            (EPOCH + 1, (2025, 12, 18, 17, 46, 40))):  # zip times have 2 s steps
            infos, _ = members(self.make(epoch=epoch))
            for info in infos:
                name = info.filename
                self.assertEqual(info.date_time, when, name)
                self.assertEqual((info.create_system, info.external_attr >> 16), (3, 0o100644), name)
                self.assertEqual(info.extra, b"", name)
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, name)
                utf8_flag = 0x800 if name.endswith("使用说明.txt") else 0
                self.assertEqual(info.flag_bits, utf8_flag, name)
        with open(self.make(), "rb") as f:
            raw = f.read()
        self.assertIn("使用说明.txt".encode("utf-8"), raw)

    def test_same_bytes_from_another_path_at_another_time(self):
        with open(self.make(), "rb") as f:
            first = f.read()
        other = os.path.join(self.tmp, "somewhere", "else", "with a longer name", "src")
        shutil.copytree(self.pristine, other)
        for folder, _, names in os.walk(other):
            for name in names:
                os.utime(os.path.join(folder, name), (1e9, 1e9))
        time.sleep(1.1)
        env = dict(os.environ, TZ="Asia/Shanghai", LC_ALL="C.UTF-8")
        result, out = run(other, env=env, umask=0o077)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_guides_get_cr_lf_in_their_encodings(self):
        english, chinese = ENCODINGS
        _, files = members(self.make())
        self.assertEqual(files["user-guide.txt"], ENGLISH.replace("\n", "\r\n").encode(english))
        self.assertEqual(files["使用说明.txt"], CHINESE.replace("\n", "\r\n").encode(chinese))

        _, files = members(self.make("--guide-encoding", "gbk"))
        self.assertTrue(files["使用说明.txt"].startswith(b"\xca\xb9\xd3\xc3"))  # 使用 in GBK

        _, files = members(self.make("--guide-encoding", "utf-8-sig"))
        self.assertEqual(files["使用说明.txt"], b"\xef\xbb\xbf" + CHINESE.replace("\n", "\r\n").encode("utf-8"))

        # A guide that already has CR LF (or a mark) keeps one CR per line.
        write(os.path.join(self.src, "docs", "使用说明.txt"), "\ufeff" + CHINESE.replace("\n", "\r\n"))
        _, files = members(self.make("--guide-encoding", "gbk"))
        self.assertEqual(files["使用说明.txt"], CHINESE.replace("\n", "\r\n").encode("gbk"))

    def test_a_character_without_gbk_bytes_fails_with_its_line(self):
        write(os.path.join(self.src, "docs", "使用说明.txt"), "第一行\n第二行 \U0001F600\n")
        result, out = run(self.src, "--guide-encoding", "gbk")
        self.assertEqual(result.returncode, 1)
        self.assertIn("使用说明.txt: line 2", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_missing_files_are_all_named_and_no_zip_is_left(self):
        os.remove(os.path.join(self.src, "build", "windows-x86", "sdk", "lib", "ostrel.lib"))
        os.remove(os.path.join(self.src, "sdk", "examples", "python", "send.py"))
        os.remove(os.path.join(self.src, "build", "windows", "bin", "Ludrow.exe"))
        result, out = run(self.src)
        self.assertEqual(result.returncode, 1)
        for missing in ("build/windows-x86/sdk/lib/ostrel.lib", "sdk/examples/python/send.py",
                        "build/windows/bin/Ludrow.exe"):
            self.assertIn(os.path.join(self.src, missing), result.stderr)
        self.assertNotIn("Fennic.exe", result.stderr)
        self.assertEqual(os.listdir(os.path.dirname(out)) if os.path.isdir(os.path.dirname(out)) else [], [])

    def test_sdk_paths_can_be_given(self):
        libs = os.path.join(self.tmp, "elsewhere-lib")
        examples = os.path.join(self.tmp, "elsewhere-examples")
        for name in ("ostrel.def", "libostrel.dll.a", "ostrel.lib"):
            write(os.path.join(libs, name), f"given {name}\n")
        for name in ("c/send.c", "python/send.py", "csharp/Send.cs"):
            write(os.path.join(examples, name), f"given {name}\n")
        _, files = members(self.make("--x86-sdk-lib", libs, "--examples", examples))
        self.assertEqual(files["sdk/lib/x86/ostrel.lib"], b"given ostrel.lib\n")
        self.assertEqual(files["sdk/lib/x64/ostrel.lib"], b"x64 ostrel.lib\n")
        self.assertEqual(files["sdk/examples/c/send.c"], b"given c/send.c\n")

    def test_programs_of_the_wrong_architecture_are_refused(self):
        result, _ = run(self.src, "--x86-tree", os.path.join(self.src, "build", "windows"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not an x86 program", result.stderr)

    def test_the_time_is_the_commits_without_source_date_epoch(self):
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org",
                   GIT_COMMITTER_DATE="2026-03-04T05:06:08+08:00", GIT_AUTHOR_DATE="2020-01-01T00:00:00Z")
        result, _ = run(self.src, epoch=None)
        self.assertEqual(result.returncode, 1)
        self.assertIn("SOURCE_DATE_EPOCH", result.stderr)
        for command in (["init", "-q"], ["add", "docs"], ["commit", "-q", "-m", "guides"]):
            subprocess.run(["git", "-C", self.src, *command], env=env, check=True)
        infos, _ = members(self.make(epoch=None))
        self.assertEqual({i.date_time for i in infos}, {(2026, 3, 3, 21, 6, 8)})


def guide_encodings(script):
    """The encodings the script gives the English and the Chinese guide by default."""
    namespace = {}
    with open(script, encoding="utf-8") as f:
        exec(compile(f.read(), script, "exec"), namespace)
    return namespace["ENGLISH_GUIDE_ENCODING"], namespace["CHINESE_GUIDE_ENCODING"]


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    ENCODINGS = guide_encodings(SCRIPT)
    unittest.main()
