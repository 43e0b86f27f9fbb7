#!/usr/bin/env python3
"""The README's fan-out tables from a results.jsonl of run-matrix.py: medians of the runs of
each server and point, tarvane's CPU per delivered line beside the minimal server's and their
ratio; with the radio source also beside the minimal UDP-fed server's (minimal-udp). CPU is
the server's scheduled run time per delivered line by default: utime+stime count in 10 ms
ticks, a few dozen in a run of ten clients at 300 lines/s.

    bench/matrix-table.py build/matrix/results.jsonl [--baseline minimal]
    bench/matrix-table.py build/matrix/results.jsonl --compare before,after

With --compare A,B the runs hold two builds of tarvane, named A-tarvane-tcp, B-tarvane-tcp and
so on (bench/compare-builds writes such a file): one row per point with each of tarvane's four
servers from A to B and the ratio B / A, and after the table the range of those ratios.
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


def figure(runs, server, k, r, field):
    """The median of one field over a server's runs at a point (peak RSS as hwm_mb, in MB)."""
    rows = runs.get((server, k, r), [])
    if field == "hwm_mb":
        return median([x["hwm_kb"] / 1024 for x in rows])
    return median([x[field] for x in rows])


def loss_text(runs, server, k, r):
    value = figure(runs, server, k, r, "loss")
    return "-" if value is None else ("0" if value == 0 else "%.2f %%" % (100 * value))


