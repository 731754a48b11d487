#!/usr/bin/env python3
"""Turns resources.txt into the C++ source of the resource library.

The description is a list of records. A record starts with a line that names
its kind and id; kinds with content take the following lines up to "end".
Each kind has one reader below, listed in RECORD_KINDS; a reader gets the
record's header words and body lines and returns the resource's bytes. The
output defines the module's exported resource table (see the kernel's
libloaderapi.h for its layout).

    python3 gen_resources.py resources.txt out.cpp
"""

import re
import shlex
import struct
import sys


class DescriptionError(Exception):
    pass


def fail(where, message):
    raise DescriptionError(f"{where}: {message}")


def parse_int(word, where, what):
    try:
        return int(word, 0)
    except ValueError:
        fail(where, f"{what} is not a number: {word!r}")


# --- strings ---------------------------------------------------------------

# string <id> "<text>"
# The text is one shell-style quoted word; \n, \t, \\, \" and \uXXXX are
# escapes. The resource is the UTF-16LE text without a terminator.
def read_string(header, body, where):
    if len(header) != 3:
        fail(where, 'expected: string <id> "<text>"')
    rid = parse_int(header[1], where, "string id")
    if not 0 < rid <= 0xFFFF:
        fail(where, f"string id {rid} out of range")
    text = unescape(header[2], where)
    return "RT_STRING", rid, text.encode("utf-16-le")


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1:i + 2]
        if nxt == "n":
            out.append("\n")
            i += 2
        elif nxt == "t":
            out.append("\t")
            i += 2
        elif nxt in ("\\", '"'):
            out.append(nxt)
            i += 2
        elif nxt == "u" and len(text) >= i + 6:
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        else:
            fail(where, f"bad escape in {text!r}")
    return "".join(out)


# --- bitmaps ---------------------------------------------------------------

# bitmap <id> <width> <height>
#   <drawing operations, one a line, in order>
# end
# The picture is drawn on a white canvas in the 16 colours below and stored as
# a packed 4-bit DIB (information header, colour table, bottom-up rows).
# Operations (coordinates in pixels from the top left, sizes inclusive of the
# start, colours by name):
#   fill <colour>
#   rect <x> <y> <w> <h> <colour>          filled rectangle
#   frame <x> <y> <w> <h> <colour>         one-pixel outline
#   line <x0> <y0> <x1> <y1> <colour>      straight line
#   checker <x> <y> <w> <h> <cell> <colour> <colour>
#   stripes <x> <y> <w> <h> <step> <colour>  vertical bars of one pixel every step
# Each bitmap then gets its signature: an 8 x 8 square in its bottom right
# corner (inside a one-pixel frame) of a colour no other bitmap has, the 17th
# colour of its table (a signed bitmap is stored with 8 bits a pixel), so that
# a picture shown anywhere can be told by a pixel probe. The colour is the one
# the square covers, each channel moved by at most 7 towards the middle (the
# id's bits 0-2, 3-5 and 6-8 for red, green and blue): a probe tells it, a
# person sees none.
PALETTE = [
    ("black", (0, 0, 0)), ("maroon", (128, 0, 0)), ("green", (0, 128, 0)),
    ("olive", (128, 128, 0)), ("navy", (0, 0, 128)), ("purple", (128, 0, 128)),
    ("teal", (0, 128, 128)), ("gray", (128, 128, 128)), ("silver", (192, 192, 192)),
    ("red", (255, 0, 0)), ("lime", (0, 255, 0)), ("yellow", (255, 255, 0)),
    ("blue", (0, 0, 255)), ("fuchsia", (255, 0, 255)), ("aqua", (0, 255, 255)),
    ("white", (255, 255, 255)),
]
COLOUR_INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}
SIGNATURE_INDEX = len(PALETTE)
SIGNATURE_SIDE = 8
MAX_SIDE = 1024


def signature_colour(rid, base):
    steps = (rid & 7, (rid >> 3) & 7, (rid >> 6) & 7)
    return tuple(c + d if c < 128 else c - d for c, d in zip(base, steps))


SIGNATURES = {}


