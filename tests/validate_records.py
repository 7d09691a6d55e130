#!/usr/bin/env python3
"""validate_records.py SCHEMA RECORDS: checks the JSON Lines of file RECORDS against the schema: one object per line,
each line ending in a line end, no duplicate keys, keys in the schema's order, every record valid.
Prints the number of records, or one line per fault and exits with 1."""

import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    order = list(schema["properties"])
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    faults = []
    if data and not data.endswith(b"\n"):
        faults.append("the output does not end with a line end")
    lines = data.split(b"\n")[:-1] if data.endswith(b"\n") else data.split(b"\n")
    for number, raw in enumerate(lines, 1):
        where = f"record {number}"
        try:
            pairs = json.loads(raw.decode("utf-8", errors="strict"), object_pairs_hook=lambda p: p)
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            faults.append(f"{where}: not one JSON text in UTF-8: {error}: {raw[:200]!r}")
            continue
        if not isinstance(pairs, list):
            faults.append(f"{where}: not an object")
            continue
        keys = [key for key, _ in pairs]
        if len(set(keys)) != len(keys):
            faults.append(f"{where}: duplicate keys {keys}")
        known = [key for key in keys if key in order]
        if known != sorted(known, key=order.index):
            faults.append(f"{where}: keys out of order {keys}")
        for error in validator.iter_errors(dict(pairs)):
            faults.append(f"{where}: {error.message} at {list(error.path)}: {raw[:200]!r}")
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print(f"{len(lines)} records")


if __name__ == "__main__":
    main()
