#!/usr/bin/env python3
"""Writes the Windows Installer packages for labs, byte for byte the same for the same commit.

    make_msi.py --zip ZIP [--source DIR] [--out-dir DIR] [--version A.B.C.D] [--arch x64|x86] [--prefix DIR]

Two packages, beside the zip unless --out-dir says otherwise:
    varnesse-socket-kit-x64.msi   the 64-bit programs and SDK, 64-bit Windows from Vista on
    varnesse-socket-kit-x86.msi   the 32-bit programs and SDK, every Windows from XP SP3 on
Each installs, for all users of the machine, into the Program Files folder of
its architecture:
    Varnesse Socket Kit\\         Ludrow.exe, Fennic.exe, ostrel.dll, the guides
    Varnesse Socket Kit\\sdk\\     include\\ostrel.h, lib\\ARCH\\ (as in the zip), examples\\
and a Start-menu folder with the programs and the guides under Chinese names.
At install Ludrow gets an inbound allow rule of its own in Windows Firewall
(see FIREWALL_RULE); FIREWALL=0 on the command line leaves the firewall alone.

The programs and SDK files are the zip's bytes. The tables are written as
text files in GBK and imported with the Windows Installer's table tool
(msidb.exe) under Wine in code page 936, the cabinet by gcab; then the
compound file's own time stamps are set to zero (Wine 8's msidb leaves them
zero; another Wine might write its clock there). The package's summary times are
SOURCE_DATE_EPOCH (else the commit's time); its product code derives from
the version and architecture, its package code from every byte that goes in.
--version builds another version (tests use it to try an upgrade).
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

# The small helpers are make_deb.py's, beside this file; the time of
# everything written is the zip's (make_dist.py).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_deb import load_tool, read  # noqa: E402

FOLDER = "varnesse-socket-kit"
NAME = "Varnesse 套接字教学套件"
MANUFACTURER = "Varnesse"
INSTALL_FOLDER = "Varnesse Socket Kit"
LANGUAGE = 2052  # Chinese (Simplified, PRC)
CODEPAGE = 936

# Windows Installer finds the kit installed before by these: never change them.
UPGRADE_CODES = {
    "x64": "{F8CDF41A-2F8F-462D-AA88-0513E156B9B4}",
    "x86": "{2F0DE22A-EA0A-47A3-BC69-3A8EE92A830F}",
}
# The other codes are names in this namespace (RFC 4122 version 5).
CODE_NAMESPACE = uuid.UUID("380368cb-61d9-4adf-acfe-1462a80c3f5d")

# Its own name, so that removing the package never takes away a rule named
# "Ludrow" that IT added by hand as the guides tell.
FIREWALL_RULE = "Ludrow (installed)"

ARCHITECTURES = {
    # program files folder, system folder (netsh), template platform, 64-bit components
    "x64": ("ProgramFiles64Folder", "System64Folder", "x64", True),
    "x86": ("ProgramFilesFolder", "SystemFolder", "Intel", False),
}

# (file key, path in the zip under the architecture's folder or the kit's, directory, short name)
# The short names are what Windows uses where long names are off.
def file_plan(arch):
    return [
        ("Ludrow.exe", f"{arch}/Ludrow.exe", "INSTALLDIR", "LUDROW.EXE"),
        ("Fennic.exe", f"{arch}/Fennic.exe", "INSTALLDIR", "FENNIC.EXE"),
        ("ostrel.dll", f"{arch}/ostrel.dll", "INSTALLDIR", "OSTREL.DLL"),
        ("user_guide.txt", "user-guide.txt", "INSTALLDIR", "USERGU~1.TXT"),
        ("guide_zh.txt", "使用说明.txt", "INSTALLDIR", "GUIDEZH.TXT"),
        ("ostrel.h", "sdk/include/ostrel.h", "SdkInclude", "OSTREL.H"),
        ("ostrel.def", f"sdk/lib/{arch}/ostrel.def", "SdkLib", "OSTREL.DEF"),
        ("libostrel.dll.a", f"sdk/lib/{arch}/libostrel.dll.a", "SdkLib", "LIBOST~1.A"),
        ("ostrel.lib", f"sdk/lib/{arch}/ostrel.lib", "SdkLib", "OSTREL.LIB"),
        ("send.c", "sdk/examples/c/send.c", "SdkExamplesC", "SEND.C"),
        ("send.py", "sdk/examples/python/send.py", "SdkExamplesPython", "SEND.PY"),
        ("Send.cs", "sdk/examples/csharp/Send.cs", "SdkExamplesCsharp", "SEND.CS"),
    ]


# (directory, parent, short name, long name)
def directory_plan(arch):
    program_files = ARCHITECTURES[arch][0]
    return [
        ("TARGETDIR", None, "SourceDir", None),
        (program_files, "TARGETDIR", ".", None),
        ("INSTALLDIR", program_files, "VARNES~1", INSTALL_FOLDER),
        ("SdkFolder", "INSTALLDIR", "sdk", None),
        ("SdkInclude", "SdkFolder", "include", None),
        ("SdkLibFolder", "SdkFolder", "lib", None),
        ("SdkLib", "SdkLibFolder", arch, None),
        ("SdkExamples", "SdkFolder", "examples", None),
        ("SdkExamplesC", "SdkExamples", "c", None),
        ("SdkExamplesPython", "SdkExamples", "python", None),
        ("SdkExamplesCsharp", "SdkExamples", "csharp", None),
        ("ProgramMenuFolder", "TARGETDIR", ".", None),
        ("KitMenuFolder", "ProgramMenuFolder", "VARNES~1", NAME),
        (ARCHITECTURES[arch][1], "TARGETDIR", ".", None),
    ]


# (shortcut, file key it starts, short name, name, description); the names
# are the Debian package's menu entries'.
SHORTCUTS = [
    ("LudrowShortcut", "Ludrow.exe", "LUDROW", "Ludrow Socket服务器端", "通过 TCP 接收文本并记录"),
    ("FennicShortcut", "Fennic.exe", "FENNIC", "Fennic Socket客户端", "通过 TCP 向 Ludrow 发送一行文本"),
    ("GuideZhShortcut", "guide_zh.txt", "GUIDEZH", "使用说明", "Varnesse 套接字教学套件的使用说明"),
    ("UserGuideShortcut", "user_guide.txt", "USERGU~1", "User guide", "The Varnesse socket kit's user guide"),
]

ICON = "kit.ico"
CABINET = "kit.cab"


class MsiError(Exception):
    pass


def project_version(source):
    text = read(os.path.join(source, "CMakeLists.txt")).decode("utf-8")
    found = re.search(r"project\s*\(\s*\S+\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise MsiError("no project(... VERSION ...) in CMakeLists.txt")
    return found.group(1)


def product_version(version):
    """Windows Installer compares only the first three fields of a version:
    A.B.C.D becomes A.B.(100*C+D), so that every later kit version, the
    fourth field's too, upgrades the one before. D must stay below 100."""
    fields = [int(f) for f in version.split(".")]
    if len(fields) != 4:
        raise MsiError(f"the version {version} does not have four fields")
    major, minor, build, revision = fields
    if major > 255 or minor > 255 or revision > 99 or 100 * build + revision > 65535:
        raise MsiError(f"the version {version} does not fit A.B.(100*C+D): A, B up to 255, D up to 99, C up to 654")
    return f"{major}.{minor}.{100 * build + revision}"


