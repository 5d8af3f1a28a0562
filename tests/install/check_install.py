#!/usr/bin/env python3
"""Checks of what installing puts on a machine: the tree and its modes, the systemd unit, the
launchd property list and its newsyslog entry, the manual page, the Debian package, and the
refusal of install-service to install where a user could replace the binary.

Usage: check_install.py CHECK BUILD_DIR SYSTEM_UNITS, with CHECK one of tree, unit, plist,
manpage, deb, ownership, and SYSTEM_UNITS the build's COREHELPER_INSTALL_SYSTEM_UNITS; for deb,
BUILD_DIR is where `make package` left the package (`make lint-package` runs it). Exit
status 77 means skipped: a tool the check needs is missing, or root is needed.
"""
import os
import plistlib
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path
from xml.parsers.expat import ExpatError

SKIP = 77
MACOS = sys.platform == "darwin"
SOURCE = Path(__file__).resolve().parents[2]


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
    newsyslog = f"{prefix}/share/corehelper/corehelper.newsyslog.conf"
    if system_units:
        if MACOS:
            plist_dir = "/Library/LaunchDaemons"
            newsyslog = "/etc/newsyslog.d/corehelper.conf"
        else:
            unit_dir = f"{prefix}/lib/systemd/system"
    return {
        f"{prefix}/sbin/corehelper": 0o755,
        f"{unit_dir}/corehelper.service": 0o644,
        f"{plist_dir}/corehelper.plist": 0o644,
        newsyslog: 0o644,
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
        try:
            arguments = plistlib.load(f)["ProgramArguments"]
        except (ExpatError, plistlib.InvalidFileException) as error:
            raise Failure(f"{plist} does not parse: {error}") from error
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


def newsyslog_entries(path):
    """The entries of a newsyslog.conf file: logfile name -> the other fields."""
    entries = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            entries[fields[0]] = fields[1:]
    return entries


def check_plist(build, _system_units):
    # XML's own characters in the prefix: the property list must escape them, the unit and the
    # page must not.
    prefix = "/opt/R&D <corehelper>"
    with tempfile.TemporaryDirectory() as destdir:
        install(build, destdir, prefix, False)
        check_rendered(destdir, layout(prefix, False), prefix)
        path = f"{destdir}{prefix}/share/corehelper/corehelper.plist"
        with open(path, "rb") as f:
            plist = plistlib.load(f, fmt=plistlib.FMT_XML)
        expect(plist.get("Label") == "corehelper", f"Label is {plist.get('Label')!r}")
        check_daemon_keys(path, plist)
        if shutil.which("plutil"):
            run(["plutil", "-lint", path])

        # newsyslog must rotate the very file the service writes (LOG_FILE), which launchd must not
        # open itself, and signal nobody: without N it would signal syslogd, and a compressing flag
        # would unlink the file the service writes to until its next check.
        log = plist.get("EnvironmentVariables", {}).get("LOG_FILE")
        expect(log is not None, "no LOG_FILE: launchd's file would never follow a rotation")
        expect(not {"StandardOutPath", "StandardErrorPath"} & set(plist),
               "launchd opens the log itself, once: it would not follow a rotation")
        entries = newsyslog_entries(f"{destdir}{prefix}/share/corehelper/corehelper.newsyslog.conf")
        expect(set(entries) == {log}, f"newsyslog rotates {sorted(entries)}, the service logs to {log}")
        fields, = entries.values()
        if fields and ":" in fields[0]:
            fields = fields[1:]  # owner:group
        expect(len(fields) >= 5, f"the newsyslog entry lacks fields: {fields}")
        expect(fields[0] == "640", f"newsyslog makes the new log {fields[0]}, the service 640")
        flags = fields[4]  # after mode, count, size and when
        expect("N" in flags and not set("JZXY") & set(flags),
               f"the newsyslog flags are {flags!r}, not N without compression")

    # The template for an app bundle: the same daemon, the binary named inside the bundle.
    path = SOURCE / "packaging/corehelper.app.plist"
    try:
        with open(path, "rb") as f:
            app = plistlib.load(f, fmt=plistlib.FMT_XML)
    except (ExpatError, plistlib.InvalidFileException) as error:
        raise Failure(f"{path} does not parse: {error}") from error
    check_daemon_keys(path, app)
    program = app.get("BundleProgram", "")
    expect(program.startswith("Contents/") and not {"Program", "ProgramArguments"} & set(app),
           f"{path} runs {program!r}, not a BundleProgram inside the bundle")
    environment = app.get("EnvironmentVariables", {})
    expect(len(environment.get("TOKEN", "")) == 64 and "LOG_FILE" in environment,
           f"{path} sets no TOKEN of 64 digits or no LOG_FILE: {environment}")
    for key in ("ProcessType", "SoftResourceLimits", "KeepAlive", "RunAtLoad"):
        expect(app.get(key) == plist.get(key), f"{path} {key} is {app.get(key)!r},"
                                               f" the standalone's {plist.get(key)!r}")
    if shutil.which("plutil"):
        run(["plutil", "-lint", str(path)])


def check_daemon_keys(path, plist):
    """What both property lists must say about how launchd runs the daemon."""
    expect(plist.get("KeepAlive") is True, f"{path}: KeepAlive is not true: nothing restarts it")
    expect(plist.get("RunAtLoad") is True, f"{path}: RunAtLoad is not true: it does not start at boot")
    expect("ThrottleInterval" not in plist, f"{path}: ThrottleInterval changes launchd's throttle")
    expect("UserName" not in plist, f"{path}: UserName set: the daemon must run as root")
    # Standard (the default) throttles the daemon's I/O, and the core inherits it.
    expect(plist.get("ProcessType") == "Interactive",
           f"{path}: ProcessType is {plist.get('ProcessType')!r}, not Interactive")
    files = plist.get("SoftResourceLimits", {}).get("NumberOfFiles")
    expect(isinstance(files, int) and files >= 1024,
           f"{path}: SoftResourceLimits NumberOfFiles is {files!r}, not at least 1024")
    expect("HardResourceLimits" not in plist, f"{path}: a hard limit caps every core for good")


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


def check_deb(package_build, _system_units):
    """The package `make package` left in package_build (BUILD_DIR names that directory here)."""
    skip_without("dpkg-deb")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    debs = list(Path(package_build).glob(f"corehelper_*_{arch}.deb"))
    if not debs:
        print(f"skipped: no package in {package_build}: run make package")
        sys.exit(SKIP)
    deb, = debs
    with tempfile.TemporaryDirectory() as tmp:
        listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
        found = {}
        for line in listing:
            permissions, owner, _size, _date, _time, path = line.split(None, 5)
            expect(owner == "root/root", f"{path} belongs to {owner}")
            found[path.removeprefix(".").rstrip("/")] = permissions
        found.pop("", None)  # the archive's root, ./
        # What make install puts under /usr with the system unit, as debhelper lays it out: the
        # unit where bookworm's dh_installsystemd reads it, the page compressed, and Debian's
        # changelog, copyright and lintian overrides.
        installed = layout("/usr", True)
        unit = "/lib/systemd/system/corehelper.service"
        installed[unit] = installed.pop("/usr/lib/systemd/system/corehelper.service")
        page = "/usr/share/man/man8/corehelper.8"
        installed[page + ".gz"] = installed.pop(page)
        for added in ("/usr/share/doc/corehelper/changelog.Debian.gz",
                      "/usr/share/doc/corehelper/copyright",
                      "/usr/share/lintian/overrides/corehelper"):
            installed[added] = 0o644
        wanted = {path: stat.filemode(mode) for path, mode in with_directories(installed).items()}
        expect(found == wanted, f"the package holds {sorted(found.items())},"
                                f" wanted {sorted(wanted.items())}")

        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libnghttp2", "libstdc++"):
            expect(library in depends, f"the package does not depend on {library}: {depends}")

        unpacked = Path(tmp, "root")
        run(["dpkg-deb", "-x", deb, unpacked])
        run(["gunzip", f"{unpacked}{page}.gz"])
        as_named = layout("/usr", True)  # the paths the unit and the page give, merged /usr
        (unpacked / "usr/lib/systemd/system").mkdir(parents=True)
        os.replace(f"{unpacked}{unit}", f"{unpacked}/usr/lib/systemd/system/corehelper.service")
        check_rendered(unpacked, as_named, "/usr")

        # The maintainer scripts are debhelper's, generated from the unit.
        control = Path(tmp, "control")
        run(["dpkg-deb", "-e", deb, control])
        for script in ("postinst", "prerm", "postrm"):
            path = control / script
            expect(stat.S_IMODE(path.stat().st_mode) == 0o755, f"{script} is not executable")
            expect("Automatically added by dh_installsystemd" in path.read_text(),
                   f"{script} is not dh_installsystemd's")
            run(["sh", "-n", path])


# install-service's refusal of a binary that a user could replace. Each case changes a tree
# PREFIX/sbin/corehelper owned by root, checks a path in it and names the part refused (None:
# accepted).
def chown_nobody(path):
    os.chown(path, 65534, 65534, follow_symlinks=False)


def remove_sbin(root):
    shutil.rmtree(root / "prefix/sbin")


def link_sbin_to_foreign(root):
    foreign = root / "foreign"
    foreign.mkdir()
    chown_nobody(foreign)
    remove_sbin(root)
    (root / "prefix/sbin").symlink_to(foreign)


def link_binary(root):
    (root / "prefix/sbin/corehelper").unlink()
    (root / "prefix/sbin/corehelper").symlink_to("/bin/true")


def mount_table_with(options):
    """A `mount` first on PATH (root/bin) that lists the real table and one volume more, mounted
    on root/prefix with these options, in the form macOS prints."""
    def change(root):
        (root / "bin").mkdir()
        fake = root / "bin/mount"
        fake.write_text(f"#!/bin/sh\n{shutil.which('mount')}\n"
                        f"echo '/dev/disk9s1 on {root}/prefix (apfs, local, {options})'\n")
        fake.chmod(0o755)
    return change


OWNERSHIP_CASES = [  # name, changes, path checked, path refused
    ("all owned by root", [], "sbin/corehelper", None),
    ("sbin not made yet", [remove_sbin], "sbin", None),
    ("prefix world-writable with the sticky bit", [lambda root: (root / "prefix").chmod(0o1777)],
     "sbin/corehelper", None),
    ("prefix owned by a user", [lambda root: chown_nobody(root / "prefix")], "sbin/corehelper",
     "prefix"),
    ("prefix owned by a user, sbin not made yet",
     [remove_sbin, lambda root: chown_nobody(root / "prefix")], "sbin", "prefix"),
    ("sbin owned by a user", [lambda root: chown_nobody(root / "prefix/sbin")], "sbin",
     "prefix/sbin"),
    ("sbin group-writable", [lambda root: (root / "prefix/sbin").chmod(0o775)], "sbin/corehelper",
     "prefix/sbin"),
    ("binary owned by a user", [lambda root: chown_nobody(root / "prefix/sbin/corehelper")],
     "sbin/corehelper", "prefix/sbin/corehelper"),
    ("binary world-writable", [lambda root: (root / "prefix/sbin/corehelper").chmod(0o757)],
     "sbin/corehelper", "prefix/sbin/corehelper"),
    ("sbin a link to a user's directory", [link_sbin_to_foreign], "sbin", "foreign"),
    ("binary a link", [link_binary], "sbin/corehelper", "prefix/sbin/corehelper"),
    ("prefix on a volume that ignores ownership", [mount_table_with("nodev, nosuid, noowners")],
     "sbin/corehelper", "prefix/sbin/corehelper"),
    ("prefix on a volume that keeps ownership", [mount_table_with("nodev, nosuid, journaled")],
     "sbin/corehelper", None),
]


def check_ownership(_build, _system_units):
    if os.geteuid() != 0:
        print("skipped: handing files to another user needs root")
        sys.exit(SKIP)
    script = SOURCE / "scripts/check-root-owned.sh"
    failures = []
    for name, changes, checked, refused in OWNERSHIP_CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "prefix/sbin").mkdir(parents=True)
            for directory in (root / "prefix", root / "prefix/sbin"):
                directory.chmod(0o755)
            (root / "prefix/sbin/corehelper").write_bytes(b"")
            (root / "prefix/sbin/corehelper").chmod(0o755)
            for change in changes:
                change(root)
            env = dict(os.environ, PATH=f"{root}/bin:{os.environ['PATH']}")
            result = run(["sh", script, f"{root}/prefix/{checked}"], env=env, check=False)
            output = (result.stdout + result.stderr).strip()
            if refused is None and result.returncode != 0:
                failures.append(f"{name}: refused ({result.returncode}): {output}")
            elif refused is not None and (result.returncode != 1
                                          or f"{root}/{refused} is " not in output):
                failures.append(f"{name}: wanted {root}/{refused} refused, got"
                                f" ({result.returncode}) {output!r}")
    expect(not failures, "\n".join(failures))


CHECKS = {"tree": check_tree, "unit": check_unit, "plist": check_plist,
          "manpage": check_manpage, "deb": check_deb, "ownership": check_ownership}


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
