#!/usr/bin/env python3
"""Checks the Windows Installer packages as Windows Installer and a lab's IT meet them.

    msi_test.py tables  --source DIR --x64-tree DIR --x86-tree DIR --work DIR
    msi_test.py install --arch x64|x86 --tree DIR --source DIR --x64-tree DIR --x86-tree DIR --work DIR

Both build the zip from the Windows trees' programs and the packages from it
(tools/make_dist.py, tools/make_msi.py), and a package of a later version.

tables: each package's tables read back with msiinfo: the files with their
sizes and, for the programs, the versions of their version resources;
per-machine; the shortcuts with the menu entries' Chinese names and their
targets; code page 936 and language 2052; the product version and the codes
(upgrade code fixed, product code per version, package code per package);
the upgrade table; the firewall's custom actions: deferred, without
impersonation, their exit codes ignored, FIREWALL=0 and an upgrade's removal
of the old version leaving the rule alone.

install: in a Wine prefix of its own, with a stand-in netsh.exe that records
its command lines (and fails, as netsh does without a firewall service):
msiexec /i PKG /qn exits 0; the files are where the tables say, byte for
byte the zip's; the Start-menu shortcuts point at them; Ludrow and Fennic
started through the shortcuts send and receive a text; the later version
upgrades in place (one uninstall entry); msiexec /x PKG /qn leaves no file,
shortcut, uninstall entry or registry value of the kit; netsh was asked to allow Ludrow at
install and upgrade and to forget it at removal, and nothing with FIREWALL=0.

Exits 77 (skipped) when the trees are not built, or, for install, when this
machine runs no programs of the tree (KIT_PROGRAMS_CANNOT_RUN).
"""

import argparse
import glob
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77
PROGRAMS = ("ostrel.dll", "Fennic.exe", "Ludrow.exe")
NEXT_VERSION = "1.0.0.2"  # the version after the project's, for the upgrade
MENU_FOLDER = "Varnesse 套接字教学套件"
# The Debian package's menu entries' Chinese names, and the guides.
SHORTCUTS = {"Ludrow Socket服务器端": "Ludrow.exe", "Fennic Socket客户端": "Fennic.exe",
             "使用说明": "使用说明.txt", "User guide": "user-guide.txt"}
RULE = "Ludrow (installed)"
UNINSTALL_KEYS = (r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall")

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def tool(source, name):
    return os.path.join(source, "tools", name)


def make_packages(args, work, arches):
    """The zip, this version's packages and the next version's: (zip, {version: {arch: path}})."""
    zip_path = os.path.join(work, "varnesse-socket-kit.zip")
    commands = [[sys.executable, tool(args.source, "make_dist.py"), "--source", args.source,
                 "--x64-tree", args.x64_tree, "--x86-tree", args.x86_tree, "--out", zip_path]]
    packages = {}
    for version, folder in (("this", "this"), (NEXT_VERSION, "next")):
        out = os.path.join(work, folder)
        command = [sys.executable, tool(args.source, "make_msi.py"), "--source", args.source, "--zip", zip_path,
                   "--out-dir", out] + [a for arch in arches for a in ("--arch", arch)]
        if version != "this":
            command += ["--version", version]
        commands.append(command)
        packages[version] = {arch: os.path.join(out, f"varnesse-socket-kit-{arch}.msi") for arch in arches}
    for command in commands:
        result = run(command)
        if result.returncode != 0:
            raise SystemExit(f"FAILED: {' '.join(command)}\n{result.stdout}{result.stderr}")
        print(result.stdout.strip())
    return zip_path, packages


def export(package, table):
    """The table's rows as lists of fields (msiinfo writes UTF-8)."""
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(["msiinfo", "export", package, table], capture_output=True, cwd=scratch)
    if result.returncode != 0:
        raise SystemExit(f"FAILED: msiinfo export {package} {table}: {result.stderr.decode(errors='replace')}")
    lines = result.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")
    return [line.split("\t") for line in lines[3:] if line]


def codepage(package):
    """The code page that _ForceCodepage exports: its third line is "CODEPAGE\t_ForceCodepage"."""
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", package, "_ForceCodepage"], capture_output=True,
                             cwd=scratch).stdout.decode("ascii", errors="replace").splitlines()
    return out[2].split("\t")[0] if len(out) > 2 and out[2].endswith("\t_ForceCodepage") else None


