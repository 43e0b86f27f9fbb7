#!/usr/bin/env python3
"""The server's memory with many clients that stop reading.

Starts the server on free loopback ports, connects K clients that read the banner and then
never read again (4 KiB receive buffers) and one client that reads everything, and feeds N
monitor-text lines over UDP in batches of 100, each batch once the reading client has its last
line. Then it reads the server's VmRSS and VmHWM, closes the stuck clients, waits W seconds and
reads VmRSS again (memory given back after the burst), and stops the server by its PID. Every
wait is bounded; the whole run ends within --limit seconds.

    bench/stuck-clients.py --binary build-release/tarvane [--clients 1000] [--lines 20000]
                           [--pad 160] [--settle 3] [--cpu 13] [--server-args "-o 32"]

Prints one JSON line: the memory figures in KiB, how long the feed took and the server's CPU
seconds. The reading client must receive every line, or the run fails.
"""

import argparse
import json
import os
import resource
import shlex
import signal
import socket
import subprocess
import sys
import time

CALL = "N0CALL-10"


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connect(port, rcvbuf=None, deadline=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    while True:
        try:
            s.connect(("127.0.0.1", port))
            return s
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def read_until(s, marker, got, deadline):
    """Reads into got (a bytearray) until it ends with or holds marker; False at the deadline."""
    while marker not in got[-len(marker) - 65536:]:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        s.settimeout(left)
        try:
            data = s.recv(65536)
        except socket.timeout:
            return False
        if not data:
            return False
        got += data
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--clients", type=int, default=1000)
    ap.add_argument("--lines", type=int, default=20000)
    ap.add_argument("--pad", type=int, default=160)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--server-args", default="")
    ap.add_argument("--limit", type=float, default=300.0)
    args = ap.parse_args()
    deadline = time.monotonic() + args.limit

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.clients + 100:
        sys.exit("descriptor limit %d too low for %d clients" % (hard, args.clients))

    tcp = free_port(socket.SOCK_STREAM)
    udp = free_port(socket.SOCK_DGRAM)
    cmd = [args.binary, "-s", CALL, "-t", str(tcp), "-M", "127.0.0.1:%d" % udp,
           "-m", str(args.clients + 10)] + shlex.split(args.server_args)
    if args.cpu is not None:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    server = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = server.pid
    stuck = []
    try:
        prompt = connect(tcp, deadline=time.monotonic() + 10)
        got = bytearray()
        if not read_until(prompt, b"\r\n", got, time.monotonic() + 5):
            sys.exit("no banner")
        for _ in range(args.clients):
            s = connect(tcp, rcvbuf=4096, deadline=deadline)
            banner = bytearray()
            if not read_until(s, b"\r\n", banner, time.monotonic() + 5):
                sys.exit("no banner for a stuck client")
            stuck.append(s)
        idle_kib = status_kib(pid, "VmRSS:")

        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.connect(("127.0.0.1", udp))
        pad = "." * args.pad
        started = time.monotonic()
        for n in range(0, args.lines, 100):
            for i in range(n, min(n + 100, args.lines)):
                sender.send(("N0SRC>APRS:>q %d%s\r\n" % (i, pad)).encode())
            last = (":>q %d%s\r\n" % (min(n + 100, args.lines) - 1, pad)).encode()
            if not read_until(prompt, last, got, min(deadline, time.monotonic() + 10)):
                sys.exit("the reading client missed line %d" % (n + 99))
            del got[:-4096]
        feed_s = time.monotonic() - started
        rss_kib = status_kib(pid, "VmRSS:")
        hwm_kib = status_kib(pid, "VmHWM:")

        for s in stuck:
            s.close()
        stuck = []
        time.sleep(args.settle)
        after_kib = status_kib(pid, "VmRSS:")
        cpu = cpu_seconds(pid)
        print(json.dumps({"binary": args.binary, "server_args": args.server_args,
                          "clients": args.clients, "lines": args.lines, "pad": args.pad,
                          "idle_rss_kib": idle_kib, "rss_kib": rss_kib, "hwm_kib": hwm_kib,
                          "rss_after_close_kib": after_kib, "feed_s": round(feed_s, 2),
                          "server_cpu_s": round(cpu, 2)}))
    finally:
        for s in stuck:
            s.close()
        if server.poll() is None:
            os.kill(pid, signal.SIGTERM)
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(pid, signal.SIGKILL)
                server.wait()


if __name__ == "__main__":
    main()