def file_version(data):
    """The FILEVERSION of a program's version resource, as A.B.C.D, or None."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def code(*words):
    return "{" + str(uuid.uuid5(CODE_NAMESPACE, " ".join(words))).upper() + "}"


def zip_files(path, arch):
    try:
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            wanted = {key: f"{FOLDER}/{member}" for key, member, _, _ in file_plan(arch)}
            missing = sorted(m for m in wanted.values() if m not in names)
            if missing:
                raise MsiError(f"{path} has no {', '.join(missing)}")
            return {key: z.read(member) for key, member in wanted.items()}
    except (OSError, zipfile.BadZipFile) as e:
        raise MsiError(f"cannot read the zip {path}: {e}") from None


# IDT text: three header lines, then one row a line, fields by tabs.
def idt(columns, types, keys, table, rows):
    def field(value):
        if value is None:
            return ""
        text = str(value)
        if any(c in text for c in "\t\r\n"):
            raise MsiError(f"{table}: {text!r} holds a tab or line end")
        return text
    lines = ["\t".join(columns), "\t".join(types), "\t".join([table] + keys)]
    lines += ["\t".join(field(v) for v in row) for row in rows]
    try:
        return ("\r\n".join(lines) + "\r\n").encode("gbk")
    except UnicodeEncodeError as e:
        raise MsiError(f"{table}: {e.object[e.start:e.end]!r} has no GBK encoding") from None


def long_name(short, name):
    return short if name is None else f"{short}|{name}"


def firewall_commands(netsh):
    """The custom actions' command lines: Vista's firewall and XP's. Before
    adding, a rule of the same name is taken away, so that a reinstall or an
    upgrade leaves one rule, not two."""
    exe = f'"[{netsh}]netsh.exe"'
    program = "[#Ludrow.exe]"
    rule = f'name="{FIREWALL_RULE}"'
    return {
        "FirewallClear": f"{exe} advfirewall firewall delete rule {rule}",
        "FirewallAllow": (f"{exe} advfirewall firewall add rule {rule} dir=in action=allow "
                          f'program="{program}" enable=yes profile=domain,private'),
        "FirewallRemove": f"{exe} advfirewall firewall delete rule {rule}",
        # XP's firewall keeps one entry per program path, named by the package.
        "FirewallAllowXP": (f'{exe} firewall add allowedprogram program="{program}" '
                            f'name="{FIREWALL_RULE}" mode=ENABLE profile=DOMAIN'),
        "FirewallAllowXPStandard": (f'{exe} firewall add allowedprogram program="{program}" '
                                    f'name="{FIREWALL_RULE}" mode=ENABLE profile=STANDARD'),
        "FirewallRemoveXP": f'{exe} firewall delete allowedprogram program="{program}" profile=ALL',
    }


# Deferred (in the script), without impersonation (as the local system, which
# may change the firewall), its exit code ignored: a failing netsh never
# fails the install.
CUSTOM_ACTION_TYPE = 34 | 0x40 | 0x400 | 0x800
VISTA = "VersionNT >= 600"
FIREWALL_ON = 'FIREWALL <> "0"'
INSTALLING = 'NOT REMOVE~="ALL"'
# Not when a major upgrade removes the old version (Windows sets
# UPGRADINGPRODUCTCODE then): the new version keeps the rule.
REMOVING = 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'

FIREWALL_SEQUENCE = [
    ("FirewallClear", f"{INSTALLING} AND {FIREWALL_ON} AND {VISTA}", 6010),
    ("FirewallAllow", f"{INSTALLING} AND {FIREWALL_ON} AND {VISTA}", 6020),
    ("FirewallAllowXP", f"{INSTALLING} AND {FIREWALL_ON} AND NOT ({VISTA})", 6030),
    ("FirewallAllowXPStandard", f"{INSTALLING} AND {FIREWALL_ON} AND NOT ({VISTA})", 6040),
    ("FirewallRemove", f"{REMOVING} AND {FIREWALL_ON} AND {VISTA}", 6050),
    ("FirewallRemoveXP", f"{REMOVING} AND {FIREWALL_ON} AND NOT ({VISTA})", 6060),
]


def firewall_sequence(arch):
    """XP's firewall only in the x86 package: the x64 one needs Vista or later."""
    return [row for row in FIREWALL_SEQUENCE if arch == "x86" or "XP" not in row[0]]


