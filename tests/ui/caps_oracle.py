#!/usr/bin/env python3
"""What a printer's capability queries must answer, read from its data file.

Usage: caps_oracle.py DATAFILE RESOURCES CUSTOMPAPER_OUT

Reads the INI with configparser and the resource strings from the library's
description, writes a two-record "CustomPaper" value (104-byte records) to
CUSTOMPAPER_OUT and prints one line per query:
    INDEX ANSWER KIND VALUES...
KIND is none, words, points, longs or names (names separated by '|').
"""
import configparser
import re
import struct
import sys

ini_path, resources_path, custom_out = sys.argv[1:4]

ini = configparser.ConfigParser(delimiters=("=",), comment_prefixes=(";",), interpolation=None, strict=False)
ini.optionxform = str
with open(ini_path, encoding="latin-1") as f:
    ini.read_file(f)

strings = {}
with open(resources_path, encoding="utf-8") as f:
    for line in f:
        m = re.match(r'\s*string\s+(\d+)\s+"((?:[^"\\]|\\.)*)"', line)
        if m:
            strings[int(m.group(1))] = m.group(2).encode().decode("unicode_escape")

printer = {k.lower(): v for k, v in ini["printer"].items()}


def numbers(text):
    return [int(x) for x in text.split(",")]


def items(key):
    """The items of a keyword: its section when it is a list, else itself."""
    value = printer.get(key.lower())
    if value is None:
        return []
    if value.upper().startswith("LIST"):
        return [(k, numbers(v)) for k, v in ini[key].items()] if ini.has_section(key) else []
    return [(key, numbers(value))]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


ptype = items("printertype")[0][1][0] if items("printertype") else 0
paper_list = items("morvenpaper" if ptype in (4, 5, 7, 9, 10) else "paper")
offered = paper_list[:-1]
width_key = "paperX" if ptype in (4, 5, 7, 8, 9, 10) else "paperXLOP"
width = items(width_key)[0][1]
length = items("paperY")[0][1]
custom_width, custom_length = width[2], length[2]

# Two custom papers, as the custom-paper dialog stores them.
customs = [("Ticket 70 x 120 mm", 700, 700, 1200), ("Label 60 x 40", 701, 600, 400)]
with open(custom_out, "wb") as f:
    for name, code, w, l in customs:
        f.write(struct.pack("<64sii16sHHB3sQ", name.encode("utf-16-le"), w, l, b"", code, 0, 0, b"", 0x1234))


def line(index, answer, kind="none", values=()):
    sep = "|" if kind == "names" else " "
    print(index, answer & 0xFFFFFFFF, kind, sep.join(str(v) for v in values))


def name_of(nums, cch):
    return strings.get(nums[2], "")[: cch - 1]


codes = [p[1][1] for p in offered] + [c[1] for c in customs]
sizes = []
for _, p in offered:
    sizes += [custom_width, custom_length] if p[1] == 256 else [s16(p[3]), s16(p[4])]
for c in customs:
    sizes += [c[2], c[3]]
names = [name_of(p[1], 64) for p in offered] + [c[0] for c in customs]
sources = items("source")
resolutions = items("resolution")
device = items("device")
printermodel = items("printermodel")
paper_modes = bool(printermodel) and printermodel[0][1][0] == 1

line(1, 0x04058B03)
line(2, len(codes), "words", codes)
line(3, len(codes), "points", sizes)
# The dual-station printer takes papers as wide as either station: its own
# slips (#17 1) are wider than its receipt limits.
min_width, max_width = width[0], width[1]
if ptype == 8:
    slips = [p[3] for _, p in paper_list if len(p) > 16 and p[16] == 1]
    min_width, max_width = min([min_width] + slips), max([max_width] + slips)
line(4, (length[0] << 16) | min_width, "points", [s16(min_width), s16(length[0])])
line(5, (length[1] << 16) | max_width, "points", [s16(max_width), s16(length[1])])
line(6, len(sources), "words", [s[1][1] for s in sources])
line(7, 1 if paper_modes else 0)
line(8, 220)
line(9, 2608)
line(10, 0x401)
line(11, 0x317)
line(12, len(sources), "names", [name_of(s[1], 24) for s in sources])
line(13, len(resolutions), "longs", sum(([r[1][3], r[1][4]] for r in resolutions), []))
line(14, 0)
line(15, 1)
line(16, len(names), "names", names)
line(17, 270)
line(18, 999)
line(19, -1)
line(20, 1)
line(22, 1)
line(29, len(names), "names", names)
line(30, 0)
line(32, 1 if device and len(device[0][1]) > 1 and device[0][1][1] != 0 else 0)
line(33, -1)
