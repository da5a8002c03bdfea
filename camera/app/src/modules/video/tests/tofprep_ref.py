#!/usr/bin/python3
# Reference, in numpy, of how the depth path prepares the vision engine's
# calibration inputs from a decoded calibration, written apart from the C++.
#
#   tofprep_ref.py CALDIR DUMPDIR
#       CALDIR: what `tof-calib gen ... IMAGE CALDIR` wrote (plane0-8.bin,
#       k.txt, m.txt); DUMPDIR: the operator's dumped inputs (calib.bin,
#       coef.bin, bpc.bin, ctrl.bin). Exits 0 when every byte agrees and
#       prints the first difference otherwise.
import struct
import sys
import numpy as np

W, H = 320, 240


def plane(d, i, n=W * H):
    return np.fromfile(f"{d}/plane{i}.bin", dtype="<i2", count=n)


def ints(path):
    return [int(v) for v in open(path).read().split()]


def pack(planes):
    rows = np.empty((3 * H, W), dtype=np.uint16)
    for p in range(3):
        rows[p::3] = planes[p].reshape(H, W).astype(np.uint16) & 0xFFF
    a, b = rows[:, 0::2].astype(np.uint32), rows[:, 1::2].astype(np.uint32)
    out = np.empty((3 * H, W // 2, 3), dtype=np.uint8)
    out[:, :, 0] = a >> 4
    out[:, :, 1] = b >> 4
    out[:, :, 2] = (a & 0xF) | ((b & 0xF) << 4)
    return out.tobytes()


def coefficients(cal):
    u = lambda a: a.astype(np.int64) & 0xFFFFFFFF
    p3, p4, p6, p7 = (plane(cal, i) for i in (3, 4, 6, 7))
    col = np.tile(plane(cal, 8, W), H)
    w0 = ((u(p7) << 24) + (u(p3) << 12) + u(p4)) & 0xFFFFFFFF
    w1 = (u(p7.astype(np.int32) >> 8) + (u(p6) << 4) + (u(col) << 16)) & 0xFFFFFFFF
    out = np.empty(W * H * 2, dtype="<u4")
    out[0::2], out[1::2] = w0, w1
    return out.tobytes()


def bad_pixels(cal):
    ys, xs = np.nonzero(plane(cal, 5).reshape(H, W) == 1)  # row order
    entries = ((xs.astype(np.uint32) << 16) | ys.astype(np.uint32))[:256]
    out = np.zeros(256, dtype="<u4")
    out[: len(entries)] = entries
    return out.tobytes(), len(entries)


def control(cal, nbad, temps):
    k, m = ints(f"{cal}/k.txt"), ints(f"{cal}/m.txt")
    head = struct.pack("<6I", 4, 1, 0, 0, 1, 1) + struct.pack("<5i", *m)
    head += struct.pack("<4H", *[v & 0xFFFF for v in k]) + struct.pack("<I", 0)
    head += struct.pack("<8H", W, H, 3700, 3700, 3700, 30, 8000, 200)
    return head + struct.pack("<4B", 4, min(nbad, 255), *temps)


def main():
    cal, dump = sys.argv[1], sys.argv[2]
    got = {n: open(f"{dump}/{n}", "rb").read() for n in ("calib.bin", "coef.bin", "bpc.bin", "ctrl.bin")}
    bpc, nbad = bad_pixels(cal)
    ctrl = got["ctrl.bin"]
    want = {
        "calib.bin": pack([plane(cal, i) for i in range(3)]),
        "coef.bin": coefficients(cal),
        "bpc.bin": bpc,
        # The temperatures are the latest frame's, checked by the caller.
        "ctrl.bin": control(cal, nbad, ctrl[74:76]),
    }
    bad = 0
    for name, w in want.items():
        g = got[name]
        if g != w:
            first = next((i for i in range(min(len(g), len(w))) if g[i] != w[i]), min(len(g), len(w)))
            print(f"{name}: differs at byte {first} (got {len(g)} bytes, want {len(w)})")
            bad = 1
    print(f"bad pixels {nbad}")
    return bad


if __name__ == "__main__":
    sys.exit(main())
