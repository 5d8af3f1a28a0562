#!/bin/sh
# `make install-service`: installs the plain build BUILD into PREFIX, then runs it as a system
# service (systemd, or launchd on macOS). Usage, as root: install-service.sh PREFIX BUILD.
#
# The files go to share/corehelper/ whatever the build's COREHELPER_INSTALL_SYSTEM_UNITS, and the
# unit to the administrator's directory, which systemd reads for any prefix.
# On macOS launchd runs the binary as root, so the install is refused where anyone else could
# replace it (Homebrew's /usr/local/sbin on Intel Macs): sbin/ before, the binary after. A loaded
# service is booted out first (bootstrap fails with 5 otherwise; bootout may answer 36 while it
# is still ending, hence the wait), and the old binary removed: macOS keeps a code signature per
# inode, and a new binary written over the old one would be killed at exec.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 PREFIX BUILD" >&2
    exit 2
fi
PREFIX=$1
BUILD=$2
cd "$(dirname "$0")/.."
SYSTEMD_UNIT=/etc/systemd/system/corehelper.service
LAUNCHD_PLIST=/Library/LaunchDaemons/corehelper.plist
NEWSYSLOG_CONF=/etc/newsyslog.d/corehelper.conf

if [ "$(uname -s)" = Darwin ]; then
    set -x
    scripts/check-root-owned.sh "$PREFIX/sbin"
    if launchctl print system/corehelper >/dev/null 2>&1; then
        launchctl bootout system/corehelper || true
        for _ in $(seq 100); do
            launchctl print system/corehelper >/dev/null 2>&1 || break
            sleep 0.2
        done
    fi
    rm -f "$PREFIX/sbin/corehelper"
    set +x
fi
(set -x; DESTDIR='' cmake -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCOREHELPER_INSTALL_SYSTEM_UNITS=OFF \
    -P "$BUILD/cmake_install.cmake")
if [ -d /run/systemd/system ]; then
    set -x
    install -m 644 "$PREFIX/share/corehelper/corehelper.service" "$SYSTEMD_UNIT"
    systemctl daemon-reload
    systemctl enable --now corehelper.service
elif [ "$(uname -s)" = Darwin ]; then
    set -x
    scripts/check-root-owned.sh "$PREFIX/sbin/corehelper"
    mkdir -p /etc/newsyslog.d
    install -m 644 -o root -g wheel "$PREFIX/share/corehelper/corehelper.newsyslog.conf" \
        "$NEWSYSLOG_CONF"
    install -m 644 -o root -g wheel "$PREFIX/share/corehelper/corehelper.plist" "$LAUNCHD_PLIST"
    launchctl bootstrap system "$LAUNCHD_PLIST"
else
    echo "install-service: no systemd or launchd runs here; the files are installed" >&2
    exit 1
fi
