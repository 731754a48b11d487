"""Reads an INI file the way an outside tool would and prints its sections and
keys in file order: "S<TAB>name" and "K<TAB>key<TAB>value" lines."""
import configparser
import sys


def main(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False, delimiters=("=",),
                                       comment_prefixes=(";",), default_section="\x00none")
    parser.optionxform = str  # keep the case of keys
    with open(path, encoding="cp1252") as f:
        parser.read_file(f)
    out = []
    for section in parser.sections():
        out.append("S\t" + section)
        for key, value in parser.items(section, raw=True):
            out.append("K\t%s\t%s" % (key, value))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
