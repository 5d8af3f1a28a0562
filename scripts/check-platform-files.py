#!/usr/bin/env python3
"""Fails when a per-platform source is missing from the platform page, which says it lists them all.

Usage: check-platform-files.py PAGE ROOT

A per-platform source is a file under ROOT/src or ROOT/tests named `*_linux.cpp` or
`*_macos.cpp` (CMake picks one of each pair). The page names it in backticks, by its name or,
for a family, as `stem_*.cpp` (`tests/support/pinned_*.cpp`). Only the standard library.
"""
import pathlib
import re
import sys

PLATFORM = re.compile(r"^(.*)_(linux|macos)\.cpp$")


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    page, root = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    named = set(re.findall(r"`([^`]+)`", page.read_text(encoding="utf-8")))
    names = {pathlib.PurePosixPath(n).name for n in named}
    failures = []
    for top in ("src", "tests"):
        for path in sorted((root / top).rglob("*.cpp")):
            match = PLATFORM.match(path.name)
            if not match or path.name in names or f"{match.group(1)}_*.cpp" in names:
                continue
            failures.append(f"{path.relative_to(root)}: a platform's file that {page} does not "
                            "list: add it to the row of its concern")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
