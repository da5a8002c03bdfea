#!/usr/bin/python3
"""Independent re-implementation of the face detectors' decoding, sorting,
suppression and squaring, and of the face node geometry, over the raw output
bytes that the library read.

Reads one case from stdin:
  v2 MODE_W MODE_H HW THRESH [FRAME_W FRAME_H SCALE]
  then six lines: PATH FORMAT SCALE ZP            (box/landmark per stride)
  center IN_W IN_H HW THRESH NMS
  then four lines: PATH FORMAT SCALE ZP D0 D1 D2 D3
Prints one line per kept face: squared box (4), landmark x (5), landmark y
(5), landmark scores (5), score, raw box (4); or with a frame, one line per
node: face_rect (4), det_rect (4), points x (5), points y (5), crop_rect (4),
score.
"""
import sys

import numpy as np

f32 = np.float32
ANCHORS = [[(4, 5), (6, 8), (10, 12)], [(15, 19), (23, 30), (39, 52)], [(72, 97), (123, 164), (209, 297)]]


def load(path, fmt, scale, zp):
    dtype = {0: '<f4', 1: '<f2', 2: 'u1', 3: 'i1'}.get(fmt)
    if dtype is None:
        return None
    raw = np.fromfile(path, dtype=dtype)
    if fmt in (2, 3):
        return (raw.astype(np.int64) - zp).astype(f32) * f32(scale)
    return raw.astype(f32)


def sig(v):
    return 1.0 / (1.0 + np.exp(-np.float64(v)))


def v2_candidates(w, h, hw, thresh, tensors, max_faces=300):
    t = 1e-8 if f32(thresh) == 0 else float(f32(thresh))
    logit = -np.log(1.0 / t - 1.0) if t < 1 else np.inf
    cands = []
    for k, s in enumerate((8, 16, 32)):
        rows, cols = h // s, w // s
        n = rows * cols
        box, lm = tensors[2 * k], tensors[2 * k + 1]

        def bv(i, a, f):
            if box is None:
                return f32(0)
            return box[15 * i + 5 * a + f] if hw == 2 else box[(5 * a + f) * n + i]

        def lv(i, a, j, g):
            if lm is None:
                return f32(0)
            return lm[45 * i + 15 * a + 3 * j + g] if hw == 2 else lm[(15 * a + 3 * j + g) * n + i]

        for r in range(rows):
            for c in range(cols):
                i = r * cols + c
                for a in range(3):
                    if len(cands) > max_faces:
                        break
                    o = bv(i, a, 4)
                    if not float(o) > logit:
                        continue
                    cx = (2 * sig(bv(i, a, 0)) - 0.5 + c) * s
                    cy = (2 * sig(bv(i, a, 1)) - 0.5 + r) * s
                    gw, gh = 2 * sig(bv(i, a, 2)), 2 * sig(bv(i, a, 3))
                    aw, ah = ANCHORS[k][a]
                    hw_, hh = aw * gw * gw / 2, ah * gh * gh / 2
                    clip = lambda v, hi: min(max(f32(v), f32(0)), f32(hi))
                    x1, x2 = clip(cx - hw_, w - 1), clip(cx + hw_, w - 1)
                    y1, y2 = clip(cy - hh, h - 1), clip(cy + hh, h - 1)
                    lx = [f32((2.0 * float(lv(i, a, j, 0)) - 0.5 + c) * s) for j in range(5)]
                    ly = [f32((2.0 * float(lv(i, a, j, 1)) - 0.5 + r) * s) for j in range(5)]
                    ls = [f32(sig(lv(i, a, j, 2))) for j in range(5)]
                    cands.append([x1, y1, x2, y2] + lx + ly + ls + [f32(sig(o))])
    return cands


def center_candidates(w, h, hw, thresh, maps):
    (heat, hs, hz, dims), (sm, ss, sz, _), (om, os_, oz, _), (lm, lsc, lz, _) = maps
    rows = dims[1]
    cols = dims[2] if hw == 2 else dims[0]
    n = rows * cols

    def at(t, ch, chans, i):
        return f32(t[i * chans + ch]) if hw == 2 else f32(t[ch * n + i])

    limit = f32(thresh) / f32(hs)
    cands = []
    for r in range(rows):
        for c in range(cols):
            i = r * cols + c
            hv = at(heat, 0, 1, i) - f32(hz)
            if not hv > limit:
                continue
            bh = f32(4) * np.exp((at(sm, 0, 2, i) - f32(sz)) * f32(ss))
            bw = f32(4) * np.exp((at(sm, 1, 2, i) - f32(sz)) * f32(ss))
            oy = (at(om, 0, 2, i) - f32(oz)) * f32(os_)
            ox = (at(om, 1, 2, i) - f32(oz)) * f32(os_)
            x1 = min(max((f32(c) + ox + f32(0.5)) * f32(4) - bw / f32(2), f32(0)), f32(w))
            y1 = min(max((f32(r) + oy + f32(0.5)) * f32(4) - bh / f32(2), f32(0)), f32(h))
            x2, y2 = min(f32(w), x1 + bw), min(f32(h), y1 + bh)
            lx = [x1 + (at(lm, 2 * k + 1, 10, i) - f32(lz)) * f32(lsc) * bw for k in range(5)]
            ly = [y1 + (at(lm, 2 * k, 10, i) - f32(lz)) * f32(lsc) * bh for k in range(5)]
            cands.append([x1, y1, x2, y2] + lx + ly + [f32(0)] * 5 + [hv * f32(hs)])
    return cands


