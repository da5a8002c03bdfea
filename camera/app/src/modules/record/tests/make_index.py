#!/usr/bin/python3
# Writes an INDEX.dat from its documented layout, with the item files beside
# it: make_index.py FOLDER COUNT BEGIN   (items on channel 0, one a minute
# from BEGIN, the last five on the next day).
import os
import struct
import sys

folder, count, begin = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
MAGIC = 0x00637678
items = b""
total = 0
for pos in range(count):
    start = begin + 60 * pos + (86400 if pos >= count - 5 else 0)
    name = "20250101-%06d-00-00-%d.mp4" % (pos, pos)
    size = 1000 + pos
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\0" * 16)
    items += struct.pack("<7I128s", MAGIC, pos, 0, 0, size, 60, start, name.encode())
    total += size
data = struct.pack("<4IQ", MAGIC, count, count, 0, total) + items
data += b"\0" * (0x200000 - len(data))
data = data[:-1] + b"y"
with open(os.path.join(folder, "INDEX.dat"), "wb") as f:
    f.write(data)
