#!/usr/bin/python3
# Prints an INDEX.dat from its documented layout, independently of the
# camera's code: read_index.py FILE
#   head MAGIC COUNT NEW OLD TOTAL
#   item POS CHN TYPE SIZE DURATION START NAME   (one line per item)
import struct
import sys

MAGIC = 0x00637678
with open(sys.argv[1], "rb") as f:
    data = f.read()
magic, count, new, old, total = struct.unpack_from("<4IQ", data, 0)
print("head %#x %d %d %d %d" % (magic, count, new, old, total))
for i in range(count):
    at = 24 + 156 * i
    if at + 156 > len(data):
        break
    m, pos, chn, typ, size, dur, start, name = struct.unpack_from("<7I128s", data, at)
    if m != MAGIC:
        print("bad item %d" % i)
        continue
    print("item %d %d %d %d %d %d %s" % (pos, chn, typ, size, dur, start, name.split(b"\0")[0].decode()))
