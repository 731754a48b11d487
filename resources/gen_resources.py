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
PALETTE = [
    ("black", (0, 0, 0)), ("maroon", (128, 0, 0)), ("green", (0, 128, 0)),
    ("olive", (128, 128, 0)), ("navy", (0, 0, 128)), ("purple", (128, 0, 128)),
    ("teal", (0, 128, 128)), ("gray", (128, 128, 128)), ("silver", (192, 192, 192)),
    ("red", (255, 0, 0)), ("lime", (0, 255, 0)), ("yellow", (255, 255, 0)),
    ("blue", (0, 0, 255)), ("fuchsia", (255, 0, 255)), ("aqua", (0, 255, 255)),
    ("white", (255, 255, 255)),
]
COLOUR_INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}
MAX_SIDE = 1024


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


def read_bitmap(header, body, where):
    if len(header) != 4:
        fail(where, "expected: bitmap <id> <width> <height>")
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
    return "RT_BITMAP", rid, packed_dib(canvas)


def packed_dib(canvas):
    stride = ((canvas.width * 4 + 31) // 32) * 4
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray(stride)
        for x, c in enumerate(canvas.pixels[y]):
            row[x // 2] |= c << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
    bits = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 4, 0, len(bits),
                       2835, 2835, len(PALETTE), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for _, (r, g, b) in PALETTE)
    return info + table + bits


# --- the description -------------------------------------------------------

# kind -> (reader, whether the record has a body closed by "end")
RECORD_KINDS = {
    "string": (read_string, False),
    "bitmap": (read_bitmap, True),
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


def main(argv):
    if len(argv) != 3:
        print("usage: gen_resources.py resources.txt out.cpp", file=sys.stderr)
        return 2
    try:
        resources = read_description(argv[1])
    except (DescriptionError, OSError) as e:
        print(f"gen_resources: {e}", file=sys.stderr)
        return 1
    write_source(resources, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
