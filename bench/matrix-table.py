#!/usr/bin/env python3
"""The README's fan-out tables from a results.jsonl of run-matrix.py: medians of the runs of
each server and point, tarvane's CPU per delivered line beside the minimal server's and their
ratio.

    bench/matrix-table.py build/matrix/results.jsonl [--baseline minimal]
"""

import argparse
import collections
import json
import statistics


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=3):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return "%.0f" % value
    return ("%." + str(digits) + "g") % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--baseline", default="minimal")
    args = parser.parse_args()
    runs = collections.defaultdict(list)
    order = []
    for line in open(args.results):
        row = json.loads(line)
        if not row.get("ok"):
            continue
        key = (row["server"], int(row["K"]), int(row["R"]))
        if row["server"] not in order:
            order.append(row["server"])
        runs[key].append(row)
    points = sorted({(k, r) for (_, k, r) in runs})
    print("| K | R | server | CPU µs/line | × minimal | loss | p50 ms | p99 ms | peak RSS MB | runs |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for k, r in points:
        base = median([x["us_per_line"] for x in runs.get((args.baseline, k, r), [])])
        for server in order:
            rows = runs.get((server, k, r))
            if not rows:
                continue
            cpu = median([x["us_per_line"] for x in rows])
            ratio = cpu / base if base and cpu is not None and server != args.baseline else None
            loss = median([x["loss"] for x in rows])
            print("| %d | %d | %s | %s | %s | %s | %s | %s | %s | %d |" % (
                k, r, server, fmt(cpu), fmt(ratio, 2) if ratio else "",
                "0" if loss == 0 else "%.2f %%" % (100 * loss),
                fmt(median([x["p50_ms"] for x in rows])), fmt(median([x["p99_ms"] for x in rows])),
                fmt(median([x["hwm_kb"] / 1024 for x in rows]), 2), len(rows)))


if __name__ == "__main__":
    main()