def colour(word, where):
    if word not in COLOUR_INDEX:
        fail(where, f"unknown colour {word!r}")
    return COLOUR_INDEX[word]


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[COLOUR_INDEX["white"]] * width for _ in range(height)]

    def put(self, x, y, c):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = c

    def rect(self, x, y, w, h, c):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, c)

    def line(self, x0, y0, x1, y1, c):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(x0 + round((x1 - x0) * i / steps), y0 + round((y1 - y0) * i / steps), c)


def op_fill(canvas, args, where):
    canvas.rect(0, 0, canvas.width, canvas.height, colour(args[0], where))


def op_rect(canvas, args, where):
    x, y, w, h = (parse_int(a, where, "coordinate") for a in args[:4])
    canvas.rect(x, y, w, h, colour(args[4], where))


def op_frame(canvas, args, where):
    x, y, w, h = (parse_int(a, where, "coordinate") for a in args[:4])
    c = colour(args[4], where)
    canvas.rect(x, y, w, 1, c)
    canvas.rect(x, y + h - 1, w, 1, c)
    canvas.rect(x, y, 1, h, c)
    canvas.rect(x + w - 1, y, 1, h, c)


def op_line(canvas, args, where):
    x0, y0, x1, y1 = (parse_int(a, where, "coordinate") for a in args[:4])
    canvas.line(x0, y0, x1, y1, colour(args[4], where))