EXECUTE_SEQUENCE = [
    ("LaunchConditions", None, 100),
    ("FindRelatedProducts", None, 200),
    ("CostInitialize", None, 800),
    ("FileCost", None, 900),
    ("CostFinalize", None, 1000),
    ("InstallValidate", None, 1400),
    ("InstallInitialize", None, 1500),
    # The version before goes first, inside this install's transaction:
    # whatever its removal does to the firewall, this install's rule comes
    # after it (Wine removes it without UPGRADINGPRODUCTCODE).
    ("RemoveExistingProducts", None, 1510),
    ("ProcessComponents", None, 1600),
    ("UnpublishFeatures", None, 1800),
    ("RemoveShortcuts", None, 3200),
    ("RemoveFiles", None, 3500),
    ("RemoveFolders", None, 3600),
    ("CreateFolders", None, 3700),
    ("InstallFiles", None, 4000),
    ("CreateShortcuts", None, 4500),
    ("RegisterUser", None, 6000),
    ("RegisterProduct", None, 6100),
    ("PublishFeatures", None, 6300),
    ("PublishProduct", None, 6400),
    ("InstallFinalize", None, 6600),
]

UI_SEQUENCE = [
    ("LaunchConditions", None, 100),
    ("FindRelatedProducts", None, 200),
    ("CostInitialize", None, 800),
    ("FileCost", None, 900),
    ("CostFinalize", None, 1000),
    ("ExecuteAction", None, 1300),
]


