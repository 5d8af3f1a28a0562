#!/usr/bin/env python3
"""Appends one record of `make bench` to RESULTS, a line of JSON with named fields.

    record.py RESULTS KIND [NAME=VALUE ...] [--wrk FILE | --h2load FILE]

A value that reads as a number is stored as one. --wrk merges the fields that bench/wrk.lua
wrote for a run; --h2load reads h2load's own summary, the only form in which it gives one, where
the run happened, so that everything after this reads records alone.
"""
import json
import re
import sys


def value(text):
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d*(e-?\d+)?", text):
        return float(text)
    return text


def h2load_fields(text):
    """requests per second, and how many requests were asked for, done and answered 2xx."""
    rps = re.search(r"^finished in .*?, ([\d.]+) req/s", text, re.M)
    done = re.search(r"^requests: (\d+) total, \d+ started, (\d+) done, (\d+) succeeded", text, re.M)
    codes = re.search(r"^status codes: (\d+) 2xx", text, re.M)
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "asked": int(done.group(1)) if done else 0,
        "done": int(done.group(2)) if done else 0,
        "ok_2xx": int(codes.group(1)) if codes else 0,
    }


def main(results, kind, *args):
    record = {"record": kind}
    args = list(args)
    while args:
        arg = args.pop(0)
        if arg == "--wrk":
            with open(args.pop(0), encoding="utf-8") as source:
                record.update(json.load(source))
        elif arg == "--h2load":
            with open(args.pop(0), encoding="utf-8") as source:
                record.update(h2load_fields(source.read()))
        else:
            name, _, text = arg.partition("=")
            record[name] = value(text)
    with open(results, "a", encoding="utf-8") as out:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