def op_checker(canvas, args, where):
    x, y, w, h, cell = (parse_int(a, where, "coordinate") for a in args[:5])
    if cell <= 0:
        fail(where, "checker cell must be positive")
    a, b = colour(args[5], where), colour(args[6], where)
    for yy in range(h):
        for xx in range(w):
            canvas.put(x + xx, y + yy, a if (xx // cell + yy // cell) % 2 == 0 else b)


def op_stripes(canvas, args, where):
    x, y, w, h, step = (parse_int(a, where, "coordinate") for a in args[:5])
    if step <= 0:
        fail(where, "stripe step must be positive")
    c = colour(args[5], where)
    for xx in range(x, x + w, step):
        canvas.rect(xx, y, 1, h, c)


DRAWING_OPS = {
    "fill": (op_fill, 1),
    "rect": (op_rect, 5),
    "frame": (op_frame, 5),
    "line": (op_line, 5),
    "checker": (op_checker, 7),
    "stripes": (op_stripes, 6),
}


def read_bitmap(header, body, where, signed=True):
    if len(header) != 4:
        fail(where, f"expected: {header[0]} <id> <width> <height>")
    rid = parse_int(header[1], where, "bitmap id")
    width = parse_int(header[2], where, "width")
    height = parse_int(header[3], where, "height")
    if not (0 < rid <= 0xFFFF and 0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE):
        fail(where, "bitmap id or size out of range")
    canvas = Canvas(width, height)
    for line_where, words in body:
        op = DRAWING_OPS.get(words[0])
        if not op:
            fail(line_where, f"unknown drawing operation {words[0]!r}")
        func, argc = op
        if len(words) - 1 != argc:
            fail(line_where, f"{words[0]} takes {argc} values")
        func(canvas, words[1:], line_where)
    if not signed:
        return "RT_BITMAP", rid, packed_dib(canvas)
    if width < SIGNATURE_SIDE + 2 or height < SIGNATURE_SIDE + 2:
        fail(where, f"a bitmap needs room for its {SIGNATURE_SIDE} x {SIGNATURE_SIDE} signature")
    x0, y0 = width - SIGNATURE_SIDE - 1, height - SIGNATURE_SIDE - 1
    covered = [canvas.pixels[y][x] for y in range(y0, y0 + SIGNATURE_SIDE) for x in range(x0, x0 + SIGNATURE_SIDE)]
    base = PALETTE[max(set(covered), key=covered.count)][1]
    if rid & 0x1FF == 0:
        fail(where, "a bitmap id whose low nine bits are 0 has no signature colour")
    signature = signature_colour(rid, base)
    if signature in SIGNATURES.values() and SIGNATURES.get(rid) != signature:
        fail(where, f"signature colour {signature} taken by another bitmap")
    SIGNATURES[rid] = signature
    canvas.rect(x0, y0, SIGNATURE_SIDE, SIGNATURE_SIDE, SIGNATURE_INDEX)
    return "RT_BITMAP", rid, packed_dib(canvas, signature)


def packed_dib(canvas, signature=None):
    """4 bits a pixel in the 16 colours; 8 with the signature as a 17th."""
    bpp = 8 if signature else 4
    stride = ((canvas.width * bpp + 31) // 32) * 4
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray(stride)
        for x, c in enumerate(canvas.pixels[y]):
            if bpp == 8:
                row[x] = c
            else:
                row[x // 2] |= c << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
    bits = b"".join(rows)
    colours = [rgb for _, rgb in PALETTE] + ([signature] if signature else [])
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, bpp, 0, len(bits),
                       2835, 2835, len(colours), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    return info + table + bits


# --- dialogs ---------------------------------------------------------------

# dialog <id> <cx> <cy> "<caption>" [<style> ...]
#   font <points> "<face>"                          (default 8 "MS Shell Dlg")
#   <class> <id> "<text>" <x> <y> <cx> <cy> [<style> ...] [alt <set>]
# end
# Sizes and positions are dialog units. The dialog's styles default to a
# page (child, control); "popup" makes a modal dialog with a caption and a
# system menu. Each control is a visible child unless it says "hidden"; an id
# of -1 is a label nobody looks up. "alt <set>" marks controls that are shown
# one set at a time (they may overlap controls of other sets); it is kept for
# the layout check only. A static with the style "icon" and the text "#N"
# shows icon N of the same module. The resource is a DLGTEMPLATEEX.
WINDOW_STYLES = {
    "popup": 0x80000000, "child": 0x40000000, "hidden": 0, "disabled": 0x08000000,
    "caption": 0x00C00000, "border": 0x00800000, "vscroll": 0x00200000, "hscroll": 0x00100000,
    "sysmenu": 0x00080000, "group": 0x00020000, "tabstop": 0x00010000,
    "setfont": 0x40, "modalframe": 0x80, "control": 0x400, "center": 0x800, "3dlook": 0x04,
}
CONTROL_CLASSES = {
    # class word -> (atom or name, default styles, class styles)
    "button": (0x80, 0x00010000, {"push": 0x0, "default": 0x1, "checkbox": 0x3, "radio": 0x9, "groupbox": 0x7,
                                  "ownerdraw": 0xB, "notify": 0x4000}),
    "edit": (0x81, 0x00010000 | 0x00800000, {"center": 0x1, "multiline": 0x4, "autovscroll": 0x40,
                                             "autohscroll": 0x80, "readonly": 0x800, "number": 0x2000,
                                             "wantreturn": 0x1000}),
    "static": (0x82, 0, {"left": 0x0, "centre": 0x1, "right": 0x2, "icon": 0x3, "ownerdraw": 0xD, "etchedframe": 0x12,
                         "notify": 0x100, "sunken": 0x1000}),
    "listbox": (0x83, 0x00010000 | 0x00800000 | 0x00200000,
                {"notify": 0x1, "sort": 0x2, "ownerdrawfixed": 0x10, "hasstrings": 0x40, "tabstops": 0x80,
                 "nointegralheight": 0x100}),
    "combobox": (0x85, 0x00010000 | 0x00200000,
                 {"dropdown": 0x2, "dropdownlist": 0x3, "ownerdrawfixed": 0x10, "autohscroll": 0x40,
                  "sort": 0x100, "hasstrings": 0x200}),
    "updown": ("msctls_updown32", 0, {"setbuddyint": 0x2, "alignright": 0x4, "autobuddy": 0x10,
                                      "arrowkeys": 0x20}),
    "tree": ("SysTreeView32", 0x00010000 | 0x00800000, {"hasbuttons": 0x1, "haslines": 0x2, "linesatroot": 0x4,
                                                       "showselalways": 0x20}),
    "listview": ("SysListView32", 0x00010000 | 0x00800000, {"report": 0x1, "singlesel": 0x4,
                                                          "nosortheader": 0x8000}),
}
CONTROL_ATOM_WORDS = {v[0]: k for k, v in CONTROL_CLASSES.items() if isinstance(v[0], int)}
# Styles that take the place of a default rather than adding to it.
NEGATIVE_STYLES = {"notabstop": 0x00010000, "noborder": 0x00800000, "novscroll": 0x00200000}


def styles(words, table, where):
    value = 0
    minus = 0
    alt = None
    i = 0
    while i < len(words):
        w = words[i]
        if w == "alt":
            if i + 1 >= len(words):
                fail(where, "alt needs a set number")
            alt = parse_int(words[i + 1], where, "alternative set")
            i += 2
            continue
        if w in table:
            value |= table[w]
        elif w in WINDOW_STYLES:
            value |= WINDOW_STYLES[w]
        elif w in NEGATIVE_STYLES:
            minus |= NEGATIVE_STYLES[w]
        elif w.startswith("0x"):
            value |= parse_int(w, where, "style")
        else:
            fail(where, f"unknown style {w!r}")
        i += 1
    return value, minus, alt


def read_dialog(header, body, where):
    if len(header) < 5:
        fail(where, 'expected: dialog <id> <cx> <cy> "<caption>" [<style> ...]')
    rid = parse_int(header[1], where, "dialog id")
    cx = parse_int(header[2], where, "width")
    cy = parse_int(header[3], where, "height")
    caption = unescape(header[4], where)
    if not (0 < rid <= 0xFFFF and 0 < cx < 0x8000 and 0 < cy < 0x8000):
        fail(where, "dialog id or size out of range")
    dstyle, _, _ = styles(header[5:], {}, where)
    if not dstyle & 0x80000000:
        dstyle |= 0x40000000 | 0x400  # a page or a child dialog
    else:
        dstyle |= 0x00C00000 | 0x00080000 | 0x80
    dstyle |= 0x40 | 0x04  # the font follows; flat controls
    font = (8, "MS Shell Dlg")
    items = []
    for line_where, words in body:
        if words[0] == "font":
            if len(words) != 3:
                fail(line_where, 'expected: font <points> "<face>"')
            font = (parse_int(words[1], line_where, "point size"), unescape(words[2], line_where))
            continue
        cls = CONTROL_CLASSES.get(words[0])
        if not cls or len(words) < 7:
            fail(line_where, f'expected: <class> <id> "<text>" <x> <y> <cx> <cy> [<style> ...], class one of '
                             f'{", ".join(CONTROL_CLASSES)}')
        cid = parse_int(words[1], line_where, "control id")
        if not -1 <= cid <= 0xFFFF:
            fail(line_where, f"control id {cid} out of range")
        text = unescape(words[2], line_where)
        x, y, w, h = (parse_int(v, line_where, "coordinate") for v in words[3:7])
        # A combo box's height includes its drop-down list, which may reach past the dialog.
        shown = min(h, 14) if words[0] == "combobox" else h
        if not (0 <= x and 0 <= y and 0 < w and 0 < h and x + w <= cx and y + shown <= cy):
            fail(line_where, f"control {cid} does not lie inside its {cx} x {cy} dialog")
        atom, default, table = cls
        value, minus, alt = styles(words[7:], table, line_where)
        style = (default & ~minus) | value | 0x40000000
        if "hidden" not in words[7:]:
            style |= 0x10000000
        items.append((atom, cid & 0xFFFFFFFF, text, x, y, w, h, style, alt))
    data = bytearray(struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, 0, dstyle, len(items), 0, 0, cx, cy))
    data += b"\0\0\0\0"  # no menu, the standard class
    data += caption.encode("utf-16-le") + b"\0\0"
    data += struct.pack("<HHBB", font[0], 400, 0, 1) + font[1].encode("utf-16-le") + b"\0\0"
    for atom, cid, text, x, y, w, h, style, _ in items:
        while len(data) % 4:
            data += b"\0"
        data += struct.pack("<IIIhhhhI", 0, 0, style, x, y, w, h, cid)
        if isinstance(atom, int):
            data += struct.pack("<HH", 0xFFFF, atom)
        else:
            data += atom.encode("utf-16-le") + b"\0\0"
        if atom == 0x82 and style & 0x1F == 0x3 and re.fullmatch(r"#\d+", text):
            data += struct.pack("<HH", 0xFFFF, int(text[1:]))  # an icon static names its icon by id
        else:
            data += text.encode("utf-16-le") + b"\0\0"
        data += b"\0\0"  # no creation data
    DIALOG_LAYOUTS[rid] = [(cid, x, y, w, h, style, alt, atom) for atom, cid, text, x, y, w, h, style, alt in items]
    return "RT_DIALOG", rid, bytes(data)


# The alternative sets of each dialog, for the layout check (see --layout).
DIALOG_LAYOUTS = {}


# icon <id> <width> <height>: drawn like a bitmap, kept as RT_ICON.
def read_icon(header, body, where):
    _, rid, data = read_bitmap(header, body, where, signed=False)
    return "RT_ICON", rid, data


# --- the description -------------------------------------------------------

# kind -> (reader, whether the record has a body closed by "end")
RECORD_KINDS = {
    "string": (read_string, False),
    "bitmap": (read_bitmap, True),
    "icon": (read_icon, True),
    "dialog": (read_dialog, True),
}


def read_description(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    resources = []
    seen = set()
    i = 0
    while i < len(lines):
        where = f"{path}:{i + 1}"
        header = header_words(lines[i], where)
        i += 1
        if not header:
            continue
        kind = RECORD_KINDS.get(header[0])
        if not kind:
            fail(where, f"unknown record kind {header[0]!r}")
        reader, has_body = kind
        body = []
        if has_body:
            while True:
                if i >= len(lines):
                    fail(where, f"{header[0]} record has no 'end'")
                words = header_words(lines[i], f"{path}:{i + 1}")
                body_where = f"{path}:{i + 1}"
                i += 1
                if words == ["end"]:
                    break
                if words:
                    body.append((body_where, words))
        rtype, rid, data = reader(header, body, where)
        if (rtype, rid) in seen:
            fail(where, f"{header[0]} {rid} defined twice")
        seen.add((rtype, rid))
        resources.append((rtype, rid, data))
    return resources


def header_words(line, where):
    lexer = shlex.shlex(line, posix=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    lexer.escape = ""  # backslashes stay for unescape()
    try:
        return list(lexer)
    except ValueError as e:
        fail(where, str(e))


def write_source(resources, out_path):
    out = [
        "// Generated by gen_resources.py from resources.txt; do not edit.",
        "#include <windows.h>",
        "",
        "namespace {",
        "",
    ]
    for n, (_, _, data) in enumerate(resources):
        out.append(f"alignas(8) const unsigned char kData{n}[] = {{")
        for at in range(0, max(len(data), 1), 20):
            chunk = data[at:at + 20] or b"\0"
            out.append("    " + ", ".join(str(b) for b in chunk) + ",")
        out.append("};")
    out.append("")
    out.append("const KOLV_RESOURCE kEntries[] = {")
    for n, (rtype, rid, data) in enumerate(resources):
        out.append(f"    {{{rtype}, MAKEINTRESOURCEW({rid}), kData{n}, {len(data)}}},")
    out.append("};")
    out.append("const KOLV_RESOURCE_TABLE kTable = {sizeof(kEntries) / sizeof(kEntries[0]), kEntries};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append('extern "C" KOLV_EXPORT const KOLV_RESOURCE_TABLE* WINAPI KolvResourceTable(void) { return &kTable; }')
    out.append("")
    text = "\n".join(out)
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


def write_layouts(out_path):
    """One line per control: dialog id, control id, alternative set (-1 for none)."""
    lines = []
    for rid in sorted(DIALOG_LAYOUTS):
        for cid, *_rest, alt, _atom in DIALOG_LAYOUTS[rid]:
            lines.append(f"{rid} {cid - (1 << 32) if cid > 0x7FFFFFFF else cid} {-1 if alt is None else alt}")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    # gen_resources.py description... out.cpp [--layout layout.txt]
    layout = None
    if len(argv) >= 3 and argv[-2] == "--layout":
        layout = argv[-1]
        argv = argv[:-2]
    if len(argv) < 3:
        print("usage: gen_resources.py description... out.cpp [--layout layout.txt]", file=sys.stderr)
        return 2
    try:
        resources = []
        for path in argv[1:-1]:
            resources += read_description(path)
        ids = [(t, i) for t, i, _ in resources]
        if len(set(ids)) != len(ids):
            raise DescriptionError("a resource is defined in two descriptions")
    except (DescriptionError, OSError) as e:
        print(f"gen_resources: {e}", file=sys.stderr)
        return 1
    write_source(resources, argv[-1])
    if layout:
        write_layouts(layout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