def overlap(a, b):
    one = f32(1)
    iw = max(f32(0), min(a[2], b[2]) - max(a[0], b[0]) + one)
    ih = max(f32(0), min(a[3], b[3]) - max(a[1], b[1]) + one)
    inter = iw * ih
    aa = (a[2] - a[0] + one) * (a[3] - a[1] + one)
    ab = (b[2] - b[0] + one) * (b[3] - b[1] + one)
    return inter / (aa + ab - inter)


def suppress(cands, thresh, max_kept):
    order = sorted(range(len(cands)), key=lambda i: -float(cands[i][19]))  # stable
    valid = [True] * len(cands)
    kept = []
    for pos, i in enumerate(order):
        if len(kept) >= max_kept:
            break
        if not valid[i]:
            continue
        kept.append(list(cands[i]))
        for j in order[pos + 1:]:
            if valid[j] and overlap(cands[i], cands[j]) > f32(thresh):
                valid[j] = False
    return kept


def square(faces, w, h):
    out = []
    for f in faces:
        raw = f[0:4]
        x1, y1, x2, y2 = f[0:4]
        bw, bh = x2 - x1, y2 - y1
        cx, cy = x1 + bw / f32(2), y1 + bh / f32(2)
        half = max(bw, bh) / f32(2)
        nx1 = cx - half if cx - half > 0 else f32(0)
        ny1 = cy - half if cy - half > 0 else f32(0)
        nx2 = min(f32(w - 1), cx + half)
        ny2 = min(f32(h - 1), cy + half)
        out.append([nx1, ny1, nx2, ny2] + f[4:20] + raw)
    return out


def axis(lo, hi, s, limit):
    x = max(lo * s, f32(0))
    end = min(lo * s + (hi - lo) * s, f32(limit))
    return x, end - x


def nodes(faces, fw, fh, s):
    s = f32(s)
    mx, my = f32(fw - 1), f32(fh - 1)
    out = []
    for f in faces:
        x1, y1, x2, y2 = f[0:4]
        if not (x1 < x2 and y1 < y2):
            continue
        x, w = axis(x1, x2, s, mx)
        y, h = axis(y1, y2, s, my)
        if float(w) < 0.85 * float(h) or float(h) < 0.85 * float(w):
            continue
        if x < 0 or x + w > mx or y < 0 or y + h > my:
            continue
        dx, dw = axis(f[20], f[22], s, mx)
        dy, dh = axis(f[21], f[23], s, my)
        if dx < 0 or dx + dw > mx or dy < 0 or dy + dh > my:
            continue
        px = [v * s for v in f[4:9]]
        py = [v * s for v in f[9:14]]
        cx = max(f32(0), x - f32(0.2) * w)
        cy = max(f32(0), y - f32(0.2) * h)
        cw = min(f32(1.4) * w, f32(fw) - cx)
        ch = min(f32(1.4) * h, f32(fh) - cy)
        out.append([x, y, w, h, dx, dy, dw, dh] + px + py + [cx, cy, cw, ch, f[19]])
    return out


def main():
    lines = [l.split() for l in sys.stdin.read().strip().splitlines()]
    head = lines[0]
    if head[0] == 'v2':
        w, h, hw, thresh = int(head[1]), int(head[2]), int(head[3]), float(head[4])
        tensors = [load(p, int(fm), float(sc), int(z)) for p, fm, sc, z in lines[1:7]]
        faces = square(suppress(v2_candidates(w, h, hw, thresh, tensors), 0.4, 300), w, h)
        if len(head) > 5:
            faces = nodes(faces, int(head[5]), int(head[6]), float(head[7]))
    else:
        w, h, hw, thresh, nms = int(head[1]), int(head[2]), int(head[3]), float(head[4]), float(head[5])
        maps = []
        for l in lines[1:5]:
            # The center-face decoder subtracts the zero points itself.
            maps.append((load(l[0], int(l[1]), 1.0, 0), float(l[2]), int(l[3]),
                         [int(v) for v in l[4:8]]))
        faces = square(suppress(center_candidates(w, h, hw, thresh, maps), nms, 30000), w, h)
    for f in faces:
        print(' '.join('%.9g' % float(v) for v in f))


main()
