#!/usr/bin/python3
"""Independent box walker for ISO/IEC 14496-12 (MP4) and QuickTime files.

Prints one line per box: depth in spaces, type, file position, size, and for
a few boxes the decoded fields as key=value. Box types that are not printable
are written with \\xNN escapes."""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"edts", b"udta",
              b"mvex", b"moof", b"traf", b"mfra", b"tref", b"ilst", b"sinf", b"schi",
              b"gmhd", b"tapt", b"rmra", b"rmda", b"clip", b"matt", b"imap", b"wave"}
VIDEO_ENTRIES = {b"avc1", b"avc3", b"hvc1", b"hev1", b"mjpa", b"mjpb", b"jpeg", b"mp4v",
                 b"s263", b"h263", b"SVQ3", b"VP31"}
AUDIO_ENTRIES = {b"alaw", b"ulaw", b"mlaw", b"mp4a", b"sawb", b"samr", b"twos", b"sowt",
                 b"lpcm", b"ac-3", b"ima4", b"raw ", b"in24", b"in32", b"fl32", b"fl64", b".mp3"}


def name(t):
    return "".join(chr(c) if 32 <= c < 127 else "\\x%02x" % c for c in t)


def descriptors(b):
    """Yields (tag, payload) of MPEG-4 descriptors."""
    i = 0
    while i + 2 <= len(b):
        tag = b[i]
        i += 1
        n = 0
        for _ in range(4):
            c = b[i]
            i += 1
            n = (n << 7) | (c & 0x7F)
            if not c & 0x80:
                break
        yield tag, b[i:i + n]
        i += n


def esds_fields(p):
    out = {}
    for tag, es in descriptors(p[4:]):
        if tag != 3:
            continue
        flags = es[2]
        j = 3 + (2 if flags & 0x80 else 0) + (2 if flags & 0x20 else 0)
        if flags & 0x40:
            j += 1 + es[j]
        for t2, dc in descriptors(es[j:]):
            if t2 == 4:
                out["object"] = "0x%02x" % dc[0]
                for t3, dsi in descriptors(dc[13:]):
                    if t3 == 5:
                        out["dsi"] = dsi.hex()
    return out


def fields(t, p):
    if t in (b"mvhd", b"mdhd"):
        if p[0] == 1:
            ts, dur = struct.unpack(">IQ", p[20:32])
        else:
            ts, dur = struct.unpack(">II", p[12:20])
        return {"timescale": ts, "duration": dur}
    if t == b"tkhd":
        off = 28 if p[0] == 1 else 20
        dur = struct.unpack(">Q" if p[0] == 1 else ">I", p[off:off + (8 if p[0] == 1 else 4)])[0]
        w, h = struct.unpack(">II", p[-8:])
        return {"duration": dur, "width": w >> 16, "height": h >> 16}
    if t == b"stsz":
        size, count = struct.unpack(">II", p[4:12])
        return {"samplesize": size, "count": count}
    if t == b"stts":
        n = struct.unpack(">I", p[4:8])[0]
        runs = [struct.unpack(">II", p[8 + 8 * i:16 + 8 * i]) for i in range(min(n, 2))]
        return {"entries": n, "runs": ",".join("%dx%d" % r for r in runs)}
    if t in (b"stco", b"co64"):
        n = struct.unpack(">I", p[4:8])[0]
        first = struct.unpack(">Q" if t == b"co64" else ">I", p[8:16 if t == b"co64" else 12])[0] if n else 0
        return {"entries": n, "first": first}
    if t in (b"stss", b"stsc"):
        return {"entries": struct.unpack(">I", p[4:8])[0]}
    if t == b"avcC":
        return {"profile": p[1], "level": p[3]}
    if t == b"hvcC":
        return {"length": (p[21] & 3) + 1, "arrays": p[22]}
    if t == b"esds":
        return esds_fields(p)
    if t in AUDIO_ENTRIES:
        ver, = struct.unpack(">H", p[8:10])
        ch, bits = struct.unpack(">HH", p[16:20])
        rate, = struct.unpack(">I", p[24:28])
        return {"version": ver, "channels": ch, "bits": bits, "rate": rate}
    if t in VIDEO_ENTRIES:
        w, h = struct.unpack(">HH", p[24:28])
        return {"width": w, "height": h}
    return {}


def children_start(t, p):
    """Offset of the children inside the payload, or None for a leaf."""
    if t in CONTAINERS:
        return 0
    if t == b"meta":
        # QuickTime "meta" has no version/flags: a child box header follows directly.
        return 4 if len(p) >= 8 and p[4:8] != b"hdlr" else 0
    if t in (b"stsd", b"dref"):
        return 8
    if t in VIDEO_ENTRIES:
        return 78
    if t in AUDIO_ENTRIES:
        ver, = struct.unpack(">H", p[8:10]) if len(p) >= 10 else (0,)
        return 28 + {1: 16, 2: 36}.get(ver, 0)
    return None


def walk(data, start, end, depth, out):
    pos = start
    while pos + 8 <= end:
        size, t = struct.unpack(">I4s", data[pos:pos + 8])
        hdr = 8
        if size == 1:
            if pos + 16 > end:
                break
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            hdr = 16
        elif size == 0:
            if t == b"\0\0\0\0":
                break  # zero padding, not a box
            size = end - pos
        if size < hdr or pos + size > end:
            break
        p = data[pos + hdr:pos + size]
        try:
            extra = fields(t, p)
        except (struct.error, IndexError):
            extra = {}
        out.append((depth, name(t), pos, size, extra))
        cs = children_start(t, p)
        if cs is not None and cs <= len(p):
            walk(data, pos + hdr + cs, pos + size, depth + 1, out)
        pos += size


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = []
    walk(data, 0, len(data), 0, out)
    for depth, t, pos, size, extra in out:
        kv = "".join(" %s=%s" % kv for kv in extra.items()) if "--fields" in sys.argv else ""
        print("%s%s %d %d%s" % (" " * depth, t, pos, size, kv))


if __name__ == "__main__":
    main()
