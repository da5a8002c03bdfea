#!/usr/bin/python3
# Reference boxes of the two-class detector's decoder formulas, in float32.
# stdin: one line per cell-anchor "k a x y scale zp q0 ... q6" (stored values);
# stdout: "x1 y1 x2 y2 score_car score_person" (scores before thresholding).
import sys
import numpy as np

ANCHORS = np.array([[10, 13], [16, 30], [33, 23], [30, 61], [62, 45], [59, 119], [116, 90], [156, 198],
                    [373, 326]], dtype=np.float32)
STRIDES = [8, 16, 32]
f = np.float32


def sig(v):
    return f(1) / (f(1) + np.exp(-v))


def roundf(v):
    return int(np.sign(v) * np.floor(abs(float(v)) + 0.5))


for line in sys.stdin:
    p = line.split()
    if not p:
        continue
    k, a, x, y = (int(t) for t in p[:4])
    scale, zp = f(p[4]), f(p[5])
    v = [(f(int(q)) - zp) * scale for q in p[6:13]]
    s = f(STRIDES[k])
    cx = (f(2) * sig(v[0]) - f(0.5) + f(x)) * s
    cy = (f(2) * sig(v[1]) - f(0.5) + f(y)) * s
    gw, gh = f(2) * sig(v[2]), f(2) * sig(v[3])
    w = ANCHORS[3 * k + a][0] * gw * gw
    h = ANCHORS[3 * k + a][1] * gh * gh
    obj = sig(v[4])
    s0, s1 = sig(v[5]) * obj, sig(v[6]) * obj
    print(roundf(cx - w / f(2)), roundf(cy - h / f(2)), roundf(cx + w / f(2)), roundf(cy + h / f(2)),
          repr(float(s0)), repr(float(s1)))
