#!/usr/bin/python3
"""Checks a driver DEVMODE file against the defaults of its data file.

Usage: devmode_check.py DATAFILE DEVMODE PRINTERNAME

Decodes the 2828-byte DEVMODE with struct at the record's fixed offsets and
computes, from configparser's reading of the INI, what a printer's default
DEVMODE holds (public part, private part, fixed-up fields). Prints one line
per field that differs and exits 1 when any does.
"""
import configparser
import struct
import sys

ini_path, devmode_path, printer_name = sys.argv[1:4]

ini = configparser.ConfigParser(delimiters=("=",), comment_prefixes=(";",), interpolation=None, strict=False)
ini.optionxform = str
with open(ini_path, encoding="latin-1") as f:
    ini.read_file(f)
printer = {k.lower(): v for k, v in ini["printer"].items()}


def numbers(text):
    return [int(x, 0) for x in text.split(",")]


def items(key):
    """A keyword's items and the index of its default: a LIST,n section or the value itself."""
    value = printer.get(key.lower())
    if value is None:
        return [], 0
    if value.upper().startswith("LIST"):
        default = int(value.split(",")[1]) if "," in value else 0
        return ([(k, numbers(v)) for k, v in ini[key].items()] if ini.has_section(key) else []), default
    return [(key, numbers(value))], 0


def default(key):
    found, n = items(key)
    return found[n] if n < len(found) else None


def first(key):
    found, _ = items(key)
    return found[0][1] if found else []


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


data = open(devmode_path, "rb").read()
problems = []


def field(name, fmt, offset, want):
    got = struct.unpack_from("<" + fmt, data, offset)[0]
    if isinstance(got, bytes):
        got = got.decode("utf-16-le" if fmt.endswith("s") and name.startswith("dm") else "latin-1").split("\0")[0]
    if got != want:
        problems.append(f"{name} at {offset}: {got!r}, expected {want!r}")


if len(data) != 2828:
    print(f"{len(data)} bytes, expected 2828")
    sys.exit(1)

ptype = first("printertype")[0]
model = first("device")[0]
orientation = first("device")[10]
paper_name, paper = default("morvenpaper" if ptype in (4, 5, 7, 9, 10) else "paper")
source = default("source")[1]
resolution = default("resolution")[1]
pixel = default("pixel")[1]
dither = default("dither")[1][1]
settings_flags = first("driver")[1]
width_key = "paperX" if ptype in (4, 5, 7, 9, 10) else ("paperXLOP" if ptype != 8 else None)

# Public part, clamped as validation does.
quality = resolution[3] if resolution[3] in (139, 180, 202, 203) else (202 if model in (9, 10) else 180)
dither = dither if dither in (5, 257, 258, 260) else 260
paper_code = paper[1]
paper_mode = 1
printermodel = first("printermodel")
if printermodel and printermodel[0] == 1:
    dualside = first("dualside")
    if dualside and dualside[0] in (2, 3, 4):
        paper_mode = dualside[0]
trim = 2 if paper_mode == 1 else 0
if paper_mode in (3, 4):
    source[1] = 261
# Fix-up: without the settings' paper-mode and two-colour bits both fall back.
if not settings_flags & 0x10:
    paper_mode = 1
color_mode = pixel[0] if settings_flags & 0x8 else 1
bits = 24 if color_mode == 3 else {5: 24, 260: 8}.get(dither, 1)
# The printer's own DEVMODE (of the same defaults) is merged in after that,
# and a merged dither type 260 means 24 bits per pel.
if dither == 260:
    bits = 24
cut_feed = {257: 0x0808, 258: 0x0800, 259: 0x0008, 260: 0, 261: 0x0404, 262: 0x0400, 263: 0x0004, 700: 0xFFFF}
rotation = 90 if orientation == 2 else 0