def table(package, name, key=0):
    return {row[key]: row for row in export(package, name)}


def summary(package):
    """{property id: value} of the summary information stream (MS-OLEPS)."""
    data = subprocess.run(["msiinfo", "extract", package, "\x05SummaryInformation"], capture_output=True,
                          check=True).stdout
    offset = struct.unpack_from("<I", data, 44)[0]
    count = struct.unpack_from("<I", data, offset + 4)[0]
    values = {}
    codepage = 1252
    for i in range(count):
        pid, at = struct.unpack_from("<II", data, offset + 8 + 8 * i)
        kind = struct.unpack_from("<I", data, offset + at)[0]
        body = offset + at + 4
        if kind == 2:
            values[pid] = struct.unpack_from("<h", data, body)[0]
        elif kind == 3:
            values[pid] = struct.unpack_from("<i", data, body)[0]
        elif kind == 30:
            size = struct.unpack_from("<I", data, body)[0]
            values[pid] = data[body + 4:body + 4 + size].rstrip(b"\0")
        elif kind == 64:
            low, high = struct.unpack_from("<II", data, body)
            values[pid] = ((high << 32 | low) - 116444736000000000) // 10000000
    codepage = values.get(1, codepage)
    for pid, value in values.items():
        if isinstance(value, bytes):
            values[pid] = value.decode(f"cp{codepage}")
    return values


def long_name(name):
    return name.split("|")[-1]


def resource_version(program, windres):
    """FILEVERSION of the program's version resource, as windres reads it."""
    result = run([windres, "-i", program, "-O", "rc"])
    found = re.search(r"FILEVERSION (\d+), (\d+), (\d+), (\d+)", result.stdout)
    return ".".join(found.groups()) if found else None


def zip_member(arch, path):
    """Where an installed file comes from in the zip."""
    if path.startswith("sdk/") or path in ("user-guide.txt", "使用说明.txt"):
        return "varnesse-socket-kit/" + path
    return f"varnesse-socket-kit/{arch}/{path}"


def installed_files(package):
    """{File key: path relative to the install folder, with /} from the Directory and File tables."""
    directories = table(package, "Directory")

    def path(directory):
        if directory == "INSTALLDIR":
            return ""
        _, parent, default = directories[directory]
        return path(parent) + long_name(default) + "/"

    components = table(package, "Component")
    return {key: path(components[row[1]][2]) + long_name(row[2]) for key, row in table(package, "File").items()}


