#!/usr/bin/env python3
"""Fails when a workflow names a hosted runner label missing from the label table, or one whose
retirement day has come (compared with today's date, UTC).

Usage: check-runner-labels.py TABLE WORKFLOW...

The table (.github/runner-labels) has one label a line: the label, then the retirement day
(YYYY-MM-DD) or `none`; `#` starts a comment. A workflow names labels in `runs-on:` or in the
matrix key `runner:`, which `runs-on: ${{ matrix.runner }}` reads; any other expression, or a
list, is refused, since this check could not see the labels it stands for. Only the standard
library: it runs wherever `make lint` does.
"""
import datetime
import re
import sys


def read_table(path):
    labels = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 2:
                sys.exit(f"{path}:{number}: want a label and a date or `none`, got {line.strip()!r}")
            label, day = fields
            if day == "none":
                labels[label] = None
                continue
            try:
                labels[label] = datetime.date.fromisoformat(day)
            except ValueError:
                sys.exit(f"{path}:{number}: {day!r} is neither YYYY-MM-DD nor `none`")
    return labels


# `key: value` on one line, with an optional list dash before the key and a comment after.
ENTRY = re.compile(r"^\s*(?:-\s+)?(runs-on|runner)\s*:\s*(.*?)\s*(?:#.*)?$")
MATRIX_RUNNER = re.compile(r"^\$\{\{\s*matrix\.runner\s*\}\}$")


def named_labels(path):
    """(line number, label) for each label the workflow names; exits on one it cannot read."""
    found = []
    with open(path, encoding="utf-8") as workflow:
        for number, line in enumerate(workflow, 1):
            match = ENTRY.match(line)
            if not match:
                continue
            key, value = match.groups()
            value = value.strip("'\"")
            if key == "runs-on" and MATRIX_RUNNER.match(value):
                continue
            if not value or value.startswith(("[", "${{")) or "${{" in value:
                sys.exit(f"{path}:{number}: {key}: {value!r} is not a label this check can read; "
                         "name one label, or `${{ matrix.runner }}` with the matrix key `runner`")
            found.append((number, value))
    return found


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    table_path, workflows = argv[1], argv[2:]
    table = read_table(table_path)
    today = datetime.datetime.now(datetime.timezone.utc).date()
    failures = []
    for workflow in workflows:
        for number, label in named_labels(workflow):
            if label not in table:
                failures.append(f"{workflow}:{number}: runner label {label!r} is not in "
                                f"{table_path}: add it with its published retirement date")
            elif table[label] is not None and table[label] <= today:
                failures.append(f"{workflow}:{number}: runner label {label!r} was retired on "
                                f"{table[label].isoformat()} ({table_path}): its jobs no longer run")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
