#!/usr/bin/env bash
# Debian's own checks of the package `make package` built into PACKAGE_BUILD:
#   lintian       lintian on the .changes (the package and its debug symbols): no error, no warning
#   piuparts      install, purge and upgrade from the previous version in a clean Debian 12 chroot
#   reproducible  a second build in another directory, at another time, byte-identical packages
# Usage: check-package.sh CHECK PACKAGE_BUILD WORK_DIR. WORK_DIR keeps the piuparts base tarball
# (made again when missing) and the second build. piuparts needs root.
set -euo pipefail
[ $# -eq 3 ] || { sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
check=$1
package_build=$(cd "$2" && pwd)
mkdir -p "$3"
work=$(cd "$3" && pwd)
arch=$(dpkg --print-architecture)
changes=$(ls "$package_build"/corehelper_*_"$arch".changes)
deb=$(ls "$package_build"/corehelper_*_"$arch".deb)
version=$(dpkg-deb -f "$deb" Version)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$SECONDS

case "$check" in
lintian)
    "$source_dir/scripts/deps.sh" lintian
    # Info and pedantic tags are shown; only errors and warnings fail (--show-overrides would fail
    # the run on the overridden tag: lintian 2.116 exits 2 with it).
    lintian --display-info --pedantic --fail-on error,warning "$changes" 2>&1 |
        { grep -v '^running with root privileges' || true; }
    ;;

piuparts)
    [ "$(id -u)" -eq 0 ] || { echo "check-package: piuparts needs root" >&2; exit 1; }
    "$source_dir/scripts/deps.sh" piuparts debootstrap dpkg-dev
    # The base: a minimal Debian 12, debootstrapped once; a stamp names the recipe it was made with.
    # debootstrap takes the suite, then the target, then the mirror.
    recipe="debootstrap --variant=minbase bookworm TARGET $mirror"
    if [ ! -f "$work/base.tgz" ] || [ "$(cat "$work/base.recipe" 2>/dev/null)" != "$recipe" ]; then
        echo "check-package: $recipe"
        rm -rf "$work/base" "$work/base.tgz" "$work/base.recipe"
        debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
            { tail -n 30 "$work/debootstrap.log"; exit 1; }
        tar -C "$work/base" -czf "$work/base.tgz" .
        rm -rf "$work/base"
        echo "$recipe" >"$work/base.recipe"
    fi
    # The previous version, which the upgrade test installs through apt from a repository bound
    # into the chroot: PIUPARTS_PREVIOUS if given (an older build's .deb), else this build under a
    # lower version, whose maintainer scripts are the same.
    repo=$work/previous
    rm -rf "$repo"
    mkdir -p "$repo"
    if [ -n "${PIUPARTS_PREVIOUS:-}" ]; then
        cp "$PIUPARTS_PREVIOUS" "$repo/"
    else
        "$source_dir/scripts/repack-deb.sh" "$deb" "${version}~previous" "$repo" >/dev/null
    fi
    (cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
    previous=$(sed -n 's/^Version: //p' "$repo/Packages")
    dpkg --compare-versions "$previous" lt "$version" ||
        { echo "check-package: the previous version $previous is not older than $version" >&2; exit 1; }
    echo "check-package: piuparts, the upgrade from $previous to $version"
    piuparts --distribution=bookworm --mirror="$mirror" --basetgz="$work/base.tgz" \
        --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
        --logfile="$work/piuparts.log" "$deb" >/dev/null ||
        { grep -E '^[0-9:]+ (ERROR|FAIL)|^  ' "$work/piuparts.log" | tail -n 40 >&2
          echo "check-package: piuparts failed, see $work/piuparts.log" >&2; exit 1; }
    grep -E 'PASS:|Upgrad|upgrade' "$work/piuparts.log" | tail -n 5
    ;;

reproducible)
    "$source_dir/scripts/deps.sh" diffoscope-minimal
    # Another path (deeper, so no length lines up by chance), another time zone and umask, later.
    second=$work/second/build/path/of/other/length
    (umask 0002 && TZ=Pacific/Kiritimati "$source_dir/scripts/build-package.sh" "$second" >/dev/null)
    different=0
    for built in "$package_build"/*.deb; do
        name=$(basename "$built")
        if cmp -s "$built" "$second/$name"; then
            echo "identical: $name ($(sha256sum <"$built" | cut -c1-16)...)"
        else
            different=1
            diffoscope --text "$work/$name.diffoscope.txt" "$built" "$second/$name" >/dev/null || true
            echo "DIFFERENT: $name, see $work/$name.diffoscope.txt" >&2
        fi
    done
    [ "$different" -eq 0 ] || exit 1
    ;;

*)
    echo "check-package: no check named $check" >&2
    exit 2
    ;;
esac
echo "check-package: $check passed in $((SECONDS - started)) s"