def check_tables(args, work):
    zip_path, packages = make_packages(args, work, ("x64", "x86"))
    project = re.search(r"project\s*\(\s*\S+\s+VERSION\s+([0-9.]+)",
                        open(os.path.join(args.source, "CMakeLists.txt")).read()).group(1)
    codes = {}
    with zipfile.ZipFile(zip_path) as z:
        for version, by_arch in packages.items():
            kit_version = project if version == "this" else version
            a, b, c, d = (int(f) for f in kit_version.split("."))
            for arch, package in by_arch.items():
                label = f"{arch} {kit_version}:"
                props = {k: v[1] for k, v in table(package, "Property").items()}
                check(props.get("ProductVersion") == f"{a}.{b}.{100 * c + d}",
                      f"{label} ProductVersion {props.get('ProductVersion')} is A.B.(100*C+D) of {kit_version}")
                check(props.get("ProductName") == f"{MENU_FOLDER} {kit_version} ({arch})",
                      f"{label} ProductName {props.get('ProductName')}")
                check(props.get("Manufacturer") == "Varnesse" and props.get("ARPPRODUCTICON") == "kit.ico",
                      f"{label} publisher and icon for Programs and Features")
                check(props.get("ALLUSERS") == "1", f"{label} installs per machine (ALLUSERS=1)")
                check(props.get("ProductLanguage") == "2052", f"{label} language 2052")
                check(props.get("FIREWALL") == "1" and "FIREWALL" in props.get("SecureCustomProperties", ""),
                      f"{label} FIREWALL is 1 unless the command line says otherwise")
                info = summary(package)
                check(info.get(1) == 936, f"{label} summary strings in code page 936 ({info.get(1)})")
                check(info.get(7) == ("x64" if arch == "x64" else "Intel") + ";2052",
                      f"{label} template {info.get(7)}")
                check(info.get(3) == props.get("ProductName"), f"{label} summary subject {info.get(3)}")
                check(info.get(12) == info.get(13) and info.get(12) == source_epoch(args.source),
                      f"{label} summary times are the commit's ({info.get(12)})")
                check(codepage(package) == "936", f"{label} tables in code page 936 ({codepage(package)})")
                codes[(arch, kit_version)] = (props.get("UpgradeCode"), props.get("ProductCode"), info.get(9))

                files = installed_files(package)
                file_rows = table(package, "File")
                expected = {p for p in zip_names(z, arch)}
                check(set(files.values()) == expected, f"{label} the files are the zip's {arch} files and SDK"
                      + ("" if set(files.values()) == expected else f": {sorted(set(files.values()) ^ expected)}"))
                windres = "x86_64-w64-mingw32-windres"
                with tempfile.TemporaryDirectory() as scratch:
                    for key, path in files.items():
                        data = z.read(zip_member(arch, path))
                        row = file_rows[key]
                        ok = int(row[3]) == len(data)
                        if path in PROGRAMS:
                            program = os.path.join(scratch, path)
                            open(program, "wb").write(data)
                            ok = ok and row[4] == resource_version(program, windres) == "1.0.0.1" and row[5] == "2052"
                        elif row[4]:
                            ok = False
                        check(ok, f"{label} {path}: size {row[3]}, version {row[4] or '-'}, language {row[5] or '-'}")
                check(len({r[7] for r in file_rows.values()}) == len(file_rows), f"{label} one sequence a file")
                components = export(package, "Component")
                bits = {int(c[3]) & 256 for c in components}
                check(bits == ({256} if arch == "x64" else {0}), f"{label} components are {arch} ones")
                directories = table(package, "Directory")
                root = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
                check(directories["INSTALLDIR"][1] == root and long_name(directories["INSTALLDIR"][2])
                      == "Varnesse Socket Kit", f"{label} installs into [{root}]Varnesse Socket Kit")
                check(directories["KitMenuFolder"][1] == "ProgramMenuFolder"
                      and long_name(directories["KitMenuFolder"][2]) == MENU_FOLDER,
                      f"{label} its Start-menu folder {long_name(directories['KitMenuFolder'][2])}")
                shortcuts = {long_name(s[2]): files.get(s[4][2:-1]) for s in export(package, "Shortcut")
                             if s[1] == "KitMenuFolder"}
                check(shortcuts == SHORTCUTS, f"{label} shortcuts {shortcuts}")

                upgrade = export(package, "Upgrade")
                product = props["ProductVersion"]
                check(sorted((u[1], u[2], u[4], u[6]) for u in upgrade)
                      == sorted([("0.0.0", product, "256", "OLDPRODUCTFOUND"), (product, "", "2", "NEWERPRODUCTFOUND")])
                      and all(u[0] == props["UpgradeCode"] for u in upgrade),
                      f"{label} removes every older version, stops before a newer one: {upgrade}")
                conditions = {c[0] for c in export(package, "LaunchCondition")}
                check("NOT NEWERPRODUCTFOUND" in conditions, f"{label} launch conditions {sorted(conditions)}")
                check_firewall_actions(package, label, arch)
    upgrade_codes = {arch: {codes[k][0] for k in codes if k[0] == arch} for arch in ("x64", "x86")}
    check(upgrade_codes == {"x64": {"{F8CDF41A-2F8F-462D-AA88-0513E156B9B4}"},
                            "x86": {"{2F0DE22A-EA0A-47A3-BC69-3A8EE92A830F}"}},
          f"the upgrade codes are the kit's, one per architecture, the same in every version: {upgrade_codes}")
    products = [c[1] for c in codes.values()]
    package_codes = [c[2] for c in codes.values()]
    check(len(set(products)) == len(products) and all(re.fullmatch(r"\{[0-9A-F-]{36}\}", p) for p in products),
          "a product code for each version and architecture")
    check(len(set(package_codes)) == len(package_codes), "a package code for each package")
    # The same inputs, the same codes: a third build of this version.
    again = os.path.join(work, "again")
    result = run([sys.executable, tool(args.source, "make_msi.py"), "--source", args.source, "--zip", zip_path,
                  "--out-dir", again, "--arch", "x64"])
    first = open(packages["this"]["x64"], "rb").read()
    second = open(os.path.join(again, "varnesse-socket-kit-x64.msi"), "rb").read() if result.returncode == 0 else b""
    where = next((i for i, (x, y) in enumerate(zip(first, second)) if x != y), min(len(first), len(second)))
    check(first == second, "a second build of the same package gives the same bytes, codes included"
          + ("" if first == second else f": make_msi {result.returncode} {result.stdout}{result.stderr}"
             f" {len(first)}/{len(second)} bytes, first difference at {where}"))


