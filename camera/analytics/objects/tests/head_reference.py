#!/usr/bin/python3
# Reference decode of the head detector's outputs, in float32 where the
# library computes in single precision.
# stdin:  "W H HW FORMAT TAU NMS MIN_H MIN_W MAX_H MAX_W CAPACITY"
#         "SCALE ZP" per level (strides 8, 16, 32)
#         "LEVEL ANCHOR COL ROW B0 .. B4" per set cell-anchor (stored values)
#         every other cell-anchor holds the lowest value of its element type
# stdout: "X1 Y1 X2 Y2 SCORE" per box, in the decoder's order
import math
import sys
import numpy as np

f = np.float32
ANCHORS = [[(4, 5), (6, 8), (10, 12)], [(15, 19), (23, 30), (39, 52)], [(72, 97), (123, 164), (209, 297)]]


def sig(v):
    return f(f(1.0) / (f(1.0) + f(np.exp(-f(v)))))


def main():
    lines = [l.split() for l in sys.stdin if l.strip()]
    h = lines[0]
    W, H, hw, fmt = int(h[0]), int(h[1]), int(h[2]), int(h[3])
    tau, nms = f(h[4]), f(h[5])
    min_h, min_w, max_h, max_w, cap = (int(v) for v in h[6:11])
    quant = [(f(s), f(z)) for s, z in lines[1:4]]
    unsigned = hw in (0, 1) or fmt == 2
    lowest = 0 if unsigned else -128
    cells = {}
    for p in lines[4:]:
        l, a, col, row = (int(t) for t in p[:4])
        cells[(l, row, col, a)] = [int(b) for b in p[4:9]]
    e = 1e-8 if tau == 0 else 0.0
    u = 1.0 / (float(tau) + e) - 1.0
    passv = f(-math.log(u)) if u > 0 else None
    cand = []
    for l in range(3):
        s = 8 << l
        rows, cols = H // s, W // s
        scale, zp = quant[l]
        for r in range(rows):
            for c in range(cols):
                for a in range(3):
                    raw = cells.get((l, r, c, a), [lowest] * 5)
                    dq = [f((f(v) - zp) * scale) for v in raw]
                    if passv is None or not (passv < dq[4]):
                        continue
                    sx, sy = sig(dq[0]), sig(dq[1])
                    sw, sh = f(2) * sig(dq[2]), f(2) * sig(dq[3])
                    cx = f((f(2) * sx - f(0.5) + f(c)) * f(s))
                    cy = f((f(2) * sy - f(0.5) + f(r)) * f(s))
                    hw_ = f(f(ANCHORS[l][a][0]) * sw * sw / f(2))
                    hh = f(f(ANCHORS[l][a][1]) * sh * sh / f(2))
                    x1 = min(max(f(cx - hw_), f(0)), f(W - 1))
                    x2 = min(max(f(cx + hw_), f(0)), f(W - 1))
                    y1 = min(max(f(cy - hh), f(0)), f(H - 1))
                    y2 = min(max(f(cy + hh), f(0)), f(H - 1))
                    score = sig(dq[4])
                    cand.append([f((x1 + x2) / f(2) / f(W)), f((y1 + y2) / f(2) / f(H)),
                                 f((x2 - x1) / f(W)), f((y2 - y1) / f(H)), score])
    cand = [c for c in cand if c[4] != 0]
    cand.sort(key=lambda c: -c[4])
    cand = cand[:1000]
    for i in range(len(cand)):
        if cand[i][4] == 0:
            continue
        pi = cand[i]
        for j in range(i + 1, len(cand)):
            q = cand[j]
            iw = f(min(pi[0] + pi[2] / f(2), q[0] + q[2] / f(2)) - max(pi[0] - pi[2] / f(2), q[0] - q[2] / f(2)))
            ih = f(min(pi[1] + pi[3] / f(2), q[1] + q[3] / f(2)) - max(pi[1] - pi[3] / f(2), q[1] - q[3] / f(2)))
            if iw < 0 or ih < 0:
                ov = f(0)
            else:
                inter = f(iw * ih)
                ov = f(inter / f(pi[2] * pi[3] + q[2] * q[3] - inter))
            if ov > nms:
                q[4] = f(0)
    n = 0
    for c in cand:
        if not (c[4] > tau) or n >= cap:
            continue
        bw, bh = int(f(c[2] * f(W))), int(f(c[3] * f(H)))
        if not (min_w <= bw <= max_w and min_h <= bh <= max_h):
            continue
        x1 = min(max(f((c[0] - c[2] / f(2)) * f(W)), f(0)), f(W))
        x2 = min(max(f((c[0] + c[2] / f(2)) * f(W)), f(0)), f(W))
        y1 = min(max(f((c[1] - c[3] / f(2)) * f(H)), f(0)), f(H))
        y2 = min(max(f((c[1] + c[3] / f(2)) * f(H)), f(0)), f(H))
        print("%.9g %.9g %.9g %.9g %.9g" % (x1, y1, x2, y2, c[4]))
        n += 1


main()
