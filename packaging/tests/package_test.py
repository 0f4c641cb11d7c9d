#!/usr/bin/env python3
"""Checks the Debian package as Debian and a lab's users meet it.

    package_test.py --source DIR --x64-tree DIR --x86-tree DIR --work DIR

Builds the zip and the package from the Windows trees' programs, then:
lintian finds no error and no warning; the package holds exactly the files
it should, owned by root, with their permissions, and the programs the zip
holds; both menu entries pass desktop-file-validate. dpkg installs it into a
scratch root; an ordinary user (not root) with a fresh home starts Ludrow,
Fennic and a second Fennic with the menu entries' commands under an Xvfb of
their own; a driver program in the user's prefix sends a text from each
Fennic to Ludrow on a port above 1024 and finds them in Ludrow's log, then
closes the programs. No process of the user is left after that, and
removing the package leaves nothing of it in the root; the user's prefix
stays. Exits 77 (skipped) when the Windows trees are not built.
"""

import argparse
import hashlib
import os
import re
import shlex
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

PACKAGE = "varnesse-socket-kit"
LIB = f"usr/lib/{PACKAGE}"
DOC = f"usr/share/doc/{PACKAGE}"
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
ICON_SIZES = (16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256)
LAUNCHERS = ("varnesse-ludrow", "varnesse-fennic")
SKIP = 77
UNPRIVILEGED = 65534  # nobody: the user when the test runs as root

FILES = sorted(
    [f"{LIB}/{arch}/{p}" for arch in ("x64", "x86") for p in PROGRAMS]
    + [f"{LIB}/launch", f"{LIB}/wine-prefix.sh"]
    + [f"usr/share/applications/{name}.desktop" for name in LAUNCHERS]
    + [f"usr/share/icons/hicolor/{n}x{n}/apps/{PACKAGE}.png" for n in ICON_SIZES]
    + [f"{DOC}/{name}" for name in ("copyright", "changelog.gz", "user-guide.txt", "使用说明.txt")]
    + ["usr/share/man/man1/varnesse-ludrow.1.gz", f"usr/share/lintian/overrides/{PACKAGE}"])
LINKS = {
    "usr/bin/varnesse-ludrow": f"../lib/{PACKAGE}/launch",
    "usr/bin/varnesse-fennic": f"../lib/{PACKAGE}/launch",
    "usr/share/man/man1/varnesse-fennic.1.gz": "varnesse-ludrow.1.gz",
}

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def build_package(args, work):
    """The zip and the package, as ./kit dist writes them."""
    zip_path = os.path.join(work, PACKAGE + ".zip")
    for command in ([sys.executable, os.path.join(args.source, "tools", "make_dist.py"), "--source", args.source,
                     "--x64-tree", args.x64_tree, "--x86-tree", args.x86_tree, "--out", zip_path],
                    [sys.executable, os.path.join(args.source, "tools", "make_deb.py"), "--source", args.source,
                     "--zip", zip_path]):
        result = run(command)
        if result.returncode != 0:
            raise SystemExit(f"FAILED: {' '.join(command)}\n{result.stdout}{result.stderr}")
        print(result.stdout.splitlines()[-1])
    debs = [n for n in os.listdir(work) if n.endswith("_all.deb")]
    return zip_path, os.path.join(work, debs[0])


def check_lintian(deb):
    result = run(["lintian", "--display-level", ">=pedantic", "--display-experimental",
                  "--show-overrides", "--fail-on", "error,warning", deb])
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXON]: ", line)]
    print("lintian:\n  " + ("\n  ".join(tags) if tags else "(nothing)"))
    check(result.returncode == 0 and not any(t[0] in "EW" for t in tags),
          "lintian reports no error and no warning")


