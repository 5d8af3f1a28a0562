#!/bin/sh
# `make uninstall-service`: stops the system service and removes what install-service.sh put
# there: the service manager's files, then what BUILD/install_manifest.txt lists. Usage, as root:
# uninstall-service.sh PREFIX BUILD.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 PREFIX BUILD" >&2
    exit 2
fi
PREFIX=$1
BUILD=$2
SYSTEMD_UNIT=/etc/systemd/system/corehelper.service
LAUNCHD_PLIST=/Library/LaunchDaemons/corehelper.plist
NEWSYSLOG_CONF=/etc/newsyslog.d/corehelper.conf

set -x
if [ -d /run/systemd/system ]; then
    # Not running or not enabled is no failure: the files go all the same.
    systemctl disable --now corehelper.service || true
    rm -f "$SYSTEMD_UNIT"
    systemctl daemon-reload
elif [ "$(uname -s)" = Darwin ]; then
    launchctl bootout system/corehelper || true
    rm -f "$LAUNCHD_PLIST" "$NEWSYSLOG_CONF"
fi
# What the install wrote, as it listed it: nothing is named twice.
if [ -f "$BUILD/install_manifest.txt" ]; then
    tr '\n' '\0' <"$BUILD/install_manifest.txt" | xargs -0 rm -f
fi
rmdir "$PREFIX/share/corehelper" 2>/dev/null || true
