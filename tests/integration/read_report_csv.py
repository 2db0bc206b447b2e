"""Reads a report file as a spreadsheet would take it (Python's csv module,
";" after the byte-order mark) and prints each record's fields joined by
U+001F, each record ended by U+001E, so that the test can compare them."""
import csv
import sys

with open(sys.argv[1], "rb") as raw:
    if not raw.read(3) == b"\xef\xbb\xbf":
        sys.exit("no byte-order mark")
sys.stdout.reconfigure(encoding="utf-8", newline="")
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    for record in csv.reader(f, delimiter=";", strict=True):
        sys.stdout.write("\x1f".join(record) + "\x1e")
