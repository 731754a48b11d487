#!/usr/bin/python3
"""Prints what zxing-cpp reads in a receipt picture, one code a line.

The receipt is cut where whole rows are white, and each piece is read on its
own with a white margin, so that a code beside or below others is found too.
"""
import sys

try:
    import zxingcpp
    from PIL import Image, ImageOps
except ImportError as e:
    sys.exit(f"read_codes: {e} (scripts/setup.sh installs python3-zxing-cpp and python3-pil)")


def pieces(img, gap=8):
    """Row ranges of dark content separated by at least `gap` white rows."""
    width, height = img.size
    px = img.load()
    dark = [any(px[x, y] < 128 for x in range(width)) for y in range(height)]
    start, blank = None, 0
    for y, d in enumerate(dark + [False] * gap):
        if d:
            if start is None:
                start = y
            blank = 0
        elif start is not None:
            blank += 1
            if blank >= gap:
                yield start, y - blank + 1
                start, blank = None, 0


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: read_codes.py RECEIPT.png")
    try:
        img = Image.open(sys.argv[1]).convert("L")
    except OSError as e:
        sys.exit(f"read_codes: {e}")
    found = 0
    for top, bottom in pieces(img):
        piece = ImageOps.expand(img.crop((0, top, img.width, bottom)), border=20, fill=255)
        for r in zxingcpp.read_barcodes(piece):
            print(f"{r.format.name} at y {top}: {r.text}")
            found += 1
    if not found:
        print("no code found")


if __name__ == "__main__":
    main()