def tables(arch, version, files):
    """{file name: IDT bytes} of every table but the summary information."""
    _, netsh, _, is64 = ARCHITECTURES[arch]
    plan = file_plan(arch)
    t = {}
    t["_ForceCodepage.idt"] = f"\r\n\r\n{CODEPAGE}\t_ForceCodepage\r\n".encode("ascii")

    product = product_version(version)
    properties = [
        ("ProductCode", code("product", arch, version)),
        ("ProductName", f"{NAME} {version} ({arch})"),
        ("ProductVersion", product),
        ("ProductLanguage", LANGUAGE),
        ("Manufacturer", MANUFACTURER),
        ("UpgradeCode", UPGRADE_CODES[arch]),
        ("ALLUSERS", 1),
        ("ARPPRODUCTICON", ICON),
        ("ARPNOMODIFY", 1),
        ("ARPCOMMENTS", "Ludrow（接收端）和 Fennic（发送端）：TCP 套接字教学程序"),
        ("FIREWALL", 1),
        ("SecureCustomProperties", "OLDPRODUCTFOUND;NEWERPRODUCTFOUND;FIREWALL"),
    ]
    t["Property.idt"] = idt(["Property", "Value"], ["s72", "l0"], ["Property"], "Property", properties)

    t["Directory.idt"] = idt(["Directory", "Directory_Parent", "DefaultDir"], ["s72", "S72", "l255"], ["Directory"],
                             "Directory", [(d, p, long_name(s, n)) for d, p, s, n in directory_plan(arch)])

    # One component a file, each kept by its file, its id named by its place.
    components, file_rows, feature_components = [], [], []
    for sequence, (key, member, directory, short) in enumerate(plan, 1):
        component = "C_" + key
        components.append((component, code("component", arch, member), directory, 256 if is64 else 0, None, key))
        feature_components.append(("Kit", component))
        data = files[key]
        versioned = file_version(data) if key.endswith((".exe", ".dll")) else None
        name = os.path.basename(member)
        file_rows.append((key, component, long_name(short, None if name == short else name), len(data),
                          versioned, LANGUAGE if versioned else None, 512, sequence))
    t["Component.idt"] = idt(["Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"],
                             ["s72", "S38", "s72", "i2", "S255", "S72"], ["Component"], "Component", components)
    t["File.idt"] = idt(["File", "Component_", "FileName", "FileSize", "Version", "Language", "Attributes",
                         "Sequence"], ["s72", "s72", "l255", "i4", "S72", "S20", "I2", "i2"], ["File"], "File",
                        file_rows)
    t["Feature.idt"] = idt(["Feature", "Feature_Parent", "Title", "Description", "Display", "Level", "Directory_",
                            "Attributes"], ["s38", "S38", "L64", "L255", "I2", "i2", "S72", "i2"], ["Feature"],
                           "Feature", [("Kit", None, NAME, "Ludrow、Fennic、ostrel.dll、SDK 和使用说明", 1, 1,
                                        "INSTALLDIR", 0)])
    t["FeatureComponents.idt"] = idt(["Feature_", "Component_"], ["s38", "s72"], ["Feature_", "Component_"],
                                     "FeatureComponents", feature_components)
    t["Media.idt"] = idt(["DiskId", "LastSequence", "DiskPrompt", "Cabinet", "VolumeLabel", "Source"],
                         ["i2", "i2", "L64", "S255", "S32", "S72"], ["DiskId"], "Media",
                         [(1, len(plan), None, "#" + CABINET, None, None)])

    shortcuts = [(s, "KitMenuFolder", long_name(short, name), "C_" + key, f"[#{key}]", None, description,
                  None, None, None, None, "INSTALLDIR") for s, key, short, name, description in SHORTCUTS]
    t["Shortcut.idt"] = idt(["Shortcut", "Directory_", "Name", "Component_", "Target", "Arguments", "Description",
                             "Hotkey", "Icon_", "IconIndex", "ShowCmd", "WkDir"],
                            ["s72", "s72", "l128", "s72", "s72", "S255", "L255", "I2", "S72", "I2", "I2", "S72"],
                            ["Shortcut"], "Shortcut", shortcuts)
    # The menu folder goes with the last of its shortcuts.
    t["RemoveFile.idt"] = idt(["FileKey", "Component_", "FileName", "DirProperty", "InstallMode"],
                              ["s72", "s72", "L255", "s72", "i2"], ["FileKey"], "RemoveFile",
                              [("KitMenuFolder", "C_Ludrow.exe", None, "KitMenuFolder", 2)])
    t["Icon.idt"] = idt(["Name", "Data"], ["s72", "v0"], ["Name"], "Icon", [(ICON, ICON)])

    # Older versions are removed (major upgrade); a newer one stops the install.
    t["Upgrade.idt"] = idt(["UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove",
                            "ActionProperty"], ["s38", "S20", "S20", "S255", "i4", "S255", "s72"],
                           ["UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes"], "Upgrade",
                           [(UPGRADE_CODES[arch], "0.0.0", product, None, 256, None, "OLDPRODUCTFOUND"),
                            (UPGRADE_CODES[arch], product, None, None, 2, None, "NEWERPRODUCTFOUND")])
    oldest = ("VersionNT64 >= 600", "这个安装包需要 64 位的 Windows Vista 或更新的 Windows；32 位 Windows 请用 x86 安装包。") \
        if is64 else ("VersionNT > 501 OR (VersionNT = 501 AND ServicePackLevel >= 3)",
                      "这个安装包需要 Windows XP SP3 或更新的 Windows。")
    t["LaunchCondition.idt"] = idt(["Condition", "Description"], ["s255", "l255"], ["Condition"], "LaunchCondition",
                                   [oldest, ("NOT NEWERPRODUCTFOUND", f"已经安装了更新版本的{NAME}。")])

    commands = firewall_commands(netsh)
    t["CustomAction.idt"] = idt(["Action", "Type", "Source", "Target"], ["s72", "i2", "S72", "S255"], ["Action"],
                                "CustomAction",
                                [(a, CUSTOM_ACTION_TYPE, netsh, commands[a]) for a, _, _ in firewall_sequence(arch)])
    t["InstallExecuteSequence.idt"] = idt(["Action", "Condition", "Sequence"], ["s72", "S255", "I2"], ["Action"],
                                          "InstallExecuteSequence", EXECUTE_SEQUENCE + firewall_sequence(arch))
    t["InstallUISequence.idt"] = idt(["Action", "Condition", "Sequence"], ["s72", "S255", "I2"], ["Action"],
                                     "InstallUISequence", UI_SEQUENCE)
    return t


