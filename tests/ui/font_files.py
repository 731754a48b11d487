#!/usr/bin/env python3
"""TrueType files for the font tests, and an outside reader of the stored
font-substitution table.

  font_files.py make SOURCE.ttf OUTDIR FILE=FAMILY[:jis] ...
      writes OUTDIR/FILE, a copy of SOURCE whose naming table names FAMILY
      (Regular); with :jis its OS/2 code-page range says Japanese only.
  font_files.py table FILE
      prints each entry of a stored table (UTF-16LE name, a 0, the 16-bit id;
      a 0 ends it) as "NAME ID", then "end" when the table ended with its 0.
"""
import struct
import sys


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table(family):
    names = {1: family, 2: "Regular", 4: family, 6: family.replace(" ", "")}
    records, strings = [], b""
    for name_id in sorted(names):
        text = names[name_id].encode("utf-16-be")
        records.append(struct.pack(">6H", 3, 1, 0x409, name_id, len(text), len(strings)))
        strings += text
    return struct.pack(">3H", 0, len(records), 6 + 12 * len(records)) + b"".join(records) + strings


def make(source, out, family, jis):
    font = open(source, "rb").read()
    version, count = struct.unpack(">IH", font[:6])
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        tables[tag] = bytearray(font[offset:offset + length])
    tables[b"name"] = bytearray(name_table(family))
    os2 = tables[b"OS/2"]
    if jis:
        struct.pack_into(">II", os2, 78, 1 << 17, 0)  # ulCodePageRange1, 2
    tables[b"head"][8:12] = b"\0\0\0\0"
    tags = sorted(tables)
    entry = max(i for i in range(16) if (1 << i) <= len(tags))
    header = struct.pack(">IHHHH", version, len(tags), 16 << entry, entry, len(tags) * 16 - (16 << entry))
    offset = 12 + 16 * len(tags)
    directory, body = b"", b""
    for tag in tags:
        data = bytes(tables[tag])
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    whole = bytearray(header + directory + body)
    head_at = offset + body.index(bytes(tables[b"head"]))
    struct.pack_into(">I", whole, head_at + 8, (0xB1B0AFBA - checksum(bytes(whole))) & 0xFFFFFFFF)
    open(out, "wb").write(whole)


def table(path):
    data = open(path, "rb").read()
    chars = struct.unpack("<%dH" % (len(data) // 2), data[:len(data) // 2 * 2])
    at = 0
    while at < len(chars):
        if chars[at] == 0:
            print("end")
            return
        end = chars.index(0, at) if 0 in chars[at:] else len(chars)
        if end + 1 >= len(chars):
            print("cut")
            return
        print("%s %d" % ("".join(map(chr, chars[at:end])), chars[end + 1]))
        at = end + 2
    print("cut")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        for spec in sys.argv[4:]:
            name, family = spec.split("=", 1)
            make(sys.argv[2], sys.argv[3] + "/" + name, family.split(":")[0], family.endswith(":jis"))
    else:
        table(sys.argv[2])