def wide(runs, points, baseline, cpu):
    def m(server, k, r, field):
        return figure(runs, server, k, r, cpu if field == "us_per_line" else field)

    def loss(server, k, r):
        return loss_text(runs, server, k, r)

    def ratio(cpu, base):
        return fmt(cpu / base, 2) if cpu and base else "-"

    print("| K | R | minimal µs/line | minimal-udp µs/line | tcp µs/line (× minimal) "
          "| radio µs/line (× minimal / × minimal-udp) "
          "| p99 ms minimal / tcp / radio | loss minimal / minimal-udp / tcp / radio "
          "| -b 20 µs/line tcp / radio | -b 20 p99 ms tcp / radio | peak RSS MB minimal / tcp / radio |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for k, r in points:
        base = m(baseline, k, r, "us_per_line")
        udp_base = m("minimal-udp", k, r, "us_per_line")
        tcp = m("tarvane-tcp", k, r, "us_per_line")
        radio = m("tarvane-radio", k, r, "us_per_line")
        print("| %d | %d | %s | %s | %s (%s) | %s (%s / %s) | %s / %s / %s | %s / %s / %s / %s "
              "| %s / %s | %s / %s | %s / %s / %s |" % (
            k, r, fmt(base), fmt(udp_base), fmt(tcp), ratio(tcp, base),
            fmt(radio), ratio(radio, base), ratio(radio, udp_base),
            fmt(m(baseline, k, r, "p99_ms")), fmt(m("tarvane-tcp", k, r, "p99_ms")),
            fmt(m("tarvane-radio", k, r, "p99_ms")),
            loss(baseline, k, r), loss("minimal-udp", k, r), loss("tarvane-tcp", k, r),
            loss("tarvane-radio", k, r),
            fmt(m("tarvane-tcp-b20", k, r, "us_per_line")), fmt(m("tarvane-radio-b20", k, r, "us_per_line")),
            fmt(m("tarvane-tcp-b20", k, r, "p99_ms")), fmt(m("tarvane-radio-b20", k, r, "p99_ms")),
            fmt(m(baseline, k, r, "hwm_mb"), 2), fmt(m("tarvane-tcp", k, r, "hwm_mb"), 2),
            fmt(m("tarvane-radio", k, r, "hwm_mb"), 2)))


# tarvane's four servers of the matrix: the column's label and the server's name.
VARIANTS = (("tcp", "tarvane-tcp"), ("radio", "tarvane-radio"),
            ("-b 20 tcp", "tarvane-tcp-b20"), ("-b 20 radio", "tarvane-radio-b20"))


def compare(runs, points, sides, cpu):
    """Two builds side by side: CPU per line from the first to the second, with the ratio."""
    first, second = sides

    def m(server, k, r, field):
        return figure(runs, server, k, r, field)

    def loss(server, k, r):
        return loss_text(runs, server, k, r)

    print("| K | R | " + " | ".join("%s µs/line %s → %s" % (label, first, second) if i == 0 else label
                                     for i, (label, _) in enumerate(VARIANTS))
          + " | p99 ms %s (%s): %s" % (second, first, " / ".join(label for label, _ in VARIANTS))
          + " | loss %s (%s) | minimal / minimal-udp µs/line"
            " | peak RSS MB %s (%s): tcp / radio |" % (second, first, second, first))
    print("|---|---|" + "---|" * (len(VARIANTS) + 4))
    ratios = []
    for k, r in points:
        cells = []
        for label, name in VARIANTS:
            a, b = m(first + "-" + name, k, r, cpu), m(second + "-" + name, k, r, cpu)
            if a and b is not None:
                ratios.append((b / a, k, r, label))
            cells.append("%s → %s (%s)" % (fmt(a), fmt(b), "%.2f" % (b / a) if a and b is not None else "-"))
        p99 = " / ".join("%s (%s)" % (fmt(m(second + "-" + name, k, r, "p99_ms")),
                                      fmt(m(first + "-" + name, k, r, "p99_ms")))
                         for _, name in VARIANTS)
        losses = " / ".join("%s (%s)" % (loss(second + "-" + name, k, r), loss(first + "-" + name, k, r))
                            for _, name in VARIANTS)
        rss = " / ".join("%s (%s)" % (fmt(m(second + "-" + name, k, r, "hwm_mb"), 2),
                                      fmt(m(first + "-" + name, k, r, "hwm_mb"), 2))
                         for name in ("tarvane-tcp", "tarvane-radio"))
        print("| %d | %d | %s | %s | %s | %s / %s | %s |" % (
            k, r, " | ".join(cells), p99, losses, fmt(m("minimal", k, r, cpu)),
            fmt(m("minimal-udp", k, r, cpu)), rss))
    if ratios:
        ratios.sort()
        print()
        print("CPU per line %s / %s over %d figures: %.2f to %.2f, median %.2f; the largest: %s." % (
            second, first, len(ratios), ratios[0][0], ratios[-1][0],
            statistics.median(x[0] for x in ratios),
            ", ".join("%.2f (K = %d, R = %d, %s)" % x for x in reversed(ratios[-3:]))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--baseline", default="minimal")
    parser.add_argument("--cpu", default="us_per_line_sched",
                        help="the CPU figure: us_per_line_sched (scheduled run time, ns "
                             "resolution; the default) or us_per_line (utime+stime, 10 ms ticks)")
    parser.add_argument("--wide", action="store_true",
                        help="one row per point: tarvane's two sources, batched, and the minimal server")
    parser.add_argument("--compare", default=None, metavar="A,B",
                        help="two builds side by side: servers named A-tarvane-tcp, B-tarvane-tcp, ...")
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
    if args.compare:
        compare(runs, points, args.compare.split(","), args.cpu)
        return
    if args.wide:
        wide(runs, points, args.baseline, args.cpu)
        return
    print("| K | R | server | CPU µs/line | × minimal | loss | p50 ms | p99 ms | peak RSS MB | runs |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for k, r in points:
        base = median([x[args.cpu] for x in runs.get((args.baseline, k, r), [])])
        for server in order:
            rows = runs.get((server, k, r))
            if not rows:
                continue
            cpu = median([x[args.cpu] for x in rows])
            ratio = cpu / base if base and cpu is not None and server != args.baseline else None
            loss = median([x["loss"] for x in rows])
            print("| %d | %d | %s | %s | %s | %s | %s | %s | %s | %d |" % (
                k, r, server, fmt(cpu), fmt(ratio, 2) if ratio else "",
                "0" if loss == 0 else "%.2f %%" % (100 * loss),
                fmt(median([x["p50_ms"] for x in rows])), fmt(median([x["p99_ms"] for x in rows])),
                fmt(median([x["hwm_kb"] / 1024 for x in rows]), 2), len(rows)))


if __name__ == "__main__":
    main()