def zip_names(z, arch):
    names = set()
    for name in z.namelist():
        rest = name.split("/", 1)[1]
        if rest.startswith(f"{arch}/"):
            names.add(rest[len(arch) + 1:])
        elif rest.startswith("sdk/lib/"):
            if rest.startswith(f"sdk/lib/{arch}/"):
                names.add(rest)
        elif rest.startswith("sdk/") or rest in ("user-guide.txt", "使用说明.txt"):
            names.add(rest)
    return names


def check_firewall_actions(package, label, arch):
    actions = table(package, "CustomAction")
    sequence = {row[0]: row for row in export(package, "InstallExecuteSequence")}
    netsh = "System64Folder" if arch == "x64" else "SystemFolder"
    # Vista's firewall for both; XP's only for the x86 package.
    wanted = 6 if arch == "x86" else 3
    check(sorted(actions) == sorted(a for a in sequence if a.startswith("Firewall")) and len(actions) == wanted,
          f"{label} {wanted} firewall actions, all in the sequence: {sorted(actions)}")
    for name, (_, kind, source, target) in actions.items():
        kind = int(kind)
        # XP keeps one entry per program, Vista and later rules by name.
        which = 'program="[#Ludrow.exe]"' if name == "FirewallRemoveXP" else f'"{RULE}"'
        check(kind & 0x3F == 34 and kind & 0x400 and kind & 0x800 and kind & 0x40 and source == netsh
              and target.startswith(f'"[{netsh}]netsh.exe" ') and which in target,
              f"{label} {name}: netsh from [{netsh}], deferred, without impersonation, exit code ignored ({kind})")
        _, condition, number = sequence[name]
        inside = int(sequence["InstallInitialize"][2]) < int(number) < int(sequence["InstallFinalize"][2])
        check(inside and 'FIREWALL <> "0"' in condition, f"{label} {name} in the script, only without FIREWALL=0")
        if "Remove" in name:
            check("NOT UPGRADINGPRODUCTCODE" in condition and 'REMOVE~="ALL"' in condition,
                  f"{label} {name} only at a removal that is no upgrade: {condition}")
        else:
            check('NOT REMOVE~="ALL"' in condition, f"{label} {name} only at install: {condition}")
    allow = actions["FirewallAllow"][3]
    check('program="[#Ludrow.exe]"' in allow and "dir=in action=allow" in allow and "profile=domain,private" in allow,
          f"{label} the rule allows Ludrow in, domain and private profiles: {allow}")
    check(int(sequence["RemoveExistingProducts"][2]) < int(sequence["FirewallAllow"][2]),
          f"{label} in an upgrade the old version goes before the new rule is made")


def source_epoch(source):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        return int(value)
    return int(run(["git", "-C", source, "log", "-1", "--format=%ct"]).stdout.strip())