def check_file_list(deb, zip_path):
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "data.tar")
        with open(data, "wb") as out:
            subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=out, check=True)
        with tarfile.open(data) as tar:
            members = {m.name[2:].rstrip("/"): m for m in tar.getmembers() if m.name not in (".", "./")}
            files = sorted(n for n, m in members.items() if m.isfile())
            check(files == FILES, "the package holds the files it should"
                  + ("" if files == FILES else f": more {sorted(set(files) - set(FILES))},"
                                                 f" missing {sorted(set(FILES) - set(files))}"))
            links = {n: m.linkname for n, m in members.items() if m.issym()}
            check(links == LINKS, f"the launchers and the second manual page are links: {links}")
            folders = {n for n, m in members.items() if m.isdir()}
            wanted_folders = {os.path.dirname(n) for n in FILES + list(LINKS)}
            wanted_folders |= {f for n in wanted_folders for f in parents(n)}
            check(folders == wanted_folders, "no folder beyond those of its files")
            check(all(m.uid == 0 and m.gid == 0 and m.uname == "root" and m.gname == "root"
                      for m in members.values()), "every entry belongs to root")
            modes = {n: stat.S_IMODE(m.mode) for n, m in members.items() if not m.issym()}
            wrong = {n: oct(mode) for n, mode in modes.items()
                     if mode != (0o755 if n in folders or n == f"{LIB}/launch" else 0o644)}
            check(not wrong, f"folders and the launcher 0755, every other file 0644 {wrong or ''}")
            check(len({m.mtime for m in members.values()}) == 1, "every entry carries the same time")
            with zipfile.ZipFile(zip_path) as z:
                same = all(tar.extractfile(members[f"{LIB}/{arch}/{p}"]).read()
                           == z.read(f"{PACKAGE}/{arch}/{p}") for arch in ("x64", "x86") for p in PROGRAMS)
            check(same, "the programs are the zip's, byte for byte")
            for size in ICON_SIZES:
                png = tar.extractfile(members[f"usr/share/icons/hicolor/{size}x{size}/apps/{PACKAGE}.png"]).read()
                if not check(png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (size, size),
                             f"the {size}x{size} icon is a PNG of that size"):
                    break
    control = run(["dpkg-deb", "--field", deb, "Depends"]).stdout.strip()
    print(f"Depends: {control}")
    depends = [d.strip() for d in control.split(",")]
    check(depends[:2] == ["wine", "x11-utils"] and len(depends) == 3 and depends[2].startswith("fonts-"),
          "it depends on Wine, on x11-utils (xmessage tells the user when Wine fails) and a CJK font, "
          "and on nothing else")


def parents(path):
    while "/" in path:
        path = os.path.dirname(path)
        yield path


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_menu_entries(root):
    entries = {}
    for name in LAUNCHERS:
        path = os.path.join(root, "usr/share/applications", name + ".desktop")
        result = run(["desktop-file-validate", path])
        check(result.returncode == 0 and not result.stdout.strip(),
              f"desktop-file-validate {name}.desktop {result.stdout.strip()}")
        entry = entries[name] = desktop_entry(path)
        chinese = all(re.search(r"[\u4e00-\u9fff]", entry.get(key, "")) for key in ("Name[zh_CN]", "Comment[zh_CN]"))
        english = all(entry.get(key, "").isascii() and entry.get(key) for key in ("Name", "Comment"))
        check(chinese and english, f"{name}: Chinese name and comment, English beside them")
        command = shlex.split(entry.get("Exec", ""))
        check(len(command) == 1 and command[0] == name, f"{name}: starts {entry.get('Exec')}")
        icon = os.path.join(root, "usr/share/icons/hicolor/48x48/apps", entry.get("Icon", "") + ".png")
        check(os.path.isfile(icon), f"{name}: its icon {entry.get('Icon')} is installed")
    ludrow = entries["varnesse-ludrow"]
    check("1024" in ludrow["Comment"] and "1024" in ludrow["Comment[zh_CN]"],
          "Ludrow's entry says to use a port from 1024 up, in both languages")
    return entries


def dpkg(root, *args):
    force = [] if os.getuid() == 0 else ["--force-not-root"]
    return run(["dpkg", f"--root={root}", "--log=/dev/null", *force, *args])