field("dmDeviceName", "64s", 0, printer_name[:31])
for name, fmt, offset, want in [
    ("dmSpecVersion", "H", 64, 0x401), ("dmDriverVersion", "H", 66, 0x317), ("dmSize", "H", 68, 220),
    ("dmDriverExtra", "H", 70, 2608), ("dmFields", "I", 72, 0x04058B03), ("dmOrientation", "h", 76, orientation),
    ("dmPaperSize", "h", 78, paper_code), ("dmPaperLength", "h", 80, s16(paper[4])),
    ("dmPaperWidth", "h", 82, s16(paper[3])), ("dmScale", "h", 84, 100), ("dmCopies", "h", 86, 1),
    ("dmDefaultSource", "h", 88, source[1]), ("dmPrintQuality", "h", 90, quality),
    ("dmColor", "h", 92, 2 if color_mode == 3 else 1), ("dmDuplex", "h", 94, 1),
    ("dmYResolution", "h", 96, resolution[4]), ("dmTTOption", "h", 98, 1), ("dmCollate", "h", 100, 1),
    ("dmLogPixels", "H", 166, quality), ("dmBitsPerPel", "I", 168, bits), ("dmICMMethod", "I", 188, 1),
    ("dmICMIntent", "I", 192, 0), ("dmMediaType", "I", 196, 1), ("dmDitherType", "I", 200, dither),
]:
    field(name, fmt, offset, want)
field("dmFormName", "64s", 102, paper_name[:31])

# Private part.
for name, fmt, offset, want in [
    ("signature", "I", 224, 0xABCDABCD), ("flagsA", "I", 228, 0x18),
    ("flagsB", "I", 232, 0x04000000 if rotation else 0), ("pagesPerSheet", "H", 236, 1), ("pageOrder", "H", 238, 0),
    ("scalePercent", "H", 240, 100), ("paperCode", "H", 242, paper_code), ("stampPosition", "H", 250, 1),
    ("stampScale", "H", 252, 100), ("stampDensity", "H", 256, 100),
    ("currentPaper.width", "i", 824, s16(paper[3])), ("currentPaper.length", "i", 828, s16(paper[4])),
    ("colorMode", "H", 864, color_mode), ("flagsC", "I", 1640, 0x04000000), ("paperMode", "H", 1656, paper_mode),
    ("rotation", "H", 1658, rotation), ("unitsInch", "H", 1660, 0),
    ("cutFeedCode", "H", 1678, cut_feed.get(source[1], 0)), ("userCommandMask", "H", 1690, 0),
    ("trimBlankRows", "H", 2732, trim), ("trimBlankRowsSlip", "H", 2734, trim), ("flagsD", "I", 2808, 0),
    ("modelCode", "H", 2812, model), ("customLength", "H", 2826, first("paperY")[2]),
]:
    field(name, fmt, offset, want)
if width_key:
    field("customWidth", "H", 2824, first(width_key)[2])
field("stampPath", "526s", 258, "")
for i, kind in enumerate((0, 1, 2, 4, 5, 6, 7, 8)):
    at = 872 + 48 * i
    field(f"barcodeSlots[{i}].name", "32s", at, "")
    for name, fmt, offset, want in [("type", "h", 32, kind), ("flags", "H", 34, 0), ("rotation", "h", 36, 0),
                                    ("moduleWidth", "h", 38, 3), ("height", "h", 40, 162),
                                    ("textPosition", "h", 42, 0), ("textFont", "h", 44, 0)]:
        field(f"barcodeSlots[{i}].{name}", fmt, at + offset, want)
for i in range(8):
    at = 1256 + 48 * i
    for name, fmt, offset, want in [("type", "h", 32, 10 if i == 0 else -1), ("flags", "H", 34, 0),
                                    ("rotation", "h", 36, 0), ("paramA", "h", 38, 3), ("paramB", "h", 40, 1),
                                    ("paramC", "h", 42, 0), ("paramD", "h", 44, 0), ("paramE", "h", 46, 0)]:
        field(f"code2DSlots[{i}].{name}", fmt, at + offset, want)
for i in range(8):
    field(f"userCommands[{i}]", "130s", 1692 + 130 * i, "")
# Bytes no field uses stay zero.
for start, length in [(220, 4), (244, 6), (254, 2), (866, 6), (1646, 6), (1662, 4), (1668, 2), (1672, 6), (2814, 10)]:
    if any(data[start:start + length]):
        problems.append(f"reserved bytes {start}..{start + length - 1} are not zero")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
