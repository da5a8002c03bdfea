#!/usr/bin/python3
# Reference decode of the single-class detectors' quantised outputs, in
# float32 where the library computes in single precision.
# stdin:  "MEMBER HW DATA_FORMAT TAU NMS"
#         "SCALE ZP" per level, coarsest first
#         "LEVEL ANCHOR COL ROW B0 .. B(K-1)" per set cell-anchor (stored bytes 0..255)
#         every other cell-anchor holds the lowest value of its element type
# stdout: "X1 Y1 X2 Y2 SCORE CLASS" per box, in the decoder's order
import math
import sys
import numpy as np

f = np.float32
YOLO = [(12, 16), (19, 36), (40, 28), (36, 75), (76, 55), (72, 146), (142, 110), (192, 243), (459, 401)]
MEMBERS = {
    # input, levels, classes, phone formula, anchors
    "cigarette": (1024, 576, 4, 1, False, [(8, 8), (9, 9), (10, 13), (16, 30), (33, 23), (30, 61), (62, 45),
                                           (59, 119), (116, 90), (156, 198), (373, 326), (312, 396)]),
    "catdog": (512, 288, 3, 2, False, YOLO),
    "mouse": (512, 288, 3, 1, False, YOLO),
    "fire": (1024, 576, 3, 2, False, YOLO),
    "Ebike": (512, 288, 3, 3, False, YOLO),
    "phone": (512, 288, 3, 1, True, [(6, 6), (16, 9), (14, 20), (30, 18), (26, 36), (56, 36), (52, 72),
                                     (84, 132), (204, 190)]),
}


def sig(t):
    return f(1.0 / (1.0 + float(f(math.exp(-float(t))))))


def round_away(v):
    v = float(v)
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def threshold(tau, scale, zp, lo, hi):
    u = 1.0 / (float(tau) + (1e-8 if tau == 0 else 0.0)) - 1.0
    if u < 0:
        return hi  # tau above 1: nothing passes
    logit = f(-math.log(u)) if u > 0 else f(math.inf)
    q = float(logit) / (float(scale) + (1e-8 if scale == 0 else 0.0)) + float(zp)
    if q != q:
        return hi
    return int(min(max(q, lo), hi))


def main():
    lines = [l.split() for l in sys.stdin if l.strip()]
    name, hw, fmt, tau, nms = lines[0][0], int(lines[0][1]), int(lines[0][2]), f(lines[0][3]), f(lines[0][4])
    W, H, L, C, phone, anchors = MEMBERS[name]
    levels = [(f(s), f(z)) for s, z in lines[1:1 + L]]
    unsigned = fmt == 2 if phone else (hw in (0, 1) or fmt == 2)
    lo, hi = (0, 255) if unsigned else (-128, 127)
    cells = {}
    for p in lines[1 + L:]:
        l, a, col, row = (int(t) for t in p[:4])
        vals = [int(b) for b in p[4:]]
        if not unsigned:
            vals = [b - 256 if b > 127 else b for b in vals]
        cells[(l, a, row, col)] = vals
    thr = [threshold(tau, s, z, lo, hi) for s, z in levels]
    cands = []
    for a in range(3):
        for l in range(L):
            stride = 32 >> l
            gw, gh = W // stride, H // stride
            scale, zp = levels[l]
            aw, ah = anchors[3 * (L - 1 - l) + a]
            for (cl, ca, row, col), v in sorted(cells.items(), key=lambda kv: (kv[0][2], kv[0][3])):
                if cl != l or ca != a or not v[4] > thr[l]:
                    continue
                dq = [f((f(b) - zp) * scale) for b in v]
                if phone:
                    s = f(stride)
                    x = f((f(2) * sig(dq[0]) - f(0.5) + f(col)) * s)
                    y = f((f(2) * sig(dq[1]) - f(0.5) + f(row)) * s)
                    g2w, g2h = float(f(2) * sig(dq[2])), float(f(2) * sig(dq[3]))
                    w, h = f(aw * (g2w * g2w)), f(ah * (g2h * g2h))
                else:
                    x = f((sig(dq[0]) + f(col)) / f(gw))
                    y = f((sig(dq[1]) + f(row)) / f(gh))
                    w = f(f(f(math.exp(float(dq[2]))) * f(aw)) / f(W))
                    h = f(f(f(math.exp(float(dq[3]))) * f(ah)) / f(H))
                obj = sig(dq[4])
                probs = []
                for k in range(C):
                    pk = f(sig(dq[5 + k]) * obj)
                    probs.append(pk if pk > tau else f(0))
                cands.append([x, y, w, h, probs, obj])
    # Zero objectness behind, as the decoder's front/back walk leaves them.
    i, j = 0, len(cands) - 1
    while i <= j:
        if cands[i][5] == 0:
            cands[i], cands[j] = cands[j], cands[i]
            j -= 1
        else:
            i += 1
    front = j + 1

    def iou(p, q):
        ow = min(p[0] + p[2] / f(2), q[0] + q[2] / f(2)) - max(p[0] - p[2] / f(2), q[0] - q[2] / f(2))
        oh = min(p[1] + p[3] / f(2), q[1] + q[3] / f(2)) - max(p[1] - p[3] / f(2), q[1] - q[3] / f(2))
        inter = f(ow * oh) if ow >= 0 and oh >= 0 else f(0)
        return f(inter / f(f(p[2] * p[3]) + f(q[2] * q[3]) - inter))

    for k in range(C):
        head = sorted(cands[:front], key=lambda c: -float(c[4][k]))  # the tests keep scores distinct
        cands[:front] = head
        for i in range(front):
            if cands[i][4][k] == 0:
                continue
            for j in range(i + 1, front):
                if cands[j][4][k] != 0 and iou(cands[i], cands[j]) > nms:
                    cands[j][4][k] = f(0)
    sx, sy = (f(1), f(1)) if phone else (f(W), f(H))
    n = 0
    for c in cands:
        for k in range(C):
            if n < 200 and c[4][k] > tau:
                x, y, w, h = c[:4]
                print(round_away(f((x - w / f(2)) * sx)), round_away(f((y - h / f(2)) * sy)),
                      round_away(f((x + w / f(2)) * sx)), round_away(f((y + h / f(2)) * sy)),
                      repr(float(c[4][k])), k)
                n += 1


main()
