#!/usr/bin/python3
"""Multi-person pose decode, re-implemented with numpy.

stdin: "W H" then six lines "PATH FORMAT SCALE ZP", the raw int8 planes of
the box offsets (2), box sizes (2), heatmaps (17), keypoint offsets (34),
regressions (34) and centre map (1). stdout: "count N", then per pose
"score y1 x1 y2 x2" and 17 triples "y x s".
"""
import math
import sys

import numpy as np

F = np.float32
CHANNELS = (2, 2, 17, 34, 34, 1)
SIGMAS = np.array([.026, .025, .025, .035, .035, .079, .079, .072, .072, .062, .062, .107, .107,
                   .087, .087, .089, .089], dtype=np.float32)


def main():
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    W, H = int(lines[0][0]), int(lines[0][1])
    planes, desc = [], []
    for i, (path, fmt, scale, zp) in enumerate(lines[1:7]):
        a = np.fromfile(path, dtype=np.int8)[:CHANNELS[i] * H * W].astype(np.int32)
        planes.append(a.reshape(CHANNELS[i], H, W))
        desc.append((F(scale), int(zp)))

    def deq(o, q):
        return F(q - desc[o][1]) * desc[o][0]

    c = planes[5][0]
    pooled = np.empty_like(c)
    for r in range(H):
        for k in range(W):
            pooled[r, k] = c[max(r - 4, 0):min(r + 4, H - 1) + 1, max(k - 4, 0):min(k + 4, W - 1) + 1].max()
    peaks = np.zeros((H, W), dtype=np.float32)
    if not (c == pooled).all():
        peaks = np.where(c == pooled, c + 128, 0).astype(np.float32)
    scale5, zp5 = desc[5]
    t = F(F(0.15) / scale5) + F(zp5)
    thresh = float(math.trunc(float(t)) if math.isfinite(t) else 0) + 128.0
    cands = [(y, x) for y in range(H) for x in range(W) if float(peaks[y, x]) > thresh]
    centres = []
    for i, (y, x) in enumerate(cands):
        if not any(math.hypot(y - y2, x - x2) <= 5.0 for (y2, x2) in cands[i + 1:]):
            centres.append((y, x))
    poses = []
    for (y, x) in centres:
        score = deq(5, c[y, x])
        h, w = deq(1, planes[1][0, y, x]), deq(1, planes[1][1, y, x])
        oy, ox = deq(0, planes[0][0, y, x]), deq(0, planes[0][1, y, x])
        y1, x1 = F(F(y) + oy) - h / F(2), F(F(x) + ox) - w / F(2)
        y2, x2 = F(F(y) + oy) + h / F(2), F(F(x) + ox) + w / F(2)
        iy1, ix1, iy2, ix2 = (math.trunc(float(v)) for v in (y1, x1, y2, x2))
        if iy2 - iy1 <= 0 or ix2 - ix1 <= 0:
            continue
        wx, wy = max(ix1, 0), max(iy1, 0)
        ww, wh = min(ix2, W) - wx, min(iy2, H) - wy
        kp = np.zeros((3, 17), dtype=np.float32)
        for k in range(17):
            s = F(0)
            if ww > 0 and wh > 0:
                best = int(planes[2][k, wy:wy + wh, wx:wx + ww].max())
                s = F((best - desc[2][1]) * float(desc[2][0]))
            ry = F(y) + deq(4, planes[4][2 * k, y, x])
            rx = F(x) + deq(4, planes[4][2 * k + 1, y, x])
            cy = min(max(math.trunc(float(ry)), 0), H - 1)
            cx = min(max(math.trunc(float(rx)), 0), W - 1)
            kp[0, k] = (F(cy) + deq(3, planes[3][2 * k, cy, cx])) * F(4)
            kp[1, k] = (F(cx) + deq(3, planes[3][2 * k + 1, cy, cx])) * F(4)
            kp[2, k] = s
        valid = int((kp[2] >= F(0.15)).sum())
        if valid > 0:
            kp[2][kp[2] < F(0.15)] = 0
            total = F(0)
            for v in kp[2]:
                total = F(total + v)
            score = F(score * F(total / F(valid)))
        else:
            score = F(0)
        poses.append([score, y1 * F(4), x1 * F(4), y2 * F(4), x2 * F(4), kp])

    def clamp(v, limit):
        return F(0) if v <= 0 else (F(limit) if v > limit else v)

    n = len(poses)
    for i in range(n):
        a = poses[i]
        area = float(F(clamp(a[3], 288) - clamp(a[1], 288))) * float(F(clamp(a[4], 512) - clamp(a[2], 512)))
        for j in range(i + 1, n):
            b = poses[j][5]
            terms, visible = [], []
            for k in range(17):
                var = F(F(2) * SIGMAS[k]) * F(F(2) * SIGMAS[k])
                dx, dy = F(a[5][1, k] - b[1, k]), F(a[5][0, k] - b[0, k])
                e = F(F(F(F(dx * dx) + F(dy * dy)) / var) / F(F(area) + F(1.1920929e-07))) / F(2)
                terms.append(math.exp(-float(min(e, F(30)))))
                visible.append(a[5][2, k] > F(0.1))
            vis = [tt for tt, v in zip(terms, visible) if v]
            oks = sum(vis) / len(vis) if vis else sum(terms) / 17
            if F(oks) >= F(0.8):
                a[0] = F(0)
    print('count %d' % n)
    for p in poses:
        print(' '.join('%.9g' % float(v) for v in p[:5]) + ' ' +
              ' '.join('%.9g %.9g %.9g' % (p[5][0, k], p[5][1, k], p[5][2, k]) for k in range(17)))


main()
