#!/usr/bin/env python3
"""The table of `make bench`: reads the records run.sh wrote (bench/record.py), prints each
scenario against its anchor and target, and writes the same rows as CSV.

    report.py RESULTS CSV

RESULTS holds one record a line, JSON with a "record" kind and named fields, in the order taken;
a scenario with no records (left out by run.sh's BENCH_ONLY) has no rows. Exit status 1 when a
scenario misses its target.
"""
import csv
import json
import re
import sys
from collections import defaultdict


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else float("nan")  # the lower middle


def ratio(a, b):
    return a / b if b else float("nan")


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

    def info(self, scenario, value, anchor, r):
        """A figure shown beside a scenario, with no target of its own."""
        self.rows.append([scenario, value, anchor, "-" if r is None else f"{r:.2f}", "-", "-"])

    def note(self, text):
        self.notes.append(text)

    def failed(self):
        return any(row[5] == "FAIL" for row in self.rows)


def main(results_path, csv_path):
    facts = defaultdict(list)  # kind -> its records, in the order taken
    for line in open(results_path, encoding="utf-8"):
        record = json.loads(line)
        facts[record.pop("record")].append(record)

    report = Report()
    seconds = float(facts["run"][0]["seconds"])
    listing = lambda values: " ".join(f"{v:g}" for v in values)

    # 4: memory.
    if facts["rss.idle"]:
        idle = int(facts["rss.idle"][0]["kib"])
        report.row("4a. RSS of the idle service (KiB)", idle, "-", float(idle), "<=", 4096)
        held = facts["rss.held"][0]
        if "error" in held:
            report.row("4b. peak RSS, 1,000 idle connections (KiB)", "error", "-", None, "<=", 16384)
        else:
            peak = int(held["peak_kib"])
            report.row("4b. peak RSS, 1,000 idle connections (KiB)", peak, "-", float(peak), "<=", 16384)

    # 7: idle CPU. utime+stime counts whole ticks, and one tick in 10 s is exactly the limit, so
    # the verdict rests on the scheduler's nanosecond run time of all threads.
    if facts["idle"]:
        idle_run = facts["idle"][0]
        idle_seconds = float(idle_run["seconds"])
        idle_pct = idle_run["run_ns"] / (idle_seconds * 1e9) * 100
        report.row("7. idle CPU, core running (% of one CPU)", f"{idle_pct:.4f}", "-", idle_pct, "<", 0.1)
        ticks, hz = idle_run["ticks"], idle_run["ticks_per_second"]
        report.note(f"7: utime+stime over the same {idle_seconds:g} s: {ticks} ticks of 1/{hz} s "
                    f"({ticks * 100 / hz / idle_seconds:.3f} %)")

    # 1 and 3: HTTP/1.1 runs, taken in turns; each round's ratio, then the median of those.
    if facts["wrk"]:
        runs = defaultdict(dict)  # side.path -> round -> (rps, p99, errors, cpu µs per request)
        for run in facts["wrk"]:
            rps = run["rps"]
            cpu = run["cpu_ns"] / 1000 / (rps * seconds) if rps else float("nan")
            errors = run["errors"] > 0 or run["non_2xx"] > 0
            runs[f"{run['side']}.{run['path']}"][run["round"]] = (rps, run["p99_ms"], errors, cpu)

        def column(kind, i):
            return [runs[kind][r][i] for r in sorted(runs[kind])]

        def round_ratio(a, b, i):
            return median([ratio(runs[a][r][i], runs[b][r][i]) for r in runs[a] if r in runs[b]])

        svc_rps, ngx_rps = median(column("svc.ping", 0)), median(column("ngx.ping", 0))
        # An anchor that answered with errors served something else: the comparison fails too.
        ping_errors = {side: any(column(f"{side}.ping", 2)) for side in ("svc", "ngx")}
        report.row("1a. GET /ping HTTP/1.1 (req/s)", round(svc_rps), round(ngx_rps),
                   round_ratio("svc.ping", "ngx.ping", 0), ">=", 1.0, any(ping_errors.values()))
        if ping_errors["svc"]:
            report.note("1: wrk saw errors or non-2xx replies from corehelper")
        if ping_errors["ngx"]:
            report.note("1: wrk saw errors or non-2xx replies from nginx")
        report.row("1b. GET /ping HTTP/1.1 p99 latency (ms)", median(column("svc.ping", 1)),
                   median(column("ngx.ping", 1)), round_ratio("svc.ping", "ngx.ping", 1), "<=", 1.0)
        report.note(f"1: req/s per round, corehelper: {listing(column('svc.ping', 0))} | "
                    f"nginx: {listing(column('ngx.ping', 0))}")
        report.note(f"1: p99 ms per round, corehelper: {listing(column('svc.ping', 1))} | "
                    f"nginx: {listing(column('ngx.ping', 1))}")
        report.note("1, 2, 3, 5, 6: figures are medians over the rounds; ratios, medians of each "
                    "round's ratio")
        report.note(f"3: req/s per round, corehelper: {listing(column('svc.logs', 0))} | "
                    f"nginx: {listing(column('ngx.logs', 0))}")
        logs_errors = {side: any(column(f"{side}.logs", 2)) for side in ("svc", "ngx")}
        if logs_errors["svc"]:
            report.note("3: wrk saw errors or non-2xx replies from corehelper")
        if logs_errors["ngx"]:
            report.note("3: wrk saw errors or non-2xx replies from nginx")
        # The client shares the CPUs: each server's own CPU per request tells its part.
        cpu = {kind: median(column(kind, 3)) for kind in ("svc.ping", "ngx.ping", "svc.logs", "ngx.logs")}
        report.note(f"1: CPU per request: corehelper {cpu['svc.ping']:.2f} µs, nginx "
                    f"{cpu['ngx.ping']:.2f} µs")
        report.row("3a. GET /logs, 100 x 200 B (req/s; anchor: nginx, same body from a file)",
                   round(median(column("svc.logs", 0))), round(median(column("ngx.logs", 0))),
                   round_ratio("svc.logs", "ngx.logs", 0), ">=", 1.1, any(logs_errors.values()))
        report.info("3b. CPU per GET /logs (µs; anchor: nginx's)", f"{cpu['svc.logs']:.2f}",
                    f"{cpu['ngx.logs']:.2f}", round_ratio("svc.logs", "ngx.logs", 3))

    # 2: h2c.
    if facts["h2load"]:
        h2 = defaultdict(list)  # side -> (rps, whether any request failed), round by round
        for run in facts["h2load"]:
            failed = not run["asked"] or not run["done"] == run["ok_2xx"] == run["asked"]
            h2[run["side"]].append((run["rps"], failed))
        pairs = list(zip(h2["svc"], h2["ngx"]))
        report.row("2. GET /ping h2c (req/s)", round(median([s for s, _ in h2["svc"]])),
                   round(median([n for n, _ in h2["ngx"]])), median([ratio(s[0], n[0]) for s, n in pairs]),
                   ">=", 3.0, any(e for _, e in h2["svc"]))
        if any(e for _, e in h2["svc"]):
            report.note("2: h2load saw failed requests from corehelper")

    # 6: log intake against cat reading the same stream, round by round.
    if facts["intake"]:
        scenario = "6. log intake (lines/s; anchor: cat)"
        intake_errors = [run["error"] for run in facts["intake"] if "error" in run]
        intake = [(run["cat_us"], run["svc_us"]) for run in facts["intake"] if "error" not in run]
        if intake_errors or not intake:
            report.row(scenario, "error", "-", None, ">=", 0.8)
            report.note("6: " + " ".join(intake_errors))
        else:
            lines = facts["intake"][0]["lines"]
            rate = lambda us: lines / (us / 1e6)
            report.row(scenario, round(median([rate(s) for _, s in intake])),
                       round(median([rate(c) for c, _ in intake])),
                       median([ratio(c, s) for c, s in intake]), ">=", 0.8)
            report.note("6: after every run GET /logs held exactly the last 100 lines")
            report.note(f"6: ms per round, corehelper: {listing([s / 1000 for _, s in intake])} | "
                        f"cat: {listing([c / 1000 for c, _ in intake])}")

    # 5: the start of a 64 MiB core against openssl dgst of the same file and against the same
    # bytes hashed in memory, and the digest alone against OpenSSL's SHA-256 in memory.
    if facts["start"]:
        scenario = "5a. POST /start, 64 MiB core (ms; anchor: openssl dgst -sha256)"
        limit_scenario = "5c. POST /start, 64 MiB core (ms; anchor: SHA-256 of its bytes in memory)"
        start_errors = [run["error"] for run in facts["start"] if "error" in run]
        starts = [(run["svc_us"], run["dgst_us"], run["memory_us"]) for run in facts["start"]
                  if "error" not in run]
        if start_errors or not starts:
            report.row(scenario, "error", "-", None, "<=", 0.75)
            report.row(limit_scenario, "error", "-", None, "<=", 1.15)
            report.note("5: " + " ".join(start_errors))
        else:
            report.row(scenario, f"{median([s for s, _, _ in starts]) / 1000:.2f}",
                       f"{median([d for _, d, _ in starts]) / 1000:.2f}",
                       median([ratio(s, d) for s, d, _ in starts]), "<=", 0.75)
            report.row(limit_scenario, f"{median([s for s, _, _ in starts]) / 1000:.2f}",
                       f"{median([m for _, _, m in starts]) / 1000:.2f}",
                       median([ratio(s, m) for s, _, m in starts]), "<=", 1.15)
            report.note(f"5c: start / in-memory SHA-256 per round: "
                        f"{listing([round(ratio(s, m), 2) for s, _, m in starts])}")
        digests = [[float(run[k]) for k in ("own_us", "openssl_bytes_per_s", "reads_4k_us",
                                            "small_pages_us", "plain_us", "memory_us")]
                   for run in facts["digest"]]
        if digests:
            size = float(facts["digest"][0]["bytes"])
            mbps = lambda us: size / us  # bytes per µs: MB/s
            report.row("5b. the digest alone (MB/s; anchor: openssl speed -evp sha256, 64 KiB blocks)",
                       round(median([mbps(d[0]) for d in digests])),
                       round(median([d[1] / 1e6 for d in digests])),
                       median([ratio(mbps(d[0]), d[1] / 1e6) for d in digests]), ">=", 0.85)
            report.note(f"5b: the digest alone against its bytes hashed in memory "
                        f"({median([d[5] for d in digests]) / 1000:.2f} ms), each way in turn: read then "
                        f"hashed on one thread 256 KiB at a time, as before, {median([d[4] for d in digests]) / 1000:.2f} "
                        f"ms, {median([ratio(d[4], d[5]) for d in digests]):.2f}x; overlapped, as now, "
                        f"{median([d[0] for d in digests]) / 1000:.2f} ms, "
                        f"{median([ratio(d[0], d[5]) for d in digests]):.2f}x")
            report.note(f"5b: the same SHA-256 fed by 4 KiB reads, as long before: "
                        f"{median([mbps(d[2]) for d in digests]):.0f} MB/s, "
                        f"{median([ratio(mbps(d[2]), d[1] / 1e6) for d in digests]):.2f} of openssl speed")
            report.note(f"5b: the service's digest of a copy written 8 KiB at a time (cached in 4 KiB "
                        f"pages): {median([mbps(d[3]) for d in digests]):.0f} MB/s, "
                        f"{median([ratio(mbps(d[3]), d[1] / 1e6) for d in digests]):.2f} of openssl speed")

    # 8: the check of CLIENT_USERS at every new connection, against the same load without it.
    if facts["connections"]:
        per_round = defaultdict(dict)
        for run in facts["connections"]:
            rate = run["rps"]
            per_round[run["round"]][run["side"]] = None if rate == "error" else float(rate)
        scenario = "8. GET /ping HTTP/1.0, new connection each, CLIENT_USERS on (req/s; anchor: off)"
        pairs = [(r["on"], r["off"]) for r in per_round.values() if r.get("on") and r.get("off")]
        if not pairs or len(pairs) < len(per_round):
            report.row(scenario, "error", "-", None, ">=", 0.9)
        else:
            report.row(scenario, round(median([on for on, _ in pairs])),
                       round(median([off for _, off in pairs])),
                       median([ratio(on, off) for on, off in pairs]), ">=", 0.9)
            report.note(f"8: req/s per round, on: {listing([on for on, _ in pairs])} | "
                        f"off: {listing([off for _, off in pairs])}")

    # 9: attacks, each on a service of its own. What an attack took must come back once its
    # connections close (within 32 MiB of idle); the peak is bounded by the bounds it meets (the
    # 64 MiB budget of unfinished bodies, the head and trailer bound) and what each connection costs.
    # The later attacks, at 250 connections, aim lower: a peak under 96 MiB over idle. Every attack
    # is then told against that goal, the earlier ones too.
    labels = {"trailers": "9a. trailers of 64 KiB, 1,000 connections",
              "h1-bodies": "9b. 1 MiB bodies held, 1,000 HTTP/1.1 connections",
              "h2-bodies": "9c. 1 MiB bodies held, 10 h2c connections x 100 streams",
              "h1-heads": "9d. 16 KiB heads, no body, 250 HTTP/1.1 connections",
              "h2-paths": "9e. 15 KiB :path, 250 h2c connections x 100 open streams",
              "h2-logs": "9f. GET /logs unread, log changing, 250 h2c connections x 100 streams"}
    goal_peak, goal_after = 96 * 1024, 32 * 1024
    meets, misses = [], []
    for run in facts["attack"]:
        label = labels.get(run["name"], run["name"])
        key = label.split(".")[0]
        new = run["name"] in ("h1-heads", "h2-paths", "h2-logs")
        if "error" in run:
            report.row(f"{label}: RSS after close over idle (KiB)", "error", "-", None, "<=", 32768)
            report.note(f"9: {run['name']}: {run['error']}")
            misses.append(key)
            continue
        peak, after, idle = run["peak_kib"] - run["idle_kib"], run["after_kib"] - run["idle_kib"], run["idle_kib"]
        if new:
            report.row(f"{label}: peak RSS over idle (KiB)", peak, "-", float(peak), "<", goal_peak)
        else:
            report.row(f"{label}: peak RSS over idle (KiB)", peak, "-", float(peak), "<=", 131072)
        report.row(f"{label}: RSS after close over idle (KiB)", after, "-", float(after), "<=", 32768)
        (meets if peak < goal_peak and after <= goal_after else misses).append(key)
        ping = run["ping_us"]
        ping_text = f"{ping / 1000:.1f} ms" if ping >= 0 else "no reply within 60 s"
        report.note(f"9: {run['name']}: idle {idle} KiB, peak {run['peak_kib']} KiB, after close "
                    f"{run['after_kib']} KiB; GET /ping during the attack {ping_text}")
        if run.get("closed") or run.get("refused"):
            report.note(f"9: {run['name']}: while held the service had closed {run['closed']} "
                        f"connections and refused {run['refused']} requests")
        if run.get("note"):
            report.note(f"9: {run['name']}: {run['note']}")
    if facts["attack"]:
        goal = "peak < 96 MiB over idle, after close within 32 MiB"
        report.info(f"9. attacks that meet the goal ({goal})", " ".join(meets) or "none", "-", None)
        report.info(f"9. attacks that miss the goal ({goal})", " ".join(misses) or "none", "-", None)

    # 10: a core's endless line (CR, no LF): the service holds one entry of it, the ring 100.
    if facts["endless"]:
        endless = facts["endless"][0] if facts["endless"] else {}
        if "peak_kib" in endless:
            idle_kib = int(endless["idle_kib"])
            peak = int(endless["peak_kib"]) - idle_kib
            after = int(endless["after_kib"]) - idle_kib
            report.row("10a. endless line for 10 s: peak RSS above idle (KiB)", peak, "-", float(peak),
                       "<=", 16384)
            report.row("10b. endless line: RSS above idle after /stop (KiB)", after, "-", float(after),
                       "<=", 8192)
            report.note(f"10: idle {idle_kib} KiB; /logs then held {int(endless['logs_bytes'])} bytes")
        else:
            report.row("10a. endless line for 10 s: peak RSS above idle (KiB)", "error", "-", None,
                       "<=", 16384)

    # 11: a stop behind 9,000 HTTP/2 starts each reset at once, against a stop on a quiet service.
    if facts["cancelled"]:
        runs_c = [run for run in facts["cancelled"] if "error" not in (run["quiet_us"], run["attack_us"])]
        scenario = "11. POST /stop behind 9,000 reset HTTP/2 starts (ms; anchor: quiet service)"
        if not runs_c or len(runs_c) < len(facts["cancelled"]):
            report.row(scenario, "error", "-", None, "<=", 1000)
        else:
            attack = [float(run["attack_us"]) / 1000 for run in runs_c]
            quiet = [float(run["quiet_us"]) / 1000 for run in runs_c]
            report.info(scenario, f"{median(attack):.2f}", f"{median(quiet):.2f}",
                        median([ratio(a, q) for a, q in zip(attack, quiet)]))
            report.note(f"11: ms per round, behind the resets: {listing(attack)} | quiet: "
                        f"{listing(quiet)}")

    # 12: a stop while 80 connections keep starts of a 500 MB file in flight: at once, as on a
    # quiet service, for a stop never waits behind starts.
    if facts["loaded_stop"]:
        runs_s = [run for run in facts.get("loaded_stop", []) if "error" not in run]
        scenario = "12. POST /stop, 80 starts of a 500 MB file in flight (ms, slowest of 5)"
        if not runs_s or len(runs_s) < len(facts.get("loaded_stop", [])):
            report.row(scenario, "error", "-", None, "<=", 1000)
        else:
            slowest = [float(run["max_us"]) / 1000 for run in runs_s]
            report.row(scenario, f"{median(slowest):.2f}", "-", median(slowest), "<=", 1000)
            report.note("12: ms per round, median / slowest of 5 stops: " + ", ".join(
                f"{float(run['median_us']) / 1000:.2f} / {float(run['max_us']) / 1000:.2f}"
                for run in runs_s))

    order = lambda text: [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]
    report.rows.sort(key=lambda row: order(row[0].split(".")[0]))
    report.notes.sort(key=lambda note: order(note.split(":")[0]))
    header = ["scenario", "corehelper", "anchor", "ratio", "target", "result"]
    with open(csv_path, "w", newline="", encoding="utf-8") as out:
        csv.writer(out).writerows([header] + report.rows)

    table = [header] + [[str(cell) for cell in row] for row in report.rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    print()
    print(f"== results on {facts['machine'][0]['text']}")
    for row in table:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(row)))
    print("\n".join(report.notes))
    return 1 if report.failed() else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
