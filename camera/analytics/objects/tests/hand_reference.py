#!/usr/bin/python3
# Reference decode of the hand detector's quantised outputs into frame boxes,
# in float32 where the library computes in single precision.
# stdin:  "HW UNSIGNED TAU SCALE COLS ROWS IW IH"
#         "SCALE ZP" per level, coarsest first
#         "LEVEL ANCHOR COL ROW V0 .. V5" per set cell-anchor (stored values)
#         every other cell-anchor holds the lowest value of its element type
# stdout: "X Y W H SCORE" per hand, in the decoder's order
import math
import sys
import numpy as np

f = np.float32
ANCHORS = [(20, 31), (20, 52), (42, 40), (38, 72), (73, 100), (148, 101), (118, 186), (271, 188), (454, 383)]


def sig(t):
    return f(1.0 / (1.0 + float(f(math.exp(-float(t))))))


def threshold(tau, scale, zp, lo, hi):
    u = 1.0 / (float(tau) + (1e-8 if tau == 0 else 0.0)) - 1.0
    if u < 0:
        return hi
    logit = f(-math.log(u)) if u > 0 else f(math.inf)
    q = float(logit) / (float(scale) + (1e-8 if scale == 0 else 0.0)) + float(zp)
    if q != q:
        return hi
    return int(min(max(q, lo), hi))


def iou(a, b):
    w = f(min(a[0] + a[2] / f(2), b[0] + b[2] / f(2)) - max(a[0] - a[2] / f(2), b[0] - b[2] / f(2)))
    h = f(min(a[1] + a[3] / f(2), b[1] + b[3] / f(2)) - max(a[1] - a[3] / f(2), b[1] - b[3] / f(2)))
    inter = f(w * h) if w >= 0 and h >= 0 else f(0)
    return f(inter / f(f(a[2] * a[3]) + f(b[2] * b[3]) - inter))


def corner(v, limit):
    r = int(math.copysign(math.floor(abs(float(v)) + 0.5), float(v)))
    return 0 if r < 1 else limit - 1 if r >= limit else r


def main():
    lines = [l.split() for l in sys.stdin if l.strip()]
    hw, unsigned = int(lines[0][0]), int(lines[0][1]) == 1
    tau, scale = f(lines[0][2]), f(lines[0][3])
    cols, rows, iw, ih = (int(t) for t in lines[0][4:8])
    levels = [(f(s), f(z)) for s, z in lines[1:4]]
    lo, hi = (0, 255) if unsigned else (-128, 127)
    cells = {}
    for p in lines[4:]:
        l, a, col, row = (int(t) for t in p[:4])
        cells[(l, a, row, col)] = [int(v) for v in p[4:]]
    cand = []
    for a in range(3):
        for l in range(3):
            s, zp = levels[l]
            W, H = iw // (32 >> l), ih // (32 >> l)
            t = threshold(tau, s, zp, lo, hi)
            aw, ah = ANCHORS[3 * (2 - l) + a]
            for (cl, ca, row, col) in sorted(k for k in cells if k[0] == l and k[1] == a):
                v = cells[(cl, ca, row, col)]
                if not v[4] > t:
                    continue
                dq = [f(f(f(x) - zp) * s) for x in v]
                box = [f(f(sig(dq[0]) + f(col)) / f(W)), f(f(sig(dq[1]) + f(row)) / f(H)),
                       f(f(f(math.exp(dq[2])) * f(aw)) / f(iw)), f(f(f(math.exp(dq[3])) * f(ah)) / f(ih))]
                obj = sig(dq[4])
                p = f(sig(dq[5]) * obj)
                cand.append([box, p if p > tau else f(0), obj])
    front = [c for c in cand if c[2] != 0]
    front.sort(key=lambda c: -c[1])
    for i in range(len(front)):
        if front[i][1] == 0:
            continue
        for q in range(i + 1, len(front)):
            if front[q][1] != 0 and iou(front[i][0], front[q][0]) > f(0.4):
                front[q][1] = f(0)
    for box, score, _ in front:
        if not score > tau:
            continue
        x1 = corner(f(f(f(box[0] - f(box[2] / f(2))) * f(iw)) * scale), cols)
        x2 = corner(f(f(f(box[0] + f(box[2] / f(2))) * f(iw)) * scale), cols)
        y1 = corner(f(f(f(box[1] - f(box[3] / f(2))) * f(ih)) * scale), rows)
        y2 = corner(f(f(f(box[1] + f(box[3] / f(2))) * f(ih)) * scale), rows)
        if x2 - x1 > 0 and y2 - y1 > 0:
            print(x1, y1, x2 - x1, y2 - y1, repr(float(score)))


main()
