#!/usr/bin/env bash
# The same package under another version: the files and maintainer scripts of DEB unchanged, only
# the control file's Version, written to OUT_DIR/NAME_VERSION_ARCH.deb. The package checks upgrade
# to and from such copies.
# Usage: repack-deb.sh DEB VERSION OUT_DIR; prints the new file's path.
set -euo pipefail
[ $# -eq 3 ] || { sed -n '2,5s/^# \{0,1\}//p' "$0" >&2; exit 2; }
deb=$1 version=$2 out=$3
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -R "$deb" "$tree"
sed -i "s/^Version: .*/Version: $version/" "$tree/DEBIAN/control"
name=$(dpkg-deb -f "$deb" Package)
arch=$(dpkg-deb -f "$deb" Architecture)
mkdir -p "$out"
dpkg-deb --root-owner-group -b "$tree" "$out/${name}_${version}_$arch.deb" >/dev/null
echo "$out/${name}_${version}_$arch.deb"
