#!/usr/bin/env python3
"""The table of `make bench`: reads what run.sh measured, prints each scenario against its
anchor and target, and writes the same rows as CSV.

    report.py RESULTS WORKDIR CSV

RESULTS holds one measurement a line, "key value...", in the order taken; the outputs of wrk and
h2load are files in WORKDIR that it names. Exit status 1 when a scenario misses its target.
"""
import csv
import re
import sys
from collections import defaultdict


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else float("nan")  # the lower middle


def ratio(a, b):
    return a / b if b else float("nan")


def parse_wrk(text):
    """requests per second, p99 in ms, and whether wrk saw errors or non-2xx replies."""
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)", text, re.M).groups()
    p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    return rps, p99, bool(re.search(r"Non-2xx|Socket errors", text))


def parse_h2load(text, requests):
    """requests per second, and whether any request failed."""
    rps = float(re.search(r"^finished in .*?, ([\d.]+) req/s", text, re.M).group(1))
    done = re.search(r"^requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded", text, re.M)
    codes = re.search(r"^status codes: (\d+) 2xx", text, re.M)
    ok = done and int(done.group(2)) == requests and codes and int(codes.group(1)) == requests
    return rps, not ok


class Report:
    def __init__(self):
        self.rows = []
        self.notes = []

    def row(self, scenario, value, anchor, r, op, limit, failed=False):
        met = {">=": lambda v: v >= limit, "<=": lambda v: v <= limit, "<": lambda v: v < limit}
        ok = not failed and isinstance(r, float) and r == r and met[op](r)
        self.rows.append([scenario, value, anchor, "-" if anchor == "-" else f"{r:.2f}",
                          f"{op} {limit:.2f}" if anchor != "-" else f"{op} {limit:g}",
                          "PASS" if ok else "FAIL"])

    def note(self, text):
        self.notes.append(text)

    def failed(self):
        return any(row[5] == "FAIL" for row in self.rows)


