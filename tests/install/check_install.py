#!/usr/bin/env python3
"""Checks of what installing puts on a machine: the tree and its modes, the systemd unit, the
launchd property list, the manual page and the Debian package.

Usage: check_install.py CHECK BUILD_DIR SYSTEM_UNITS, with CHECK one of tree, unit, plist,
manpage, deb, and SYSTEM_UNITS the build's COREHELPER_INSTALL_SYSTEM_UNITS. Exit status 77
means skipped: a tool the check needs is missing.
"""
import os
import plistlib
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
MACOS = sys.platform == "darwin"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def skip_without(tool):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed")
        sys.exit(SKIP)


def run(command, env=None, check=True):
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")
    return result


def layout(prefix, system_units):
    """The files an install puts there, by final path, with their modes."""
    unit_dir = f"{prefix}/share/corehelper"
    plist_dir = f"{prefix}/share/corehelper"
    if system_units:
        if MACOS:
            plist_dir = "/Library/LaunchDaemons"
        else:
            unit_dir = f"{prefix}/lib/systemd/system"
    return {
        f"{prefix}/sbin/corehelper": 0o755,
        f"{unit_dir}/corehelper.service": 0o644,
        f"{plist_dir}/corehelper.plist": 0o644,
        f"{prefix}/share/man/man8/corehelper.8": 0o644,
    }


def install(build, destdir, prefix, system_units=None):
    """Installs the build; with system_units given, through the install script, which takes the
    option as it stands, else as `make install` does."""
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    if system_units is None:
        run(["cmake", "--install", build, "--prefix", prefix], env=env)
    else:
        run(["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}",
             f"-DCOREHELPER_INSTALL_SYSTEM_UNITS={'ON' if system_units else 'OFF'}",
             "-P", f"{build}/cmake_install.cmake"], env=env)


def tree_modes(root):
    """Every entry under root, by path below it, with its type and permission bits."""
    return {"/" + str(path.relative_to(root)): path.lstat().st_mode
            for path in Path(root).rglob("*")}


def with_directories(files):
    """The files and every directory above them, with type and permission bits; directories
    are world-readable."""
    modes = {path: stat.S_IFREG | mode for path, mode in files.items()}
    for path in files:
        for parent in Path(path).parents:
            if str(parent) != "/":
                modes[str(parent)] = stat.S_IFDIR | 0o755
    return modes


def check_rendered(root, files, prefix):
    """The unit, the property list and the page name the installed files."""
    binary = f"{prefix}/sbin/corehelper"
    unit, = (p for p in files if p.endswith(".service"))
    plist, = (p for p in files if p.endswith(".plist"))
    page, = (p for p in files if p.endswith(".8"))
    texts = {p: Path(f"{root}{p}").read_text() for p in (unit, plist, page)}
    expect(f"\nExecStart={binary}\n" in texts[unit], f"{unit} does not start {binary}")
    with open(f"{root}{plist}", "rb") as f:
        arguments = plistlib.load(f)["ProgramArguments"]
    expect(arguments == [binary], f"{plist} starts {arguments}, not {binary}")
    for path in files:
        expect(f"\n.B {path}\n" in texts[page], f"the page does not list {path}")


def check_tree(build, system_units):
    cases = [  # prefix, system units (None: `cmake --install --prefix`, as make install)
        ("/usr/local", None),
        ("/opt/corehelper", False),
        ("/usr", True),
    ]
    for prefix, system_units_case in cases:
        with tempfile.TemporaryDirectory() as destdir:
            install(build, destdir, prefix, system_units_case)
            units = system_units if system_units_case is None else system_units_case
            files = layout(prefix, units)
            found = {path: stat.filemode(mode) for path, mode in tree_modes(destdir).items()}
            wanted = {path: stat.filemode(mode) for path, mode in with_directories(files).items()}
            expect(found == wanted, f"install to {prefix}: found {sorted(found.items())},"
                                    f" wanted {sorted(wanted.items())}")
            check_rendered(destdir, files, prefix)
            built = Path(build, "corehelper").read_bytes()
            expect(Path(f"{destdir}{prefix}/sbin/corehelper").read_bytes() == built,
                   "the installed binary is not the built one")


def check_unit(build, _system_units):
    skip_without("systemd-analyze")
    with tempfile.TemporaryDirectory() as tmp:
        # Installed for real under a scratch prefix, so that ExecStart names an existing binary
        # and Documentation= finds the installed page.
        prefix = f"{tmp}/prefix"
        install(build, None, prefix, False)
        unit = f"{prefix}/share/corehelper/corehelper.service"
        env = dict(os.environ, MANPATH=f"{prefix}/share/man", SYSTEMD_LOG_COLOR="0")
        result = run(["systemd-analyze", "verify", unit], env=env, check=False)
        output = (result.stdout + result.stderr).strip()
        expect(result.returncode == 0 and not output,
               f"systemd-analyze verify {unit} ({result.returncode}):\n{output}")