class Prefix:
    """A Wine prefix, display and server of the test's own, through the kit's runner."""

    def __init__(self, source, folder):
        self.runner = os.path.join(source, "cmake", "wine-run")
        self.folder = folder
        self.state = os.path.join(folder, "wine")
        self.drive = os.path.join(self.state, "prefix", "drive_c")
        os.makedirs(folder, exist_ok=True)

    def run(self, *argv, timeout=300, encoding="gbk"):
        """Status and output; Wine's own tools write the console's code page, 936."""
        try:
            result = subprocess.run([self.runner, self.folder, *argv], capture_output=True, timeout=timeout,
                                    stdin=subprocess.DEVNULL)
            return result.returncode, (result.stdout + result.stderr).decode(encoding, errors="replace")
        except subprocess.TimeoutExpired:
            return "timed out", ""

    def start(self, *argv):
        return subprocess.Popen([self.runner, self.folder, *argv], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def unix(self, windows):
        """The Unix path of a C: path."""
        assert windows[:3].upper() == "C:\\", windows
        return os.path.join(self.drive, *windows[3:].split("\\"))

    def stop(self):
        """Ends the prefix's programs and server, which saves the registry as it ends, and the display."""
        env = dict(os.environ, WINEPREFIX=os.path.join(self.state, "prefix"))
        for how in ("-k", "-w"):
            subprocess.run(["/usr/lib/wine/wineserver", how], env=env, capture_output=True)
        # The runner's Xvfb, by the runner's note and by the X server's own lock file.
        pids = set()
        for name in ("xvfb.pid", "xvfb.display"):
            try:
                value = open(os.path.join(self.state, name)).read().strip()
                os.remove(os.path.join(self.state, name))
            except OSError:
                continue
            if name == "xvfb.display":
                try:
                    value = open(f"/tmp/.X{value.lstrip(':')}-lock").read().strip()
                except OSError:
                    continue
            if value.isdigit():
                pids.add(int(value))
        for pid in pids:
            try:
                if open(f"/proc/{pid}/cmdline", "rb").read().startswith(b"Xvfb"):
                    os.kill(pid, 15)
            except OSError:
                pass


def shortcut_target(path):
    """The target path of a shell link (MS-SHLLINK): LinkInfo's local base path."""
    data = open(path, "rb").read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if not flags & 2:  # HasLinkInfo
        return None
    header = struct.unpack_from("<I", data, at + 4)[0]
    if header >= 0x24:
        unicode_at = struct.unpack_from("<I", data, at + 0x1C)[0]
        end = data.index(b"\0\0", at + unicode_at)
        end += (end - at - unicode_at) % 2
        return data[at + unicode_at:end].decode("utf-16-le")
    base = struct.unpack_from("<I", data, at + 16)[0]
    return data[at + base:data.index(b"\0", at + base)].decode("gbk")


def uninstall_entries(prefix):
    """DisplayName of each uninstall entry of the kit, either registry view;
    None when reg could not read the first, which every prefix has."""
    names = []
    for key in UNINSTALL_KEYS:
        status, out = prefix.run("reg", "query", key, "/s")
        if status != 0 and key == UNINSTALL_KEYS[0]:
            print(f"reg query {key}: {status} {out.strip()}")
            return None
        names += [m.group(1).strip() for m in re.finditer(r"DisplayName\s+REG_SZ\s+(.*)", out)
                  if MENU_FOLDER in m.group(1)]
    return names


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_install(args, work):
    arch = args.arch
    zip_path, packages = make_packages(args, work, (arch,))
    this, later = packages["this"][arch], packages[NEXT_VERSION][arch]
    prefix = Prefix(args.source, os.path.join(work, "lab"))
    try:
        status, said = prefix.run()
        if not check(status == 0, f"a prefix of the test's own: {prefix.state}"):
            print(said)
            return
        # 64-bit packages run the 64-bit netsh, 32-bit ones the 32-bit one.
        system = os.path.join(prefix.drive, "windows", "syswow64" if arch == "x86" else "system32")
        if not os.path.isdir(system):
            system = os.path.join(prefix.drive, "windows", "system32")
        shutil.copy(os.path.join(args.tree, "bin", "netsh_recorder.exe"), os.path.join(system, "netsh.exe"))
        netsh_log = os.path.join(system, "netsh.log")
        status, said = prefix.run("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "netsh.exe", "/d",
                                  "native", "/f")
        check(status == 0, f"the prefix runs the stand-in netsh.exe, not Wine's own {said.strip()}")

        def netsh_calls():
            calls = []
            if os.path.exists(netsh_log):
                calls = [line.split('netsh.exe" ', 1)[-1] for line in
                         open(netsh_log, encoding="utf-8").read().splitlines() if line]
                os.remove(netsh_log)
            return calls

        def msiexec(*argv):
            return prefix.run("msiexec", *argv)[0]

        def windows_path(path):
            return "Z:" + os.path.abspath(path).replace("/", "\\")

        files = installed_files(this)
        program_files = "C:\\Program Files (x86)" if arch == "x86" and system.endswith("syswow64") else "C:\\Program Files"
        folder = program_files + "\\Varnesse Socket Kit"
        ludrow_path = folder + "\\Ludrow.exe"
        allow = (f'advfirewall firewall add rule name="{RULE}" dir=in action=allow program="{ludrow_path}" '
                 "enable=yes profile=domain,private")
        forget = f'advfirewall firewall delete rule name="{RULE}"'

        check(msiexec("/i", windows_path(this), "/qn") == 0, f"msiexec /i {os.path.basename(this)} /qn exits 0")
        calls = netsh_calls()
        check(calls == [forget, allow], "at install netsh was asked to allow Ludrow (a failing netsh did not"
              " fail the install):\n      " + "\n      ".join(calls))
        with zipfile.ZipFile(zip_path) as z:
            wrong = [p for p in files.values()
                     if not os.path.isfile(prefix.unix(folder + "\\" + p.replace("/", "\\")))
                     or open(prefix.unix(folder + "\\" + p.replace("/", "\\")), "rb").read()
                     != z.read(zip_member(arch, p))]
        check(not wrong, f"the {len(files)} files are in {folder} where the tables say, the zip's bytes {wrong or ''}")
        menus = glob.glob(os.path.join(prefix.drive, "users", "*", "AppData", "Roaming", "Microsoft", "Windows",
                                       "Start Menu", "Programs", MENU_FOLDER))
        check(len(menus) == 1, f"one Start-menu folder {MENU_FOLDER} (Wine keeps it in the user's folders): {menus}")
        menu = menus[0] if menus else os.path.join(prefix.drive, "missing")
        targets = {}
        for name, file in SHORTCUTS.items():
            link = os.path.join(menu, name + ".lnk")
            targets[name] = shortcut_target(link) if os.path.isfile(link) else None
        wanted = {name: folder + "\\" + file for name, file in SHORTCUTS.items()}
        check({k: (v or "").lower() for k, v in targets.items()} == {k: v.lower() for k, v in wanted.items()},
              f"the shortcuts point at the installed files: {targets}")
        entries = uninstall_entries(prefix)
        check(entries is not None and len(entries) == 1, f"one uninstall entry: {entries}")

        # A lab's lesson with the installed programs, started as the Start menu starts them.
        port = free_port()
        starts = [prefix.start("start", "/unix", os.path.join(menu, name + ".lnk"))
                  for name in ("Ludrow Socket服务器端", "Fennic Socket客户端")]
        status, said = prefix.run(os.path.join(args.tree, "bin", "package_driver.exe"), "--port", str(port),
                                  "--lab", "Windows lab", encoding="utf-8")
        for start in starts:
            try:
                start.wait(timeout=60)
            except subprocess.TimeoutExpired:
                start.kill()
        print("driver:\n  " + "\n  ".join(said.splitlines()))
        check(status == 0 and "收到数据: [Windows lab, Fennic 1]" in said,
              f"the installed Fennic's text reached the installed Ludrow's log on port {port} (driver: {status})")

        check(msiexec("/i", windows_path(later), "/qn") == 0, f"the {NEXT_VERSION} package installs over it, exit 0")
        entries = uninstall_entries(prefix)
        check(entries is not None and len(entries) == 1 and NEXT_VERSION in entries[0],
              f"it upgraded in place, one uninstall entry: {entries}")
        still = all(os.path.isfile(prefix.unix(folder + "\\" + p.replace("/", "\\"))) for p in files.values())
        check(still, "every file is there after the upgrade")
        check(all(os.path.isfile(os.path.join(menu, name + ".lnk")) for name in SHORTCUTS),
              "every shortcut is there after the upgrade")
        calls = netsh_calls()
        check(calls and calls[-1] == allow, "after the upgrade the last word to netsh is to allow Ludrow:\n      "
              + "\n      ".join(calls))

        check(msiexec("/x", windows_path(later), "/qn") == 0, "msiexec /x /qn exits 0")
        calls = netsh_calls()
        check(calls == [forget], "at removal netsh was asked to forget the rule:\n      " + "\n      ".join(calls))
        check_nothing_left(prefix, folder, menu, "after removal")

        check(msiexec("/i", windows_path(this), "/qn", "FIREWALL=0") == 0, "msiexec /i /qn FIREWALL=0 exits 0")
        check(os.path.isfile(prefix.unix(ludrow_path)), "and installs Ludrow")
        check(msiexec("/x", windows_path(this), "/qn", "FIREWALL=0") == 0, "msiexec /x /qn FIREWALL=0 exits 0")
        calls = netsh_calls()
        check(calls == [], f"with FIREWALL=0 netsh was not asked anything: {calls}")
        check_nothing_left(prefix, folder, menu, "after removal with FIREWALL=0")
        # Wine writes its registry to the prefix's files when its server ends.
        prefix.stop()
        marks = ("Varnesse", "Ludrow", packed_guid(table(this, "Property")["UpgradeCode"][1]))
        found = [f"{os.path.basename(reg)}: {mark}" for reg in glob.glob(os.path.join(prefix.state, "prefix", "*.reg"))
                 for mark in marks if mark in open(reg, encoding="utf-8", errors="replace").read()]
        check(not found, f"the registry holds nothing of the kit, nor its upgrade code {found or ''}")
    finally:
        prefix.stop()


def packed_guid(guid):
    """A GUID as Windows Installer writes it into registry key names."""
    h = guid.strip("{}").replace("-", "").upper()
    return h[7::-1] + h[11:7:-1] + h[15:11:-1] + "".join(h[i + 1] + h[i] for i in range(16, 32, 2))


def check_nothing_left(prefix, folder, menu, when):
    left = os.path.exists(prefix.unix(folder))
    check(not left, f"{when} no folder {folder} is left")
    check(not os.path.exists(menu), f"{when} no Start-menu folder is left")
    entries = uninstall_entries(prefix)
    check(entries == [], f"{when} no uninstall entry is left {entries or ''}")


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=("tables", "install"))
    p.add_argument("--source", required=True)
    p.add_argument("--x64-tree", required=True)
    p.add_argument("--x86-tree", required=True)
    p.add_argument("--tree", help="install: the tree whose package is tried and whose driver and netsh are used")
    p.add_argument("--arch", choices=("x64", "x86"))
    p.add_argument("--work", required=True)
    args = p.parse_args(argv)
    needed = [os.path.join(tree, "bin", p) for tree in (args.x64_tree, args.x86_tree) for p in PROGRAMS]
    if args.mode == "install":
        if not args.tree or not args.arch:
            p.error("install needs --tree and --arch")
        if os.environ.get("KIT_PROGRAMS_CANNOT_RUN"):
            print("SKIPPED: this machine runs no programs of this tree; the package's tables are checked"
                  " by msi_tables")
            return SKIP
        needed += [os.path.join(args.tree, "bin", p) for p in ("package_driver.exe", "netsh_recorder.exe")]
    missing = [n for n in needed if not os.path.isfile(n)]
    if missing:
        print("SKIPPED: the Windows trees are not built (./kit test builds them first); missing:\n  "
              + "\n  ".join(missing))
        return SKIP
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if args.mode == "tables":
        check_tables(args, work)
    else:
        check_install(args, work)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("the packages hold what they should" if args.mode == "tables" else
          "the package installs, runs, upgrades and leaves nothing behind")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