def main(results_path, workdir, csv_path):
    facts = defaultdict(list)
    for line in open(results_path, encoding="utf-8"):
        key, _, rest = line.rstrip("\n").partition(" ")
        facts[key].append(rest.split(" ") if rest else [])

    def one(key):
        return facts[key][0][0]

    def read(name):
        return open(f"{workdir}/{name}", encoding="utf-8").read()

    report = Report()
    seconds = float(one("seconds"))

    # 4: memory.
    idle = int(one("rss.idle"))
    report.row("4a. RSS of the idle service (KiB)", idle, "-", float(idle), "<=", 4096)
    held = facts["rss.held"][0]
    if held[0] == "error":
        report.row("4b. peak RSS, 1,000 idle connections (KiB)", "error", "-", None, "<=", 16384)
    else:
        peak = int(held[1])
        report.row("4b. peak RSS, 1,000 idle connections (KiB)", peak, "-", float(peak), "<=", 16384)

    # 7: idle CPU. utime+stime counts whole ticks, and one tick in 10 s is exactly the limit, so
    # the verdict rests on the scheduler's nanosecond run time of all threads.
    run_ns, idle_seconds = (float(v) for v in facts["idle.run_ns"][0])
    idle_pct = run_ns / (idle_seconds * 1e9) * 100
    report.row("7. idle CPU, core running (% of one CPU)", f"{idle_pct:.4f}", "-", idle_pct, "<", 0.1)
    ticks, hz = (int(v) for v in facts["idle.ticks"][0])
    report.note(f"7: utime+stime over the same {idle_seconds:g} s: {ticks} ticks of 1/{hz} s "
                f"({ticks * 100 / hz / idle_seconds:.3f} %)")

    # 1 and 3: HTTP/1.1 runs, taken in turns; each round's ratio, then the median of those.
    runs = defaultdict(dict)  # kind -> round -> (rps, p99, errors, cpu µs per request)
    for kind, rnd, cpu_ns, name in facts["wrk"]:
        rps, p99, errors = parse_wrk(read(name))
        cpu = float(cpu_ns) / 1000 / (rps * seconds) if cpu_ns != "-" and rps else None
        runs[kind][int(rnd)] = (rps, p99, errors, cpu)

    def column(kind, i):
        return [runs[kind][r][i] for r in sorted(runs[kind])]

    def round_ratio(a, b, i):
        return median([ratio(runs[a][r][i], runs[b][r][i]) for r in runs[a] if r in runs[b]])

    svc_rps, ngx_rps = median(column("svc.ping", 0)), median(column("ngx.ping", 0))
    svc_errors = any(column("svc.ping", 2))
    report.row("1a. GET /ping HTTP/1.1 (req/s)", round(svc_rps), round(ngx_rps),
               round_ratio("svc.ping", "ngx.ping", 0), ">=", 1.0, svc_errors)
    if svc_errors:
        report.note("1: wrk saw errors or non-2xx replies from corehelper")
    report.row("1b. GET /ping HTTP/1.1 p99 latency (ms)", median(column("svc.ping", 1)),
               median(column("ngx.ping", 1)), round_ratio("svc.ping", "ngx.ping", 1), "<=", 1.0)
    listing = lambda values: " ".join(f"{v:g}" for v in values)
    report.note(f"1: req/s per round, corehelper: {listing(column('svc.ping', 0))} | "
                f"nginx: {listing(column('ngx.ping', 0))}")
    report.note(f"1: p99 ms per round, corehelper: {listing(column('svc.ping', 1))} | "
                f"nginx: {listing(column('ngx.ping', 1))}")
    report.note("1, 2, 3: req/s and latency are medians over the rounds; ratios, medians of each "
                "round's ratio")
    report.note(f"3: req/s per round: {listing(column('svc.logs', 0))}")
    logs_errors = any(column("svc.logs", 2))
    if logs_errors:
        report.note("3: wrk saw errors or non-2xx replies")
    # How much a 20 KB body costs the same client anyway: nginx serving it against its 64 bytes.
    compare = {kind: parse_wrk(read(name))[0] for kind, name in facts["wrk.compare"]}
    report.note(f"3: for comparison, nginx serving the same body from a file: "
                f"{compare['ngx.logs']:g} req/s against {compare['ngx.ping']:g} for its 64 bytes, "
                f"{ratio(compare['ngx.logs'], compare['ngx.ping']):.2f}")
    # The client shares the CPUs: the service's own CPU per request tells its part of the drop.
    cpu_ping, cpu_logs = median(column("svc.ping", 3)), median(column("svc.logs", 3))
    report.note(f"3: the service's CPU per request: {cpu_ping:.2f} µs for /ping, {cpu_logs:.2f} µs "
                f"for /logs; by its own work alone, /logs would run at "
                f"{ratio(cpu_ping, cpu_logs):.2f} of the rate of /ping")

    # 2: h2c.
    h2 = defaultdict(list)
    for kind, requests, name in facts["h2load"]:
        h2[kind].append(parse_h2load(read(name), int(requests)))
    pairs = list(zip(h2["svc"], h2["ngx"]))
    report.row("2. GET /ping h2c (req/s)", round(median([s for s, _ in h2["svc"]])),
               round(median([n for n, _ in h2["ngx"]])), median([ratio(s[0], n[0]) for s, n in pairs]),
               ">=", 1.0, any(e for _, e in h2["svc"]))
    if any(e for _, e in h2["svc"]):
        report.note("2: h2load saw failed requests from corehelper")
    report.row("3. GET /logs, 100 x 200 B (req/s; anchor: 1a)", round(median(column("svc.logs", 0))),
               round(svc_rps), round_ratio("svc.logs", "svc.ping", 0), ">=", 0.8, logs_errors)

    # 6: log intake against cat reading the same stream.
    lines = int(one("intake.lines"))
    cat_rate = lines / (median([float(v[0]) for v in facts["intake.cat"]]) / 1e6)
    svc = facts["intake.svc"][0]
    if svc[0] == "error":
        report.row("6. log intake (lines/s; anchor: cat)", "error", "-", None, ">=", 0.5)
        report.note("6: " + " ".join(svc[1:]))
    else:
        rate = lines / (float(svc[0]) / 1e6)
        report.row("6. log intake (lines/s; anchor: cat)", round(rate), round(cat_rate),
                   ratio(rate, cat_rate), ">=", 0.5)
        report.note("6: after every run GET /logs held exactly the last 100 lines")

    # 5: the start of a 64 MiB core against a plain SHA-256 with the same reads.
    ref_us = min(float(v[0]) for v in facts["start.ref"])
    svc = facts["start.svc"][0]
    scenario = "5. POST /start, 64 MiB core (ms; anchor: 4 KiB-read SHA-256)"
    if svc[0] == "error":
        report.row(scenario, "error", "-", None, "<=", 1.1)
        report.note("5: " + " ".join(svc[1:]))
    else:
        report.row(scenario, f"{float(svc[0]) / 1000:.2f}", f"{ref_us / 1000:.2f}",
                   ratio(float(svc[0]), ref_us), "<=", 1.1)
    report.note(f"5: openssl dgst -sha256 over the same file: {float(one('start.openssl')) * 1000:.2f} ms")

    order = lambda text: [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]
    report.rows.sort(key=lambda row: order(row[0].split(".")[0]))
    report.notes.sort(key=lambda note: order(note.split(":")[0]))
    header = ["scenario", "corehelper", "anchor", "ratio", "target", "result"]
    with open(csv_path, "w", newline="", encoding="utf-8") as out:
        csv.writer(out).writerows([header] + report.rows)

    table = [header] + [[str(cell) for cell in row] for row in report.rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    print()
    print(f"== results on {' '.join(facts['machine'][0])}")
    for row in table:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(row)))
    print("\n".join(report.notes))
    return 1 if report.failed() else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
