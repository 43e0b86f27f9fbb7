#!/usr/bin/python3
"""Reads a /status.json answer body and a /metrics answer body, checks the JSON against the
documented schema (docs/status.schema.json) and parses the metrics with Prometheus's own text
parser (python3-prometheus-client). Given the page's body as well, parses each of its inline SVG
pictures as XML on its own. Prints one "name=value" line per count the end-to-end test compares
with the page; a failed check prints "error: ..." and ends with status 1.

Usage: check_status_forms.py STATUS_JSON METRICS SCHEMA [PAGE]"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree

from prometheus_client.parser import text_string_to_metric_families


def fail(message):
    print("error: " + message)
    sys.exit(1)


TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def validate(value, schema, root, where):
    """The subset of JSON Schema the document uses; raises ValueError with the path."""
    if "$ref" in schema:
        schema = root["$defs"][schema["$ref"].split("/")[-1]]
    if "oneOf" in schema:
        matches = 0
        for choice in schema["oneOf"]:
            try:
                validate(value, choice, root, where)
                matches += 1
            except ValueError:
                pass
        if matches != 1:
            raise ValueError(f"{where}: {matches} of the oneOf choices match {value!r}")
        return
    if "const" in schema and value != schema["const"]:
        raise ValueError(f"{where}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and value not in schema["enum"]:
        raise ValueError(f"{where}: {value!r} not in {schema['enum']}")
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            raise ValueError(f"{where}: {value!r} is not {types}")
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        if "minimum" in schema and value < schema["minimum"]:
            raise ValueError(f"{where}: {value} below {schema['minimum']}")
        if "maximum" in schema and value > schema["maximum"]:
            raise ValueError(f"{where}: {value} above {schema['maximum']}")
    if isinstance(value, str) and "pattern" in schema and not re.search(schema["pattern"], value):
        raise ValueError(f"{where}: {value!r} does not match {schema['pattern']}")
    if isinstance(value, dict):
        for name in schema.get("required", []):
            if name not in value:
                raise ValueError(f"{where}: member {name} missing")
        properties = schema.get("properties", {})
        for name, member in value.items():
            if name in properties:
                validate(member, properties[name], root, f"{where}.{name}")
            elif schema.get("additionalProperties", True) is False:
                raise ValueError(f"{where}: member {name} is not in the schema")
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0) or len(value) > schema.get("maxItems", len(value)):
            raise ValueError(f"{where}: {len(value)} items")
        for i, item in enumerate(value):
            validate(item, schema.get("items", {}), root, f"{where}[{i}]")


SVG = "{http://www.w3.org/2000/svg}"


def check_pictures(page_path):
    """Each <svg>...</svg> of the page must be well-formed XML by itself; prints how many there
    are and the titles of the stations the coverage picture draws, in their order, with bytes
    beyond ASCII as \\xNN."""
    with open(page_path, "rb") as f:
        page = f.read().decode("latin-1")
    pictures = re.findall(r"<svg .*?</svg>", page, re.S)
    titles = []
    for picture in pictures:
        try:
            root = ElementTree.fromstring(picture)
        except ElementTree.ParseError as error:
            fail(f"an SVG picture is not well-formed: {error}")
        if root.get("id") != "coverage":
            continue
        for circle in root.iter(SVG + "circle"):
            title = circle.find(SVG + "title")
            if title is not None:
                titles.append(title.text.encode("ascii", "backslashreplace").decode("ascii"))
    print(f"page.svg={len(pictures)}")
    print("page.coverage_titles=" + " | ".join(titles))


def main():
    status_path, metrics_path, schema_path = sys.argv[1:4]
    if len(sys.argv) > 4:
        check_pictures(sys.argv[4])
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(status_path, "rb") as f:
        raw = f.read()
    if any(b >= 0x80 for b in raw):
        fail("the JSON document is not plain ASCII")
    try:
        status = json.loads(raw.decode("ascii"))
        validate(status, schema, schema, "$")
    except ValueError as error:
        fail(str(error))

    with open(metrics_path, encoding="utf-8") as f:
        text = f.read()
    samples = {}
    try:
        for family in text_string_to_metric_families(text):
            if not family.name.startswith("tarvane_"):
                fail("metric family without the prefix: " + family.name)
            if not family.documentation:
                fail("metric family without help: " + family.name)
            for sample in family.samples:
                labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
                samples[f"{sample.name}{{{labels}}}"] = sample.value
    except ValueError as error:
        fail("metrics: " + str(error))

    totals = status["traffic"]["totals"]
    for key in ("radio_accepted", "radio_duplicates", "radio_refused_call", "client_lines_out",
                "unverified_dropped"):
        print(f"json.{key}={totals[key]}")
    print(f"json.heard={len(status['heard'])}")
    print("json.heard_calls=" + " ".join(h["call"] for h in status["heard"]))
    for heard in status["heard"]:
        print(f"json.via.{heard['call']}={heard['via'] or 'direct'}")
        print(f"json.frames.{heard['call']}={heard['frames']}")
    coverage = status["coverage"]
    print("json.coverage=" + "; ".join(
        f"{p['call']} {p['bearing_degrees']:.1f} {p['distance_km']:.1f} "
        + ("direct" if p["direct"] else "digipeated") for p in coverage["points"]))
    print(f"json.coverage_omitted={coverage['omitted']}")
    minute = status["traffic"]["minutes"]["points"][-2:]
    print(f"json.recent_accepted={sum(p['radio_accepted'] for p in minute)}")
    print(f"json.udp_rx_frames={sum(s['rx_frames'] for s in status['udp_senders'])}")
    for link in status["connections"]:
        print(f"json.link_tx.{link['call']}={link['tx_frames']}")
        print(f"json.link_unverified.{link['call']}={link['unverified_dropped']}")
    for name, value in sorted(samples.items()):
        print(f"metrics.{name}={value:g}")


main()