def filetime_text(epoch):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(epoch))


def summary(arch, version, package_code, epoch):
    platform = ARCHITECTURES[arch][2]
    rows = [
        (1, CODEPAGE),
        (2, "安装数据库"),
        (3, f"{NAME} {version} ({arch})"),
        (4, MANUFACTURER),
        (5, "Installer,TCP,Socket"),
        (6, "Ludrow、Fennic 和 ostrel.dll 的 Windows Installer 安装包"),
        (7, f"{platform};{LANGUAGE}"),
        (9, package_code),
        (12, filetime_text(epoch)),
        (13, filetime_text(epoch)),
        (14, 200),   # Windows Installer 2.0, as XP SP3 and every x64 Windows have
        (15, 2),     # long file names, files in a cabinet
        (18, "Varnesse make_msi"),
        (19, 2),     # read-only recommended
    ]
    return idt(["PropertyId", "Value"], ["i2", "l255"], ["PropertyId"], "_SummaryInformation", rows)


def write_cabinet(path, files, plan, epoch, scratch):
    """gcab's MSZIP cabinet, the files in the File table's order, named by their keys."""
    folder = os.path.join(scratch, "cab")
    os.makedirs(folder)
    names = []
    for key, _, _, _ in plan:
        with open(os.path.join(folder, key), "wb") as f:
            f.write(files[key])
        os.utime(os.path.join(folder, key), (epoch, epoch))
        names.append(key)
    result = subprocess.run(["gcab", "--create", "--zip", "--nopath", path, *names], cwd=folder,
                            capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    if result.returncode != 0:
        raise MsiError(f"gcab failed:\n{result.stderr}")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(prefix):
    # msidb reads the summary's times as local times: UTC makes them the ones written.
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", TZ="UTC",
                WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                WINELOADER=os.environ.get("KIT_WINE64", "/usr/lib/wine/wine64"))


