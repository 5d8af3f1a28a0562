#!/usr/bin/env python3
"""Fails on an include between folders that the layout page does not draw.

Usage: check-includes.py LAYOUT ROOT

LAYOUT (docs/layout.md) holds the table of which folder includes which: a row per folder (or
file), its name in backticks in the first cell, then in the second the folders (`http/`) or
single headers (`hub/file_trust.hpp`) it may include, each in backticks, or `—` for none. Every
`#include "folder/..."` in a C++ file under ROOT/src, ROOT/tests or ROOT/fuzz, ROOT/bench whose
folder names a row is checked against that row: a file's own folder is always allowed, and so is
an include of a folder the table does not name (the tests' support/, the generated config).
Only the standard library: it runs wherever `make lint` does.
"""
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|(.*)\|\s*$")
NAMED = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ("src", "tests", "fuzz", "bench")


def read_table(path):
    """{row name: set of allowed folders and headers}, from the page's include table."""
    table = {}
    in_table = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("<!-- include table -->"):
            in_table = True
            continue
        if in_table and line.startswith("<!-- end of include table -->"):
            break
        if not in_table:
            continue
        match = ROW.match(line)
        if not match:
            continue
        name, rest = match.groups()
        table[name] = set(NAMED.findall(rest))
        if not table[name] and "—" not in rest:
            sys.exit(f"{path}:{number}: {name}: name what it includes, or `—` for nothing")
    if not table:
        sys.exit(f"{path}: no include table between <!-- include table --> and its end")
    return table


def row_of(relative, table):
    """The table's row for a source file (its path below the root), or None."""
    parts = relative.parts
    candidates = []
    if parts[0] == "src":
        candidates.append(parts[1] if len(parts) == 2 else parts[1] + "/")
    else:
        candidates.append("/".join(parts[:2]) + "/" if len(parts) > 2 else parts[0] + "/")
        candidates.append(parts[0] + "/")
    for candidate in candidates:
        if candidate in table:
            return candidate
    return None


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    layout, root = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    table = read_table(layout)
    src_folders = {name for name in table if name.endswith("/") and (root / "src" / name).is_dir()}
    failures = []
    for top in SOURCES:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp") or not path.is_file():
                continue
            relative = path.relative_to(root)
            row = row_of(relative, table)
            if row is None:
                continue
            own = relative.parts[1] + "/" if relative.parts[0] == "src" else None
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue
                header = match.group(1)
                folder = header.split("/", 1)[0] + "/"
                if folder not in src_folders or folder == own:
                    continue
                if folder in table[row] or header in table[row]:
                    continue
                failures.append(f"{relative}:{number}: includes {header}, but {layout} draws no "
                                f"arrow from `{row}` to `{folder}`: include through a layer "
                                "below, or draw the arrow (and say why) in the table")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