def make_dpkg_root(root):
    admin = os.path.join(root, "var/lib/dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    open(os.path.join(admin, "status"), "w").close()


def everything_under(root):
    found = []
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


class User:
    """An ordinary user with a fresh home: nobody when this runs as root, else the caller."""

    def __init__(self, home):
        self.home = home
        self.as_root = os.getuid() == 0
        os.makedirs(home)
        if self.as_root:
            os.chown(home, UNPRIVILEGED, UNPRIVILEGED)
        self.env = {"HOME": home, "USER": "student", "LOGNAME": "student", "LANG": "C.UTF-8",
                    "PATH": "/usr/local/bin:/usr/bin:/bin"}

    def command(self, argv):
        if not self.as_root:
            return argv
        return ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups", "--", *argv]

    def start(self, argv, log, env=None, **kw):
        with open(log, "ab") as out:
            return subprocess.Popen(self.command(argv), env=env or self.env, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True, **kw)

    def processes(self, besides=()):
        """(pid, command line) of every process whose home is this user's."""
        marker = f"HOME={self.home}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) in besides:
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    found.append((int(pid), f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
            except OSError:
                pass
        return found


def start_xvfb(user, work):
    read, write = os.pipe()
    xvfb = user.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                      os.path.join(work, "xvfb.log"), env={"PATH": user.env["PATH"]}, pass_fds=(write,))
    os.close(write)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip().isdigit():
        xvfb.kill()
        raise SystemExit("FAILED: Xvfb did not start")
    return xvfb, ":" + number.strip().decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_as_user(scratch, root, entries, driver, work):
    user = User(os.path.join(scratch, "student"))
    shutil.copy(driver, os.path.join(user.home, "package_driver.exe"))
    xvfb, display = start_xvfb(user, work)
    env = dict(user.env, DISPLAY=display, PATH=os.path.join(root, "usr/bin") + ":" + user.env["PATH"])
    state = os.path.join(user.home, ".local/share", PACKAGE)
    launchers = []
    try:
        print(f"as {'uid %d' % UNPRIVILEGED if user.as_root else 'the caller'}, HOME={user.home}, DISPLAY={display}")
        log = os.path.join(work, "programs.log")
        open(log, "w").close()
        # The first starts at once: the prefix is made once, for both.
        for name in ("varnesse-ludrow", "varnesse-fennic"):
            launchers.append(user.start(shlex.split(entries[name]["Exec"]), log, env=env))
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(state, "prefix.ready")) and time.monotonic() < deadline:
            time.sleep(0.5)
        check(os.path.exists(os.path.join(state, "prefix.ready")), "the first start made the user's prefix")
        time.sleep(2)
        launchers.append(user.start(shlex.split(entries["varnesse-fennic"]["Exec"]), log, env=env))

        port = free_port()
        driver_env = dict(env, WINEPREFIX=os.path.join(state, "prefix"), WINEDEBUG="-all",
                          WINELOADER="/usr/lib/wine/wine64",
                          WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                          LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8")
        shown = os.path.join(work, "driver.log")
        open(shown, "w").close()
        driver_run = user.start(["/usr/lib/wine/wine64", os.path.join(user.home, "package_driver.exe"), "--port", str(port),
                                 "--fennics", "2"], shown, env=driver_env)
        try:
            status = driver_run.wait(timeout=300)
        except subprocess.TimeoutExpired:
            driver_run.kill()
            status = "timed out"
        with open(shown, encoding="utf-8", errors="replace") as f:
            output = f.read()
        print("driver:\n  " + "\n  ".join(output.splitlines()))
        check(status == 0, f"texts from two Fennics reached Ludrow's log on port {port} (driver: {status})")
        check(all(f"收到数据: [Linux lab, Fennic {i}]" in output for i in (1, 2)), "both texts are in the log")

        ends = []
        for launcher in launchers:
            try:
                ends.append(launcher.wait(timeout=30))
            except subprocess.TimeoutExpired:
                ends.append("running")
        check(ends == [0, 0, 0], f"each launcher ended with its program, status 0: {ends}")
        # Wine's server and services end a few seconds after the last program.
        deadline = time.monotonic() + 30
        while user.processes(besides=(xvfb.pid,)) and time.monotonic() < deadline:
            time.sleep(0.5)
        left = user.processes(besides=(xvfb.pid,))
        check(not left, "no process of the user is left" + "".join(f"\n      {p} {c}" for p, c in left))
        with open(log, encoding="utf-8", errors="replace") as f:
            said = f.read().strip()
        check(not said, "the launchers and Wine said nothing" + (f":\n{said}" if said else ""))
        prefix = os.path.join(state, "prefix")
        check(os.path.isdir(prefix) and os.stat(prefix).st_uid == (UNPRIVILEGED if user.as_root else os.getuid()),
              f"the prefix is the user's own: {prefix}")
        check(not os.path.exists(os.path.join(user.home, ".wine")), "~/.wine is left alone")
        check(not os.path.exists(os.path.join(user.home, ".local/share/applications")),
              "Wine added no menu entries of its own")
        check_broken_wine(user, env, scratch, work)
        return user
    finally:
        for launcher in launchers:
            if launcher.poll() is None:
                launcher.kill()
        for pid, _ in user.processes(besides=(xvfb.pid,)):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        xvfb.terminate()  # it removes its socket and lock
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()


def check_broken_wine(user, env, scratch, work):
    """Without a display the launcher says so and fails at once. With a Wine
    whose 64-bit loader cannot start, and no 32-bit one, the user is told on
    stderr and in a window, and the start fails."""
    result = run(user.command(["varnesse-ludrow"]), env=dict(env, DISPLAY=""), timeout=60)
    check(result.returncode == 1 and result.stderr.startswith(
              "varnesse-ludrow: Ludrow could not start: it shows a window and needs a graphical desktop"),
          f"without a display the launcher says so and fails: {result.returncode} {result.stderr!r}")

    broken = os.path.join(scratch, "broken-wine")
    os.makedirs(broken)
    with open(os.path.join(broken, "wine64"), "w") as f:
        f.write("#!/bin/sh\necho 'wine64: error while loading shared libraries: libwine.so.1'\nexit 127\n")
    os.chmod(broken, 0o755)
    os.chmod(os.path.join(broken, "wine64"), 0o755)
    wanted = "varnesse-ludrow: Ludrow could not start: Wine's 64-bit loader"
    log = os.path.join(work, "broken.log")
    launcher = user.start(["varnesse-ludrow"], log, env=dict(env, KIT_WINE_LIB=broken))
    window = None
    deadline = time.monotonic() + 30
    while window is None and time.monotonic() < deadline and launcher.poll() is None:
        tree = run(["xwininfo", "-root", "-tree"], env={"DISPLAY": env["DISPLAY"], "PATH": env["PATH"]}).stdout
        window = next((line.split()[0] for line in tree.splitlines() if '"varnesse-ludrow"' in line), None)
        time.sleep(0.2)
    check(window is not None, "and on a display it shows the message in a window")
    # The user presses OK: here its window is closed.
    boxes = [pid for pid, command in user.processes() if command.startswith("xmessage")]
    for pid in boxes:
        os.kill(pid, 15)
    try:
        status = launcher.wait(timeout=30)
    except subprocess.TimeoutExpired:
        launcher.kill()
        status = "running"
    with open(log, encoding="utf-8", errors="replace") as f:
        said = f.read()
    check(status == 1 and said.startswith(wanted) and "Reinstall it" in said,
          f"then the launcher ends with status 1, having said on stderr what failed: {status} {said!r}")


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--x64-tree", required=True)
    p.add_argument("--x86-tree", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args(argv)
    driver = os.path.join(args.x64_tree, "bin", "package_driver.exe")
    needed = [os.path.join(tree, "bin", p) for tree in (args.x64_tree, args.x86_tree) for p in PROGRAMS] + [driver]
    missing = [n for n in needed if not os.path.isfile(n)]
    if missing:
        print("SKIPPED: the Windows trees are not built (./kit test builds them first); missing:\n  "
              + "\n  ".join(missing))
        return SKIP
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    zip_path, deb = build_package(args, work)
    print(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes")
    check_lintian(deb)
    check_file_list(deb, zip_path)

    # The root and the user's home where any user may reach them, whoever owns the build tree.
    scratch = tempfile.mkdtemp(prefix="kit-package-")
    os.chmod(scratch, 0o755)
    root = os.path.join(scratch, "root")
    make_dpkg_root(root)
    result = dpkg(root, "--force-depends", "-i", deb)
    check(result.returncode == 0, "dpkg installs it into a scratch root" + ("" if result.returncode == 0 else
                                                                            result.stdout + result.stderr))
    listed = run(["dpkg", f"--root={root}", "-L", PACKAGE]).stdout.split()
    wanted = FILES + list(LINKS)
    check(set(wanted) <= {n.lstrip("/") for n in listed}, "dpkg -L lists every file of the package")
    entries = check_menu_entries(root)
    if not failures:
        run_as_user(scratch, root, entries, driver, work)

    result = dpkg(root, "--purge", PACKAGE)
    check(result.returncode == 0, f"dpkg removes it {result.stderr.strip()}")
    left = [n for n in everything_under(root) if n != "var" and not n.startswith(("var/lib", "var/lib/dpkg"))]
    left += [n for n in everything_under(os.path.join(root, "var/lib/dpkg/info")) if n != "format"]
    check(not left, f"nothing of the package is left in the root {left}")
    check(run(["dpkg", f"--root={root}", "-L", PACKAGE]).returncode != 0, "dpkg knows the package no more")

    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        print(f"the root and the user's home are kept for a look: {scratch}")
        return 1
    shutil.rmtree(scratch)
    print("the package installs, runs for an ordinary user and leaves nothing behind")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
