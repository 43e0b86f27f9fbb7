#!/usr/bin/env python3
"""Slow-client benchmark: what prompt clients and slow clients receive from one feed.

Starts the server (pinned to one core), connects 20 receivers on loopback -- 17 that read at
once, 3 with a 4 KiB receive buffer that read 20 KB/s -- and, with --pause, one more with a
4 KiB buffer that reads at once but stops for 10 s in the middle. A verified source client
sends lines of about 100 bytes in bursts every 100 ms for 20 s. For each group the script
reports the lines received, the loss, and for the prompt clients the latency (from the time
stamp in the line to the receive that brought it). For the slow clients it also gives what they
could have taken: their bandwidth over the run plus what the server's queue and the socket
buffers hold.

Everything is bounded: every wait has a limit, the run ends by itself, the server is stopped by
its own PID. Loopback only.

    bench/slow-clients.py --binary build-release/tarvane --cpu 13 --rate 300 --pause
    bench/slow-clients.py --binary build-release/tarvane --cpu 13 --rate 3000
    bench/slow-clients.py --table RESULTS.jsonl ...     # the README's table of saved results
"""

import argparse
import json
import multiprocessing as mp
import os
import re
import selectors
import socket
import subprocess
import sys
import time

HOST = "127.0.0.1"
LINE_RE = re.compile(rb"seq (\d+) t=(\d+)")


def passcode(call):
    call = call.split("-")[0].upper()
    h = 0x73E2
    for i in range(0, len(call), 2):
        h ^= ord(call[i]) << 8
        if i + 1 < len(call):
            h ^= ord(call[i + 1])
    return h & 0x7FFF


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


LOGIN = True  # False for the minimal server, which answers no login


def connect(port, call, rcvbuf=None, deadline=5.0):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(deadline)
    s.connect((HOST, port))
    data = b""
    while b"\n" not in data:
        data += s.recv(4096)
    if not LOGIN:
        s.setblocking(False)
        return s
    s.sendall(("user %s pass %d vers slowbench 1.0\r\n" % (call, passcode(call))).encode())
    while b"# logresp" not in data or not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("closed during login")
        data += chunk
    s.setblocking(False)
    return s


class Receiver:
    def __init__(self, kind, sock, total):
        self.kind = kind
        self.sock = sock
        self.seen = bytearray(total)
        self.count = 0
        self.dups = 0
        self.latencies = []
        self.rest = b""
        self.bytes = 0
        self.closed = False

    def take(self, data, now_ns):
        self.bytes += len(data)
        data = self.rest + data
        cut = data.rfind(b"\n")
        if cut < 0:
            self.rest = data
            return
        self.rest = data[cut + 1:]
        for m in LINE_RE.finditer(data, 0, cut):
            n = int(m.group(1))
            if n < len(self.seen):
                if self.seen[n]:
                    self.dups += 1
                else:
                    self.seen[n] = 1
                    self.count += 1
            if self.kind == "prompt":
                self.latencies.append((now_ns - int(m.group(2))) / 1e6)


