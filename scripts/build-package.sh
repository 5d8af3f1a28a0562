#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage, debian/) from a copy of the source
# tree made in OUT_DIR/source, so that the results, which dpkg-buildpackage writes beside the tree
# it builds, land in OUT_DIR and nothing is written outside it.
# Usage: build-package.sh OUT_DIR. COREHELPER_CMAKE_FLAGS passes CMake settings on (debian/rules);
# JOBS is the build's parallelism.
set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,6s/^# \{0,1\}//p' "$0" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
case "$out/" in "$source_dir"/build*/) ;; *)
    echo "build-package: OUT_DIR must lie under $source_dir/build*" >&2; exit 2;;
esac

# The tree as git sees it: tracked and new files, not what .gitignore names (the builds).
rm -rf "$out/source" "$out"/corehelper_* "$out"/corehelper-dbgsym_*
mkdir "$out/source"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -c 2>/dev/null) | tar -x -C "$out/source"

cd "$out/source"
dpkg-buildpackage -b -us -uc -j"${JOBS:-$(getconf _NPROCESSORS_ONLN)}" >"$out/build.log" 2>&1 ||
    { tail -n 40 "$out/build.log"; echo "build-package: failed, see $out/build.log" >&2; exit 1; }
ls "$out"/*.deb
