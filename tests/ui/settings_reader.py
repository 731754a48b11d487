#!/usr/bin/env python3
"""Reads a stored "PrinterData" value (the 26808-byte settings block) at the
offsets of its record layout and prints the fields the device pages edit.

Usage: settings_reader.py FILE

One line a field, "name=value": size, version, flags (hexadecimal),
logLevelMask, logFileCount, fontSizeOption, logFolder, printerType, and
"command.XX=TEXT" for each non-empty character command (XX the character
code in hexadecimal). A value of another size prints "size=N" only.
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
print("size=%d" % len(data))
if len(data) == 26808:
    size, header1, version, desc_version, flags = struct.unpack_from("<5I", data, 0)
    print("version=%d" % version)
    print("flags=0x%x" % flags)
    level, count, font = struct.unpack_from("<3H", data, 1088)
    print("logLevelMask=%d" % level)
    print("logFileCount=%d" % count)
    print("fontSizeOption=%d" % font)
    folder = data[1094:1094 + 520].decode("utf-16-le").split("\0")[0]
    print("logFolder=%s" % folder)
    print("printerType=%d" % struct.unpack_from("<H", data, 26806)[0])
    for i in range(96):
        entry = data[1614 + 257 * i:1614 + 257 * (i + 1)].split(b"\0")[0]
        if entry:
            print("command.%02X=%s" % (0x20 + i, entry.decode("latin-1")))
