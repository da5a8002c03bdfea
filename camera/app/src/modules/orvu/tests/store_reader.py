#!/usr/bin/python3
"""Reads an analytics store file on its own and prints it.

usage: store_reader.py cardb|facedb|face|car FILE
Line 1: the header words and the file's size (name=value, the magic in hex);
then one line per record, as many as the count says, its fields as
name=value (texts cut at their first NUL). Exits 1 when the file is shorter
than its count.
"""
import struct
import sys

LAYOUTS = {
    # header words, record size, record fields (name, offset, struct format)
    "cardb": (["magic", "count", "next_id"], 36, [("plate", 0, "32s"), ("id", 32, "<I")]),
    "facedb": (["magic", "count", "next_id"], 640,
               [("idnum", 0, "20s"), ("name", 20, "20s"), ("gender", 40, "<i"), ("birthday", 44, "<i"),
                ("path", 48, "64s"), ("id", 112, "<I"), ("feature", 116, "524s")]),
    "face": (["magic", "count", "dropped", "next_id"], 124,
             [("idnum", 0, "20s"), ("name", 20, "20s"), ("gender", 40, "<i"), ("birthday", 44, "<i"),
              ("path", 48, "64s"), ("time", 112, "<I"), ("stranger", 116, "<I"), ("id", 120, "<I")]),
    "car": (["magic", "count", "dropped", "next_id"], 108,
            [("plate", 0, "32s"), ("path", 32, "64s"), ("time", 96, "<I"), ("stranger", 100, "<I"),
             ("id", 104, "<I")]),
}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    words, size, fields = LAYOUTS[kind]
    data = open(path, "rb").read()
    head = dict(zip(words, struct.unpack_from("<%dI" % len(words), data, 0)))
    at = 4 * len(words)
    records = []
    for _ in range(head["count"]):
        if at + size > len(data):
            print("file ends inside record %d" % len(records), file=sys.stderr)
            sys.exit(1)
        rec = {}
        for name, off, fmt in fields:
            (v,) = struct.unpack_from(fmt, data, at + off)
            if name == "feature":
                v = v.hex()
            elif isinstance(v, bytes):
                v = v.split(b"\0", 1)[0].decode("utf-8", "replace")
            rec[name] = v
        records.append(rec)
        at += size
    line = ["%s=%s" % (k, ("%x" % v) if k == "magic" else v) for k, v in head.items()]
    print(" ".join(line + ["size=%d" % len(data)]))
    for rec in records:
        print(" ".join("%s=%s" % kv for kv in rec.items()))


if __name__ == "__main__":
    main()
