#!/usr/bin/env python3
"""What idle connections cost a line to one busy client.

For each server binary given, and for each count of idle clients (0 and 5000 by default), starts
the server on a free loopback port, connects the idle clients (bench/idle-clients.c: logged in,
with a filter that refuses every line), then runs the fan-out load tool with one receiver and
reads the server's CPU per delivered line (its schedstat figure). Repeats every point --reps
times, servers and counts taking turns, and prints the medians and the ratio of CPU with the
idle clients over CPU without.

    idle-pass.py --tool build/load/fanout-load --idle build/load/idle-clients \
        --server before=/path/to/old/tarvane --server after=build-release/tarvane

Every run is bounded: the tool's own limits, and a time limit on each process started here;
everything started is stopped by its PID.
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit_s=10.0):
    end = time.time() + limit_s
    while time.time() < end:
        with socket.socket() as s:
            s.settimeout(0.2)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=5)


def parse_result(text):
    for line in text.splitlines():
        if line.startswith("RESULT "):
            return dict(kv.partition("=")[::2] for kv in line[7:].split())
    return None


def one_run(args, binary, idle):
    port = free_port()
    server = subprocess.Popen([binary, "-s", "N0CALL-10", "-t", str(port), "-d", "0",
                               "-m", str(idle + 100)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    holder = None
    try:
        if not wait_port(port):
            return None
        if idle > 0:
            hold_s = 60 + idle // 100
            holder = subprocess.Popen([args.idle, str(port), str(idle), str(hold_s), args.filter],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
            line = holder.stdout.readline()
            if not line.startswith("ready"):
                print("idle clients failed:", line.strip(), file=sys.stderr)
                return None
        time.sleep(0.5)
        res = subprocess.run([args.tool, "-H", "127.0.0.1", "-p", str(port), "-k", "1",
                              "-r", str(args.rate), "-n", str(args.lines), "-s", str(server.pid),
                              "-d", "3000", "-t", "1", "-N", "200", "-w", "3000"],
                             capture_output=True, text=True, timeout=120)
        result = parse_result(res.stdout)
        if result is None or result.get("ok") != "1" or float(result["loss"]) != 0:
            print("run failed:", res.stdout[-500:], file=sys.stderr)
            return None
        return float(result["us_per_line_sched"])
    finally:
        stop(holder)
        stop(server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--idle", required=True)
    parser.add_argument("--server", action="append", required=True, help="NAME=BINARY")
    parser.add_argument("--counts", default="0,5000")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--rate", type=int, default=1000)
    parser.add_argument("--lines", type=int, default=5000)
    parser.add_argument("--filter", default="b/NOBODY")
    args = parser.parse_args()
    servers = [s.partition("=")[::2] for s in args.server]
    counts = [int(c) for c in args.counts.split(",")]
    figures = {(name, count): [] for name, _ in servers for count in counts}
    for rep in range(args.reps):
        order = servers if rep % 2 == 0 else list(reversed(servers))
        for count in counts:
            for name, binary in order:
                us = one_run(args, binary, count)
                print(f"rep {rep + 1} {name} idle={count}: {us} us/line", flush=True)
                if us is not None:
                    figures[(name, count)].append(us)
    print()
    print("| server | " + " | ".join(f"{c} idle: us/line" for c in counts) +
          f" | {counts[-1]} idle / {counts[0]} idle |")
    print("|---|" + "---|" * (len(counts) + 1))
    for name, _ in servers:
        meds = [statistics.median(figures[(name, c)]) if figures[(name, c)] else float("nan")
                for c in counts]
        print(f"| {name} | " + " | ".join(f"{m:.3g}" for m in meds) +
              f" | {meds[-1] / meds[0]:.2f} |")


if __name__ == "__main__":
    main()