def msidb(prefix, arguments):
    env = wine_environment(prefix)
    result = subprocess.run([env["WINELOADER"], "msidb.exe", *arguments], env=env, capture_output=True,
                            stdin=subprocess.DEVNULL)
    said = (result.stdout + result.stderr).decode("utf-8", errors="replace").strip()
    if result.returncode != 0:
        raise MsiError(f"msidb {' '.join(arguments)} failed ({result.returncode}): {said}")


def stop_wineserver(prefix):
    server = os.path.join(os.path.dirname(os.environ.get("KIT_WINE64", "/usr/lib/wine/wine64")), "wineserver")
    subprocess.run([server, "-w"], env=wine_environment(prefix), capture_output=True)


# The compound file: header fields and directory entries (MS-CFB).
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE


def clear_compound_file_times(data):
    """The file with every directory entry's creation and change time set to
    zero (MS-CFB allows it), so that the time of the build does not show."""
    data = bytearray(data)
    if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
        raise MsiError("msidb wrote no compound file")
    size = 1 << struct.unpack_from("<H", data, 0x1E)[0]

    def offset(sector):  # the header takes the place of sector -1
        return (sector + 1) * size

    # The FAT's sectors: 109 in the header, the rest in a chain of DIFAT sectors.
    fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s not in (FREE, END_OF_CHAIN)]
    difat = struct.unpack_from("<I", data, 0x44)[0]
    while difat not in (FREE, END_OF_CHAIN):
        entries = struct.unpack_from(f"<{size // 4}I", data, offset(difat))
        fat_sectors += [s for s in entries[:-1] if s not in (FREE, END_OF_CHAIN)]
        difat = entries[-1]
    fat = []
    for s in fat_sectors:
        fat += struct.unpack_from(f"<{size // 4}I", data, offset(s))
    sector = struct.unpack_from("<I", data, 0x30)[0]
    seen = set()
    while sector not in (FREE, END_OF_CHAIN):
        if sector in seen or sector >= len(fat):
            raise MsiError("the compound file's directory chain is broken")
        seen.add(sector)
        for entry in range(offset(sector), offset(sector) + size, 128):
            data[entry + 100:entry + 116] = bytes(16)
        sector = fat[sector]
    return bytes(data)


