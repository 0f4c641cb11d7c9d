#!/usr/bin/env python3
"""The Debian packages libostrel1 and libostrel-dev as a Linux lab meets them.

    library_packages_test.py build  --source DIR --amd64-tree DIR --arm64-tree DIR --work DIR
    library_packages_test.py ludrow --source DIR --x64-tree DIR --work DIR
    library_packages_test.py reset  --work DIR

build: writes the packages of both architectures with make_library_debs.py,
checks them as Debian does (lintian: no error, no warning), their files, and
the library in them: TcpSendString alone in its dynamic symbols, its SONAME,
libostrel1's Depends against the symbol versions that the library needs
(objdump -T; libstdc++6's first versions from this machine's symbols file),
no RPATH, BIND_NOW, relro, the stack protector, no build path in any file.
Unpacks them into a scratch root per architecture (dpkg-deb -x) and builds
the examples from the unpacked files only, as a student does: the C example
with gcc and pkg-config (amd64, and arm64 with the cross compiler), the
CMake example with find_package(ostrel). The example programs then run
under sdk/tests/send_example_test.cpp (the CTest fixture sdk_packages).

ludrow: Ludrow under Wine (the x64 tree's) listens; the C, CMake and Python
examples from the unpacked amd64 packages each send it a text, which its
log shows.

reset: the Python example's library, with SIGPIPE's default action as a C
program has it, sends 16 MiB to a peer that resets the connection after a
few bytes: the call answers 0 and the process goes on.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
VERSION_NODE = "OSTREL_1"

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def must(command, **kw):
    result = run(command, **kw)
    if result.returncode != 0:
        raise SystemExit(f"FAILED: {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def expected_contents(arch):
    """{package: (files, links)} as the package must hold them."""
    lib = f"usr/lib/{TRIPLETS[arch]}"
    docs = lambda name: [f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.gz"]
    examples = "usr/share/doc/libostrel-dev/examples"
    return {
        "libostrel1": ([f"{lib}/libostrel.so.1.0.0"] + docs("libostrel1"),
                       {f"{lib}/libostrel.so.1": "libostrel.so.1.0.0"}),
        "libostrel-dev": (["usr/include/ostrel.h", f"{lib}/pkgconfig/ostrel.pc",
                           f"{lib}/cmake/ostrel/ostrelConfig.cmake",
                           f"{lib}/cmake/ostrel/ostrelConfigVersion.cmake",
                           f"{lib}/cmake/ostrel/ostrelTargets.cmake",
                           f"{lib}/cmake/ostrel/ostrelTargets-relwithdebinfo.cmake",
                           f"{examples}/c/send.c", f"{examples}/cmake/CMakeLists.txt",
                           f"{examples}/python/send.py"] + docs("libostrel-dev"),
                          {f"{lib}/libostrel.so": "libostrel.so.1"}),
    }


def contents(deb):
    """(files {path: mode}, links {path: target}, owners) from dpkg-deb -c."""
    files, links, owners = {}, {}, set()
    for line in must(["dpkg-deb", "-c", deb]).splitlines():
        parts = line.split(None, 5)
        mode, owner, path = parts[0], parts[1], parts[5]
        owners.add(owner)
        path = path[2:]
        if mode.startswith("l"):
            path, _, target = path.partition(" -> ")
            links[path] = target
        elif mode.startswith("-"):
            files[path] = mode
    return files, links, owners


def lintian(deb):
    return run(["lintian", "--display-level", ">=pedantic", "--display-experimental",
                "--show-overrides", "--fail-on", "error,warning", deb])


def check_lintian(deb, result):
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXON]: ", line)]
    print(f"lintian {os.path.basename(deb)}:\n  " + ("\n  ".join(tags) if tags else "(nothing)"))
    check(result.returncode == 0 and not any(t[0] in "EW" for t in tags),
          f"lintian reports no error and no warning on {os.path.basename(deb)}")


def check_library(arch, library):
    name = f"{arch} libostrel.so.1.0.0"
    defined = must([f"{TRIPLETS[arch]}-nm", "-D", "--defined-only", library])
    print(f"nm -D --defined-only ({arch}):\n  " + "\n  ".join(defined.splitlines()))
    symbols = sorted(line.split()[-1] for line in defined.splitlines() if line.strip())
    check(symbols == [VERSION_NODE, f"TcpSendString@@{VERSION_NODE}"],
          f"{name} defines TcpSendString alone, under {VERSION_NODE}: {symbols}")
    undefined = must([f"{TRIPLETS[arch]}-nm", "-D", "--undefined-only", library])
    check("__stack_chk_fail" in undefined, f"{name} is built with the stack protector")
    dynamic = must(["readelf", "-dW", library])
    print(f"readelf -d ({arch}):\n  " + "\n  ".join(dynamic.splitlines()))
    check("Library soname: [libostrel.so.1]" in dynamic, f"{name} has the SONAME libostrel.so.1")
    check("RPATH" not in dynamic and "RUNPATH" not in dynamic, f"{name} has no RPATH and no RUNPATH")
    check(re.search(r"\(FLAGS\)\s+BIND_NOW", dynamic) is not None and "NOW" in dynamic,
          f"{name} binds now")
    check("GNU_RELRO" in must(["readelf", "-lW", library]), f"{name} has a read-only relocation segment")
    machine = must(["readelf", "-hW", library])
    check(("AArch64" if arch == "arm64" else "X86-64") in machine, f"{name} is an {arch} library")


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def libstdcxx_first_versions():
    """{GLIBCXX_/CXXABI_ node: first libstdc++6 version with it}, from this
    machine's libstdc++6 symbols file, Debian's own record of them."""
    path = must(["dpkg-query", "--control-path", f"libstdc++6:{must(['dpkg', '--print-architecture']).strip()}",
                 "symbols"]).strip()
    with open(path, encoding="utf-8") as f:
        return dict(re.findall(r"^ ((?:GLIBCXX|CXXABI)_[0-9.]+)@\1 ([0-9.]+)$", f.read(), re.M))


def depends_from_symbols(arch, library):
    """The Depends that the library's own symbol versions (objdump -T) call for:
    libc6 from its newest GLIBC_ version on, libstdc++6 from the first version
    that has all of its GLIBCXX_ and CXXABI_ versions."""
    dump = must([f"{TRIPLETS[arch]}-objdump", "-T", library], env=dict(os.environ, LC_ALL="C"))
    needed = sorted(set(re.findall(r"\(([A-Z]+_[0-9.]+)\)", dump)))
    print(f"objdump -T ({arch}), the symbol versions it needs: {' '.join(needed)}")
    glibc = max((v[len("GLIBC_"):] for v in needed if v.startswith("GLIBC_")), key=version_key)
    first = libstdcxx_first_versions()
    libstdcxx = max((first[v] for v in needed if v.startswith(("GLIBCXX_", "CXXABI_"))), key=version_key)
    return f"libc6 (>= {glibc}), libstdc++6 (>= {libstdcxx})"


def sh_build(command, env, what):
    """A build line as a student types it, through the shell."""
    result = run(["sh", "-c", command], env=env)
    print(f"$ {command}\n{result.stdout}{result.stderr}", end="")
    return check(result.returncode == 0, what)


def pkg_config_env(root, arch):
    return dict(os.environ, PKG_CONFIG_LIBDIR=f"{root}/usr/lib/{TRIPLETS[arch]}/pkgconfig",
                PKG_CONFIG_SYSROOT_DIR=root)


def cmd_build(args):
    work = os.path.abspath(args.work)
    arm64_library = os.path.join(args.arm64_tree, "ostrel", "libostrel.so.1.0.0")
    if not os.path.isfile(arm64_library):
        raise SystemExit(f"FAILED: no {arm64_library}: build the arm64 tree first (./kit test does)")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    debs = os.path.join(work, "debs")
    print(must([sys.executable, os.path.join(args.source, "tools", "make_library_debs.py"),
                "--source", args.source, "--tree", f"amd64={args.amd64_tree}",
                "--tree", f"arm64={args.arm64_tree}", "--out", debs]), end="")
    version = must(["dpkg-deb", "-f", os.path.join(debs, sorted(os.listdir(debs))[0]), "Version"]).strip()
    places = [os.path.realpath(args.source).encode(), os.path.realpath(args.amd64_tree).encode(),
              os.path.realpath(args.arm64_tree).encode()]

    # lintian takes seconds per package: all four at once.
    names = [f"{package}_{version}_{arch}.deb" for arch in TRIPLETS for package in expected_contents(arch)]
    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        linted = dict(zip(names, pool.map(lintian, [os.path.join(debs, n) for n in names])))

    # Not even before stripping: a path in the debugging information changes
    # the build ID, which stays.
    for arch, built in (("amd64", os.path.join(args.amd64_tree, "sdk", "lib", "libostrel.so.1.0.0")),
                        ("arm64", arm64_library)):
        with open(built, "rb") as f:
            data = f.read()
        check(not any(p in data for p in places), f"the {arch} tree's {built} names no build path")

    for arch in TRIPLETS:
        root = os.path.join(work, f"root-{arch}")
        for package, (files, links) in expected_contents(arch).items():
            deb = os.path.join(debs, f"{package}_{version}_{arch}.deb")
            if not check(os.path.isfile(deb), f"{os.path.basename(deb)} is written"):
                continue
            check_lintian(deb, linted[os.path.basename(deb)])
            have_files, have_links, owners = contents(deb)
            check(sorted(have_files) == sorted(files),
                  f"{package} ({arch}) holds exactly {sorted(files)}: {sorted(have_files)}")
            check(have_links == links, f"{package} ({arch}) has the links {links}: {have_links}")
            check(set(have_files.values()) == {"-rw-r--r--"} and owners == {"root/root"},
                  f"{package} ({arch}): files 0644, owned by root")
            must(["dpkg-deb", "-x", deb, root])
            fields = must(["dpkg-deb", "-f", deb, "Depends", "Multi-Arch", "Architecture"])
            print(f"{package} ({arch}):\n  " + "\n  ".join(fields.splitlines()))
            check(f"Architecture: {arch}" in fields and "Multi-Arch: same" in fields,
                  f"{package} ({arch}) is Multi-Arch: same for {arch}")
            if package == "libostrel1":
                depends = re.search(r"^Depends: (.*)$", fields, re.M)
                library = os.path.join(root, f"usr/lib/{TRIPLETS[arch]}/libostrel.so.1.0.0")
                wanted = depends_from_symbols(arch, library)
                check(depends is not None and depends.group(1) == wanted,
                      f"libostrel1 ({arch}) depends on what its library's symbol versions need, {wanted}: "
                      f"{depends and depends.group(1)}")
            else:
                check(f"Depends: libostrel1 (= {version})" in fields, f"libostrel-dev ({arch}) depends on its library")
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        data = f.read()
                    shown = os.path.relpath(path, root)
                    check(not any(p in data for p in places), f"{arch} {shown} names no build path")
        check_library(arch, os.path.join(root, f"usr/lib/{TRIPLETS[arch]}/libostrel.so.1.0.0"))

    # The examples, built from the unpacked files only.
    examples = "usr/share/doc/libostrel-dev/examples"
    amd64, arm64 = os.path.join(work, "root-amd64"), os.path.join(work, "root-arm64")
    env = pkg_config_env(amd64, "amd64")
    flags = run(["pkg-config", "--cflags", "--libs", "ostrel"], env=env).stdout.split()
    check(flags == [f"-I{amd64}/usr/include", f"-L{amd64}/usr/lib/x86_64-linux-gnu", "-lostrel"],
          f"pkg-config --cflags --libs ostrel gives the unpacked folders: {flags}")
    os.makedirs(os.path.join(work, "amd64"))
    sh_build(f"gcc {amd64}/{examples}/c/send.c $(pkg-config --cflags --libs ostrel) -o {work}/amd64/send",
             env, "the C example builds with gcc and pkg-config")
    # The header in C++ as well, and strict C: TcpSendString is all it declares on Linux.
    probe = os.path.join(work, "amd64", "probe.cpp")
    with open(probe, "w") as f:
        f.write('#include <ostrel.h>\n'
                'int main() { return TcpSendString(nullptr, 0, nullptr); }\n'
                '#ifdef OSTREL_SAMPLES_VISIBLE\nCOstrel sample;\n#endif\n')
    sh_build(f"g++ -Wall -Wextra -Werror {probe} $(pkg-config --cflags --libs ostrel) -o {work}/amd64/probe",
             env, "a C++ program builds against the header and the library")
    sh_build(f"g++ -DOSTREL_SAMPLES_VISIBLE -c {probe} $(pkg-config --cflags ostrel) -o {work}/amd64/probe.o"
             " 2>/dev/null; test $? -ne 0", env, "the header declares no samples on Linux")
    sh_build(f"gcc -std=c90 -pedantic-errors -Wall -Wextra -Werror -c {amd64}/{examples}/c/send.c "
             f"$(pkg-config --cflags ostrel) -o {work}/amd64/send.o", env, "the header is strict C90")
    cmake_build = os.path.join(work, "amd64", "cmake")
    sh_build(f"cmake -S {amd64}/{examples}/cmake -B {cmake_build} -DCMAKE_PREFIX_PATH={amd64}/usr "
             f"-DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build {cmake_build} >/dev/null",
             dict(os.environ), "the CMake example builds with find_package(ostrel)")
    os.makedirs(os.path.join(work, "arm64"))
    sh_build(f"aarch64-linux-gnu-gcc {arm64}/{examples}/c/send.c $(pkg-config --cflags --libs ostrel) "
             f"-o {work}/arm64/send", pkg_config_env(arm64, "arm64"),
             "the arm64 C example builds with the cross compiler and pkg-config")
    for program, arch in ((f"{work}/amd64/send", "amd64"), (f"{cmake_build}/send", "amd64"),
                          (f"{work}/arm64/send", "arm64")):
        if os.path.isfile(program):
            dynamic = must(["readelf", "-dW", program])
            check("Shared library: [libostrel.so.1]" in dynamic, f"{program} needs libostrel.so.1")
            check(("AArch64" if arch == "arm64" else "X86-64") in must(["readelf", "-hW", program]),
                  f"{program} is an {arch} program")
    return finish()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cmd_ludrow(args):
    work = os.path.abspath(args.work)
    amd64 = os.path.join(work, "root-amd64")
    examples = f"{amd64}/usr/share/doc/libostrel-dev/examples"
    driver = os.path.join(args.x64_tree, "bin", "ludrow_log_driver.exe")
    ludrow = os.path.join(args.x64_tree, "bin", "Ludrow.exe")
    for needed in (driver, ludrow, f"{work}/amd64/send", f"{work}/amd64/cmake/send"):
        if not os.path.isfile(needed):
            raise SystemExit(f"FAILED: no {needed}")
    port = free_port()
    senders = [
        ("the C example", [f"{work}/amd64/send"], "Linux lab: C with pkg-config"),
        ("the CMake example", [f"{work}/amd64/cmake/send"], "Linux lab: C with CMake"),
        ("the Python example", [sys.executable, f"{examples}/python/send.py"], "Linux lab: Python ctypes"),
    ]
    env = dict(os.environ, LD_LIBRARY_PATH=f"{amd64}/usr/lib/x86_64-linux-gnu")
    wine = subprocess.Popen([os.path.join(args.source, "cmake", "wine-run"), args.x64_tree, "--own-desktop",
                             driver, ludrow, str(port), str(len(senders))],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8",
                            errors="replace")
    lines = []
    try:
        for line in wine.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("listening on"):
                break
        check(any(l.startswith("listening on") for l in lines), f"Ludrow listens on port {port}")
        for what, command, text in senders:
            result = run(command + ["127.0.0.1", str(port), text], env=env, timeout=60)
            check(result.returncode == 0 and f"sent to 127.0.0.1:{port}" in result.stdout,
                  f"{what} sends to Ludrow: {result.returncode} {result.stdout}{result.stderr}".strip())
        rest, _ = wine.communicate(timeout=180)
        lines += rest.splitlines()
    finally:
        if wine.poll() is None:
            wine.kill()
            wine.wait()
    print("Ludrow's log:\n  " + "\n  ".join(lines))
    check(wine.returncode == 0, f"the driver saw every text logged (status {wine.returncode})")
    log = "\n".join(lines)
    for what, _, text in senders:
        check(f"收到数据: [{text}]" in log, f"Ludrow logs the text of {what}: 收到数据: [{text}]")
    return finish()


def cmd_reset(args):
    work = os.path.abspath(args.work)
    python_examples = f"{work}/root-amd64/usr/share/doc/libostrel-dev/examples/python"
    listener = socket.socket()
    # A small receive buffer: the sender is still sending when the reset comes.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    port = listener.getsockname()[1]
    arrived = []

    def reset_after_a_few_bytes():
        peer, _ = listener.accept()
        with peer:
            peer.settimeout(30)
            arrived.append(len(peer.recv(1000)))
            time.sleep(0.2)
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    peer = threading.Thread(target=reset_after_a_few_bytes)
    peer.start()
    script = ("import signal, sys\n"
              "signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # as a C program has it\n"
              f"sys.path.insert(0, {python_examples!r})\n"
              "import send\n"
              f"answer = send.load_library().TcpSendString(b'127.0.0.1', {port}, b'x' * (16 << 20))\n"
              "print('answer', answer)\n")
    env = dict(os.environ, LD_LIBRARY_PATH=f"{work}/root-amd64/usr/lib/x86_64-linux-gnu")
    result = run([sys.executable, "-c", script], env=env, timeout=60)
    peer.join(60)
    listener.close()
    print(f"status {result.returncode}, output {result.stdout.strip()!r} {result.stderr.strip()}")
    check(bool(arrived) and arrived[0] > 0, "the peer got the first bytes before it reset the connection")
    check(result.returncode != -signal.SIGPIPE, "no SIGPIPE")
    check(result.returncode == 0 and result.stdout.strip() == "answer 0",
          "the process goes on after the call, which answers 0")
    return finish()


def finish():
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    return 0


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=("build", "ludrow", "reset"))
    p.add_argument("--source")
    p.add_argument("--amd64-tree")
    p.add_argument("--arm64-tree")
    p.add_argument("--x64-tree")
    p.add_argument("--work", required=True)
    args = p.parse_args(argv)
    return {"build": cmd_build, "ludrow": cmd_ludrow, "reset": cmd_reset}[args.command](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