def check_plist(build, _system_units):
    with tempfile.TemporaryDirectory() as destdir:
        install(build, destdir, "/usr/local", False)
        path = f"{destdir}/usr/local/share/corehelper/corehelper.plist"
        with open(path, "rb") as f:
            plist = plistlib.load(f, fmt=plistlib.FMT_XML)
        expect(plist.get("Label") == "corehelper", f"Label is {plist.get('Label')!r}")
        expect(plist.get("KeepAlive") is True, "KeepAlive is not true: nothing restarts it")
        expect(plist.get("RunAtLoad") is True, "RunAtLoad is not true: it does not start at boot")
        expect("ThrottleInterval" not in plist, "ThrottleInterval changes launchd's throttle")
        expect("UserName" not in plist, "UserName set: the daemon must run as root")
        if shutil.which("plutil"):
            run(["plutil", "-lint", path])


# What a client or an administrator must find in the page, as it reads once rendered.
MANPAGE_PHRASES = [
    "GET /ping", "POST /start", "POST /stop", "GET /logs",
    "invalid args: disallowed arg:", "invalid args: flag",
    "The SHA256 hash of the program requesting execution is:",
    "(os error 13)",
    "403 Forbidden", "405 HTTP method not allowed",
    "415 The request's content-type is not supported", "413 Request body too large",
    "400 Request body read error:", "400 Request body deserialize error:",
    "TOKEN", "COREHELPER_APPROVED_DIGEST", "COREHELPER_APPROVED_CORE",
    "error binding to 127.0.0.1:47890: error creating server listener: description (os error N)",
    "exits with status 0", "SIGTERM", "SIGABRT", "prints nothing in normal operation",
]


def check_manpage(build, _system_units):
    skip_without("groff")
    with tempfile.TemporaryDirectory() as destdir:
        install(build, destdir, "/usr/local", False)
        page = f"{destdir}/usr/local/share/man/man8/corehelper.8"
        result = run(["groff", "-man", "-ww", "-Tutf8", "-z", page], check=False)
        output = (result.stdout + result.stderr).strip()
        expect(result.returncode == 0 and not output, f"groff warns about {page}:\n{output}")
        if shutil.which("man"):
            env = dict(os.environ, MANWIDTH="80", MAN_DISABLE_SECCOMP="1")
            result = run(["man", "-l", page], env=env)
            expect(not result.stderr.strip(), f"man -l warns:\n{result.stderr}")
        text = run(["groff", "-man", "-Tutf8", "-P-cbou", page]).stdout
        # Lines joined, and the typographic minus, hyphen and quote read as typed.
        text = " ".join(text.translate({0x2212: "-", 0x2010: "-", 0x2019: "'"}).split())
        missing = [phrase for phrase in MANPAGE_PHRASES if phrase not in text]
        expect(not missing, f"the page does not say {missing}")


def check_deb(build, system_units):
    skip_without("dpkg-deb")
    with tempfile.TemporaryDirectory() as tmp:
        run(["cpack", "-G", "DEB", "--config", f"{build}/CPackConfig.cmake", "-B", tmp])
        deb, = Path(tmp).glob("*.deb")
        listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
        found = {}
        for line in listing:
            permissions, owner, _size, _date, _time, path = line.split(None, 5)
            expect(owner == "root/root", f"{path} belongs to {owner}")
            found[path.removeprefix(".").rstrip("/")] = permissions
        files = layout("/usr", system_units)
        wanted = {path: stat.filemode(mode) for path, mode in with_directories(files).items()}
        expect(found == wanted, f"the package holds {sorted(found.items())},"
                                f" wanted {sorted(wanted.items())}")

        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libnghttp2", "libstdc++"):
            expect(library in depends, f"the package does not depend on {library}: {depends}")

        unpacked = Path(tmp, "root")
        run(["dpkg-deb", "-x", deb, unpacked])
        check_rendered(unpacked, files, "/usr")

        control = Path(tmp, "control")
        run(["dpkg-deb", "-e", deb, control])
        for script in ("postinst", "prerm", "postrm"):
            path = control / script
            expect(stat.S_IMODE(path.stat().st_mode) == 0o755, f"{script} is not executable")
            run(["sh", "-n", path])


CHECKS = {"tree": check_tree, "unit": check_unit, "plist": check_plist,
          "manpage": check_manpage, "deb": check_deb}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        sys.exit(__doc__)
    check, build, system_units = sys.argv[1], sys.argv[2], sys.argv[3].upper()
    # Whoever installs or packages, with whatever umask, the tree must come out world-readable.
    os.umask(0o077)
    try:
        CHECKS[check](build, system_units in ("ON", "1", "TRUE", "YES"))
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    print(f"{check}: ok")


if __name__ == "__main__":
    main()