def build_package(arch, version, files, icon, epoch, out, prefix):
    plan = file_plan(arch)
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "tables")
        os.makedirs(os.path.join(folder, "Icon"))
        with open(os.path.join(folder, "Icon", ICON), "wb") as f:
            f.write(icon)
        cabinet = os.path.join(folder, CABINET)
        write_cabinet(cabinet, files, plan, epoch, scratch)
        table_files = tables(arch, version, files)
        # The package code names these contents: the tables, the icon, the cabinet.
        digest = hashlib.sha256()
        for name in sorted(table_files):
            digest.update(name.encode() + b"\0" + table_files[name] + b"\0")
        digest.update(icon + b"\0" + read(cabinet))
        package_code = code("package", digest.hexdigest())
        table_files["_SummaryInformation.idt"] = summary(arch, version, package_code, epoch)
        for name, data in table_files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        database = os.path.join(scratch, "package.msi")
        order = ["_ForceCodepage.idt"] + sorted(n for n in table_files if n != "_ForceCodepage.idt")
        msidb(prefix, ["-c", "-d", windows_path(database), "-f", windows_path(folder), "-i", *order])
        msidb(prefix, ["-d", windows_path(database), "-a", windows_path(cabinet)])
        data = clear_compound_file_times(read(database))
    partial = out + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, out)
    return package_code


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="Writes the Windows Installer packages.")
    p.add_argument("--zip", required=True, help="the zip that make_dist.py wrote")
    p.add_argument("--source", default=os.path.dirname(here), help="the source tree")
    p.add_argument("--out-dir", help="where the packages go (default: beside the zip)")
    p.add_argument("--version", help="the kit's version A.B.C.D (default: the project's VERSION)")
    p.add_argument("--arch", choices=sorted(ARCHITECTURES), action="append",
                   help="only this architecture's package (default: both)")
    p.add_argument("--prefix", help="the Wine prefix that msidb runs in (default: a scratch one, removed after)")
    args = p.parse_args(argv)
    out_dir = args.out_dir or os.path.dirname(os.path.abspath(args.zip))
    scratch_prefix = None
    try:
        version = args.version or project_version(args.source)
        product_version(version)
        dist = load_tool(args.source, "make_dist")
        try:
            epoch = dist.source_date_epoch(args.source)
        except dist.DistError as e:
            raise MsiError(str(e)) from None
        icon = load_tool(args.source, "make_icon").icon_file([(48, 8), (32, 8), (16, 8), (48, 24), (32, 24), (16, 24)])
        prefix = args.prefix
        if not prefix:
            scratch_prefix = tempfile.mkdtemp(prefix="kit-msidb-")
            prefix = os.path.join(scratch_prefix, "prefix")
        os.makedirs(out_dir, exist_ok=True)
        for arch in args.arch or ARCHITECTURES:
            files = zip_files(args.zip, arch)
            out = os.path.join(out_dir, f"{FOLDER}-{arch}.msi")
            package_code = build_package(arch, version, files, icon, epoch, out, os.path.abspath(prefix))
            data = read(out)
            print(f"{hashlib.sha256(data).hexdigest()}  {os.path.basename(out)} ({len(data)} bytes, "
                  f"product {product_version(version)}, package code {package_code})")
    except MsiError as e:
        print(f"make_msi: {e}", file=sys.stderr)
        return 1
    finally:
        if scratch_prefix:
            stop_wineserver(os.path.join(scratch_prefix, "prefix"))
            shutil.rmtree(scratch_prefix, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
