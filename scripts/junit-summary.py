#!/usr/bin/env python3
"""Renders ctest's JUnit reports (ctest --output-junit) as Markdown for a CI job's summary: for
each report the counts, every test that failed, every test skipped with the reason GoogleTest
printed for it (GTEST_SKIP's message), and the list of tests that ran.

Usage: junit-summary.py NAME=REPORT...   (a missing report is shown as such, not an error)
"""
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(output):
    """The message after GoogleTest's "file:line: Skipped" line, up to the "[  SKIPPED ]" one; for
    a test of another kind (exit status 77), the last line it printed."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                if following.strip():
                    reason.append(following.strip())
            return " ".join(reason) or "(no reason given)"
    printed = [line.strip() for line in lines if line.strip()]
    return printed[-1] if printed else "(no reason printed)"


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def render(name, path):
    out = []
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        return [f"### {name}", "", f"No report: {error}", ""]
    ran, failed, skipped = [], [], []
    for case in cases:
        test = case.get("name", "?")
        output = case.findtext("system-out") or ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            skipped.append((test, skip_reason(output)))
        elif case.find("failure") is not None or case.get("status") == "fail":
            failed.append(test)
        else:
            ran.append(test)
    out += [f"### {name}: {len(ran)} passed, {len(failed)} failed, {len(skipped)} skipped", ""]
    if failed:
        out += ["Failed:", ""] + [f"- `{test}`" for test in failed] + [""]
    if skipped:
        out += ["| Skipped | Reason |", "|---|---|"]
        out += [f"| `{cell(test)}` | {cell(reason)} |" for test, reason in skipped] + [""]
    out += [f"<details><summary>The {len(ran)} tests that passed</summary>", ""]
    out += [f"- `{test}`" for test in ran] + ["", "</details>", ""]
    return out


def main(argv):
    if len(argv) < 2 or any("=" not in arg for arg in argv[1:]):
        sys.exit(__doc__)
    lines = []
    for arg in argv[1:]:
        name, path = arg.split("=", 1)
        lines += render(name, path)
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv)
