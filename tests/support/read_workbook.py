"""Reads an .xlsx workbook as a spreadsheet program takes it, with Python's
zipfile and XML reader over the workbook's own parts (no library that
writes them): for each sheet, in the workbook's order, its name, its frozen
rows, its filter, its column widths, then every cell with its kind, its
value and its number format.

Prints records ended by U+001E, fields joined by U+001F:
  sheet NAME
  frozen ROWS                 (0 when nothing is frozen)
  filter RANGE                (empty when none)
  widths W1,W2,...            (as the file gives them, in column order)
  cell REF KIND VALUE FORMAT  (KIND: text, number, empty, bool, error or
                               formula)
A text's value is as a reader shows it (OOXML's _xHHHH_ escapes decoded);
a number's is Python's repr of the float. FORMAT is the cell's number
format code ("General" when none).

  read_workbook.py FILE
"""
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
BUILTIN_FORMATS = {0: "General", 1: "0", 2: "0.00", 3: "#,##0", 4: "#,##0.00", 14: "mm-dd-yy", 49: "@"}


def unescape(text):
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def text_of(element):
    # The plain <t>, or a rich text's runs; phonetic runs are no part of it.
    t = element.find("m:t", NS)
    if t is not None:
        return t.text or ""
    return "".join(r.findtext("m:t", "", NS) for r in element.iterfind("m:r", NS))


def main(path):
    out = []

    def emit(*fields):
        out.append("\x1f".join(fields))

    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            sys.exit("damaged member in " + path)
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.iterfind("rel:Relationship", NS)}
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
            shared = [unescape(text_of(si)) for si in sst.iterfind("m:si", NS)]
        styles = ET.fromstring(z.read("xl/styles.xml"))
        formats = dict(BUILTIN_FORMATS)
        for f in styles.iterfind("m:numFmts/m:numFmt", NS):
            formats[int(f.get("numFmtId"))] = f.get("formatCode")
        xfs = [int(xf.get("numFmtId", "0")) for xf in styles.iterfind("m:cellXfs/m:xf", NS)]

        for sheet in workbook.iterfind("m:sheets/m:sheet", NS):
            target = targets[sheet.get("{%s}id" % NS["r"])]
            part = ET.fromstring(z.read("xl/" + target.lstrip("/").removeprefix("xl/")))
            emit("sheet", sheet.get("name"))
            pane = part.find("m:sheetViews/m:sheetView/m:pane", NS)
            frozen = pane is not None and pane.get("state") == "frozen"
            emit("frozen", pane.get("ySplit", "0") if frozen else "0")
            autofilter = part.find("m:autoFilter", NS)
            emit("filter", autofilter.get("ref") if autofilter is not None else "")
            widths = {}
            for col in part.iterfind("m:cols/m:col", NS):
                for n in range(int(col.get("min")), int(col.get("max")) + 1):
                    widths[n] = col.get("width")
            emit("widths", ",".join(widths[n] for n in sorted(widths)))
            for c in part.iterfind("m:sheetData/m:row/m:c", NS):
                style = int(c.get("s", "0"))
                fmt = formats.get(xfs[style] if style < len(xfs) else 0, "?")
                kind = c.get("t", "n")
                if c.find("m:f", NS) is not None:
                    emit("cell", c.get("r"), "formula", c.find("m:f", NS).text or "", fmt)
                    continue
                v = c.find("m:v", NS)
                if kind == "inlineStr":
                    emit("cell", c.get("r"), "text", unescape(text_of(c.find("m:is", NS))), fmt)
                elif kind == "s":
                    emit("cell", c.get("r"), "text", shared[int(v.text)], fmt)
                elif kind == "str":
                    emit("cell", c.get("r"), "text", unescape(v.text or ""), fmt)
                elif v is None:
                    emit("cell", c.get("r"), "empty", "", fmt)
                elif kind == "n":
                    emit("cell", c.get("r"), "number", repr(float(v.text)), fmt)
                elif kind == "b":
                    emit("cell", c.get("r"), "bool", v.text, fmt)
                else:
                    emit("cell", c.get("r"), "error", v.text if v is not None else "", fmt)
    sys.stdout.reconfigure(encoding="utf-8", newline="")
    sys.stdout.write("".join(record + "\x1e" for record in out))


main(sys.argv[1])
