#!/usr/bin/python3
"""Single-person pose decode, re-implemented with numpy.

stdin: "W H" then four lines "PATH FORMAT SCALE ZP": regressions (34),
heatmaps (17), keypoint offsets (34), centre map (1), 8-bit planes.
stdout: "count 1", then "score 0 0 0 0" and 17 triples "y x s".
"""
import math
import sys

import numpy as np

F = np.float32
CHANNELS = (34, 17, 34, 1)


def main():
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    W, H = int(lines[0][0]), int(lines[0][1])
    signed, desc = [], []
    for i, (path, fmt, scale, zp) in enumerate(lines[1:5]):
        raw = np.fromfile(path, dtype=np.uint8)[:CHANNELS[i] * H * W].reshape(CHANNELS[i], H, W)
        signed.append(raw.view(np.int8).astype(np.int32))
        desc.append((int(fmt), F(scale), int(zp), raw.astype(np.int32)))

    def value(o, ch, y, x):
        fmt, scale, zp, raw = desc[o]
        if fmt == 3:
            return F(signed[o][ch, y, x] - zp) * scale
        if fmt == 2:
            return F(raw[ch, y, x] - zp) * scale
        return F(0)

    def argmax(plane):
        i = int(np.argmax(plane))
        return i // W, i % W

    cy, cx = argmax(signed[3][0])
    score = value(3, 0, cy, cx)
    kp = np.zeros((3, 17), dtype=np.float32)
    for k in range(17):
        dy, dx = value(0, 2 * k, cy, cx), value(0, 2 * k + 1, cy, cx)
        ky = min(max(cy + math.trunc(float(F(dy + F(0.5)))), 0), H - 1)
        kx = min(max(cx + math.trunc(float(F(dx + F(0.5)))), 0), W - 1)
        my, mx = argmax(signed[1][k])
        s = value(1, k, my, mx)
        if s < F(0.15):
            kp[:, k] = (-1, -1, 0)
        else:
            kp[0, k] = (F(ky) + value(2, 2 * k, ky, kx)) * F(4)
            kp[1, k] = (F(kx) + value(2, 2 * k + 1, ky, kx)) * F(4)
            kp[2, k] = s
    print('count 1')
    print('%.9g 0 0 0 0 ' % score + ' '.join('%.9g %.9g %.9g' % (kp[0, k], kp[1, k], kp[2, k]) for k in range(17)))


main()
