#!/usr/bin/env python3
"""compare_csv_records.py SCHEMA CSV RECORDS: checks the CSV output of a run against the JSON
Lines of a run with the same arguments: the header names the schema's fields in their order but
the archiver's listing, every row ends in CR LF, and each row holds the values of its record
(strings as they are, numbers in decimal, booleans as true or false, lists as JSON arrays, an
empty cell where the record has no such field). Prints the number of rows, or one line per fault
and exits with 1."""

import csv
import io
import json
import sys

LISTING_FIELDS = ("contents", "contents_truncated")


def cell_of(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return value
    return None  # a list: compared as JSON


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        columns = [name for name in json.load(f)["properties"] if name not in LISTING_FIELDS]
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    with open(sys.argv[3], "rb") as f:
        records = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
    faults = []
    if not records:
        if data:
            faults.append(f"rows without records: {data[:200]!r}")
    else:
        text = data.decode("utf-8", errors="strict")
        rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
        if text.replace("\r\n", "").count("\n") != sum(cell.count("\n") for row in rows for cell in row):
            faults.append("a row does not end in CR LF")
        if not rows or rows[0] != columns:
            faults.append(f"header {rows[:1]}, expected {columns}")
        if len(rows) - 1 != len(records):
            faults.append(f"{len(rows) - 1} rows for {len(records)} records")
        for number, (row, record) in enumerate(zip(rows[1:], records), 1):
            if len(row) != len(columns):
                faults.append(f"row {number}: {len(row)} cells")
                continue
            for name, cell in zip(columns, row):
                if name not in record:
                    expected_ok = cell == ""
                elif cell_of(record[name]) is None:
                    expected_ok = json.loads(cell) == record[name]
                else:
                    expected_ok = cell == cell_of(record[name])
                if not expected_ok:
                    faults.append(f"row {number}, {name}: {cell!r}, record has {record.get(name)!r}")
            for name in record:
                if name not in columns and name not in LISTING_FIELDS:
                    faults.append(f"row {number}: no column for the record's {name}")
    if faults:
        print("\n".join(faults))
        sys.exit(1)
    print(f"{len(records)} rows")


main()
