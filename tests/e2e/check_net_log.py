#!/usr/bin/python3
"""Reads a Chromium net log and lists every request the page itself started (its initiator is
the page's origin) that went anywhere but that origin. Prints "requests=N" (page-initiated
requests), then one "elsewhere=URL" line per stray request.

Usage: check_net_log.py NET_LOG ORIGIN"""
import json
import sys


def main():
    path, origin = sys.argv[1:3]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # A log cut short by the browser's exit lacks its closing brackets.
    try:
        log = json.loads(text)
    except ValueError:
        log = json.loads(text.rstrip().rstrip(",") + "]}")
    names = {number: name for name, number in log["constants"]["logEventTypes"].items()}
    requests = 0
    for event in log["events"]:
        params = event.get("params", {})
        if names.get(event["type"]) != "URL_REQUEST_START_JOB" or params.get("initiator") != origin:
            continue
        requests += 1
        url = params.get("url", "")
        if not url.startswith(origin + "/"):
            print("elsewhere=" + url)
    print(f"requests={requests}")


main()
