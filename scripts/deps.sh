#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# As root it runs apt-get; otherwise it prints the exact command and fails. On macOS it checks
# the Homebrew formulae the build needs instead, and prints the command to install those missing.
set -euo pipefail
if [ "$(uname -s)" = Darwin ]; then
    # brew refuses to run as root; `sudo make install-service` follows a build as a user.
    [ "$(id -u)" -eq 0 ] && exit 0
    # pkgconf provides pkg-config; libnghttp2 is the library alone (nghttp2 adds its tools); no
    # OpenSSL: SHA-256 comes from the system's CommonCrypto.
    formulae=(cmake pkgconf boost libnghttp2 googletest)
    missing=()
    for f in "${formulae[@]}"; do brew list --versions "$f" >/dev/null 2>&1 || missing+=("$f"); done
    [ ${#missing[@]} -eq 0 ] && exit 0
    echo "missing Homebrew formulae; run:" >&2
    echo "  brew install ${missing[*]}" >&2
    exit 1
fi
# The install tests read the unit with systemd-analyze (systemd), the page with groff and man,
# the property list with python3, and build the package with dpkg-shlibdeps (dpkg-dev, file).
packages=(cmake make g++ pkg-config libboost-dev libnghttp2-dev libssl-dev libgtest-dev curl
          python3 systemd groff-base man-db dpkg-dev file "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run as root:" >&2
    echo "  apt-get update && $cmd" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