def receive_worker(port, specs, total, start_at, end_at, pause, conn, login):
    """Runs the receivers of specs until end_at (monotonic seconds) and reports per receiver."""
    global LOGIN
    LOGIN = login
    receivers = []
    for kind, call in specs:
        rcvbuf = 4096 if kind in ("slow", "pausing") else None
        receivers.append(Receiver(kind, connect(port, call, rcvbuf), total + 1))
    conn.send("ready")
    conn.recv()  # the source's start time, once every worker is ready
    # The prompt receivers are read as soon as bytes arrive; the others on a 10 ms tick: a slow
    # one takes at most its 20 KB/s, a pausing one everything it holds, except during the pause.
    sel = selectors.DefaultSelector()
    for r in receivers:
        if r.kind == "prompt":
            sel.register(r.sock, selectors.EVENT_READ, r)
    others = [r for r in receivers if r.kind != "prompt"]
    slow_rate = 20000  # bytes per second
    tick = 0.01
    next_tick = time.monotonic()
    budget = {id(r): 0.0 for r in others}
    while time.monotonic() < end_at:
        # Every ready socket is read before any is parsed, so that the parsing of one does not
        # count as latency of the next.
        got = []
        for key, _ in sel.select(timeout=tick):
            r = key.data
            try:
                data = r.sock.recv(262144)
            except BlockingIOError:
                continue
            if not data:
                r.closed = True
                sel.unregister(r.sock)
                continue
            got.append((r, data, time.monotonic_ns()))
        for r, data, at in got:
            r.take(data, at)
        now = time.monotonic()
        if now < next_tick:
            continue
        next_tick = now + tick
        paused = pause is not None and pause[0] <= now < pause[1]
        for r in others:
            if r.closed or (r.kind == "pausing" and paused):
                continue
            if r.kind == "slow":
                budget[id(r)] = min(budget[id(r)] + slow_rate * tick, 4096)
                want = int(budget[id(r)])
            else:
                want = 262144
            while want > 0:
                try:
                    data = r.sock.recv(want)
                except BlockingIOError:
                    break
                if not data:
                    r.closed = True
                    break
                if r.kind == "slow":
                    budget[id(r)] -= len(data)
                    want = 0
                r.take(data, time.monotonic_ns())
    report = []
    for r in receivers:
        report.append({"kind": r.kind, "count": r.count, "dups": r.dups, "bytes": r.bytes,
                       "closed": r.closed, "latencies": r.latencies})
        r.sock.close()
    conn.send(report)


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def run(args):
    global LOGIN
    port = free_port()
    if args.minimal:
        LOGIN = False
        cmd = [args.minimal, "-p", str(port), "-T", "120"]
    else:
        cmd = [args.binary, "-s", "N0CALL-10", "-t", str(port), "-m", "100"]
    if args.cpu is not None:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    server = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 5
        while True:
            try:
                socket.create_connection((HOST, port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("server did not listen")
                time.sleep(0.05)
        return measure(args, port, server.pid)
    finally:
        server.terminate()
        try:
            server.wait(timeout=2)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def measure(args, port, pid):
    total = args.rate * args.seconds
    prompt = [] if args.load_tool else [("prompt", "SBP%03d" % i) for i in range(17)]
    specs = prompt + [("slow", "SBS%03d" % i) for i in range(3)]
    if args.pause:
        specs.append(("pausing", "SBW000"))
    groups = [g for g in (specs[i::args.workers] for i in range(args.workers)) if g]
    send_start = time.monotonic() + 3.0
    end_at = send_start + args.seconds + args.drain
    pause = (send_start + 5, send_start + 15) if args.pause else None
    workers = []
    for group in groups:
        parent, child = mp.Pipe()
        p = mp.Process(target=receive_worker,
                       args=(port, group, total, send_start, end_at, pause, child, LOGIN))
        p.start()
        workers.append((p, parent))
    for p, conn in workers:
        if not conn.poll(10) or conn.recv() != "ready":
            raise RuntimeError("a receiver did not log in")
    for p, conn in workers:
        conn.send("go")
    cpu_before = cpu_seconds(pid)
    tool = None
    if args.load_tool:
        # The 17 prompt clients and the source are the load tool's: it measures their latency in
        # C, which Python readers cannot do to the millisecond. Its source sends a burst every
        # 100 ms (-b, in microseconds).
        while time.monotonic() < send_start - 1.5:
            time.sleep(0.01)
        tool = subprocess.run(
            [args.load_tool, "-p", str(port), "-k", "17", "-r", str(args.rate), "-n", str(total),
             "-b", "100000", "-s", str(pid), "-d", str(args.drain * 1000)]
            + (["-w", "0"] if args.minimal else []),
            capture_output=True, text=True, timeout=args.seconds + args.drain + 60)
        sent = total
    else:
        source = connect(port, "SB1SRC")
        source.setblocking(True)
    per_burst = max(1, args.rate // 10)
    pad = "x" * 30
    sent = 0 if tool is None else total
    while tool is None and time.monotonic() < send_start:
        time.sleep(0.001)
    burst_at = send_start
    while sent < total:
        now_ns = time.monotonic_ns()
        lines = []
        for _ in range(min(per_burst, total - sent)):
            lines.append("SB1SRC>APRS,TCPIP*:!4903.50N/07201.75W-seq %d t=%d %s\r\n" % (sent, now_ns, pad))
            sent += 1
        source.sendall("".join(lines).encode())
        burst_at += 0.1
        delay = burst_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    reports = []
    for p, conn in workers:
        if conn.poll(args.seconds + args.drain + 30):
            reports.extend(conn.recv())
        p.join(5)
    cpu = cpu_seconds(pid) - cpu_before
    rss = peak_rss_kb(pid)
    if tool is None:
        source.close()
    if tool is None:
        line_bytes = len("SB1SRC>APRS,TCPIP*,qAC,N0CALL-10:!4903.50N/07201.75W-seq %d t=%d %s\r\n"
                         % (total // 2, time.monotonic_ns(), pad))
    else:
        line_bytes = len("TB1SRC-1>APRS,TCPIP*,qAC,N0CALL-10:!4903.50N/07201.75W-seq %d t=%d\r\n"
                         % (total // 2, time.monotonic_ns()))
    result = {"server": "minimal" if args.minimal else "tarvane", "rate": args.rate, "seconds": args.seconds, "sent": total, "line_bytes": line_bytes,
              "server_cpu_s": round(cpu, 3), "peak_rss_kb": rss, "groups": {}}
    for kind in ("prompt", "slow", "pausing"):
        group = [r for r in reports if r["kind"] == kind]
        if not group:
            continue
        latencies = [x for r in group for x in r["latencies"]]
        counts = [r["count"] for r in group]
        entry = {"clients": len(group), "min_received": min(counts), "max_received": max(counts),
                 "lost_lines": [total - c for c in counts], "dups": sum(r["dups"] for r in group),
                 "closed": sum(1 for r in group if r["closed"])}
        if latencies:
            entry["p50_ms"] = round(percentile(latencies, 0.5), 3)
            entry["p99_ms"] = round(percentile(latencies, 0.99), 3)
            entry["max_ms"] = round(max(latencies), 3)
        result["groups"][kind] = entry
    if tool is not None:
        fields = {}
        for line in tool.stdout.splitlines():
            if line.startswith("RESULT "):
                fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        if not fields:
            raise RuntimeError("the load tool gave no result: " + tool.stdout[-500:] + tool.stderr[-500:])
        sent_by_tool = int(float(fields["sent"]))
        result["sent"] = sent_by_tool
        result["groups"]["prompt"] = {
            "clients": int(float(fields["k"])), "loss": float(fields["loss"]),
            "lost_lines": [round(float(fields["loss"]) * sent_by_tool * int(float(fields["k"])))],
            "p50_ms": float(fields["p50_ms"]), "p99_ms": float(fields["p99_ms"]),
            "max_ms": float(fields["max_ms"]), "measured_by": "fanout-load"}
        for kind in ("slow", "pausing"):
            if kind in result["groups"]:
                result["groups"][kind]["lost_lines"] = [
                    sent_by_tool - (total - x) for x in result["groups"][kind]["lost_lines"]]
    # What a slow client can take at most: its bandwidth while the feed runs, plus what its
    # output queue (256 KiB) holds when the feed ends; the socket buffers of both ends come on
    # top (the rest of what it received).
    result["slow_bandwidth_plus_queue_lines"] = int((20000 * args.seconds + 262144) / line_bytes)
    return result


def table(paths):
    """Prints the README's table from result files (one JSON line per run): medians per server,
    rate and group."""
    import statistics
    runs = {}
    for path in paths:
        for line in open(path):
            row = json.loads(line)
            runs.setdefault((row.get("server", "tarvane"), row["rate"], "pausing" in row["groups"]), []).append(row)
    print("| server | lines/s | prompt: lost (of 17 clients) | prompt p50 / p99 ms | slow: received of sent "
          "(bandwidth + queue) | pausing 10 s: lost | server CPU s | peak RSS MB | runs |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (server, rate, paused), rows in sorted(runs.items(), key=lambda x: (x[0][1], x[0][0] != "minimal")):
        med = lambda f: statistics.median(f(r) for r in rows)
        prompt_lost = med(lambda r: sum(r["groups"]["prompt"]["lost_lines"]))
        slow = med(lambda r: statistics.median([r["sent"] - x for x in r["groups"]["slow"]["lost_lines"]]))
        pausing = med(lambda r: r["groups"]["pausing"]["lost_lines"][0]) if paused else None
        print("| %s | %d | %d | %.2f / %.2f | %d of %d (%d) | %s | %.2f | %.1f | %d |" % (
            server, rate, prompt_lost, med(lambda r: r["groups"]["prompt"]["p50_ms"]),
            med(lambda r: r["groups"]["prompt"]["p99_ms"]), slow, rows[0]["sent"],
            med(lambda r: r.get("slow_bandwidth_plus_queue_lines", 0)),
            "-" if pausing is None else "%d" % pausing, med(lambda r: r["server_cpu_s"]),
            med(lambda r: r["peak_rss_kb"]) / 1024, len(rows)))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--table":
        table(sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default="build-release/tarvane")
    parser.add_argument("--minimal", default=None,
                        help="run the minimal fan-out server of ../shared/bench at this path instead")
    parser.add_argument("--cpu", type=int, default=None, help="core to pin the server to")
    parser.add_argument("--load-tool", default=None,
                        help="fanout-load binary: its 17 receivers and source replace the Python ones")
    parser.add_argument("--rate", type=int, default=300, help="lines per second")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--drain", type=int, default=15, help="seconds of reading after the feed")
    parser.add_argument("--pause", action="store_true", help="add a client that stops reading for 10 s")
    parser.add_argument("--reps", type=int, default=1)
    parser.add_argument("--workers", type=int, default=8, help="receiver processes")
    args = parser.parse_args()
    for rep in range(args.reps):
        result = run(args)
        result["rep"] = rep
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    sys.exit(main())
