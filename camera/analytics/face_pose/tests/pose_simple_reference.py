#!/usr/bin/python3
"""Heatmap-and-limb pose decode, re-implemented with numpy.

stdin: "W H" then two lines "PATH FORMAT SCALE ZP": the confidence (15
channels) and field (26 channels) tensors as stored (format 0 float32,
1 float16, 2 uint8, 3 int8). Tunables come from the environment as in the
library. stdout: "count N", then per person "score 0 0 0 0" and 17 triples
"y x s".
"""
import math
import os
import sys

import numpy as np

F = np.float32
LIMBS = ((1, 2, 12, 13), (1, 5, 18, 20), (2, 3, 14, 15), (3, 4, 16, 17), (5, 6, 20, 21), (6, 7, 22, 23),
         (1, 8, 0, 1), (8, 9, 2, 3), (9, 10, 4, 5), (1, 11, 6, 7), (11, 12, 8, 9), (12, 13, 10, 11),
         (1, 0, 24, 25))
KEYPOINT = (0, -1, 6, 8, 10, 5, 7, 9, 12, 14, 16, 11, 13, 15)


def tensor(path, fmt, scale, zp, count):
    if fmt == 0:
        return np.fromfile(path, dtype=np.float32)[:count]
    if fmt == 1:
        h = np.fromfile(path, dtype=np.uint16)[:count]
        v = h.view(np.float16).astype(np.float32)
        return np.where((h & 0x7c00) == 0, np.where(h & 0x8000, F(-0.0), F(0.0)), v).astype(np.float32)
    raw = np.fromfile(path, dtype=np.uint8 if fmt == 2 else np.int8)[:count]
    return (raw.astype(np.int32) - zp).astype(np.float32) * F(scale)


def env(name, default):
    return int(os.environ.get(name, default))


def cround(v):
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def main():
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    W, H = int(lines[0][0]), int(lines[0][1])
    maps = []
    for (path, fmt, scale, zp), ch in zip(lines[1:3], (15, 26)):
        maps.append(tensor(path, int(fmt), F(scale), int(zp), ch * H * W).reshape(ch, H, W))
    heat, paf = maps
    thres_point = F(env('POSE_THRES_POINT', 10) / 100.0)
    thres_line = F(env('POSE_THRES_LINE', 10) / 100.0)
    thres_lcon = F(env('POSE_THRES_LCON', 30) / 100.0)
    min_point = env('POSE_MIN_POINT_NUM', 5)
    min_con = env('POSE_MIN_CON_POINT_NUM', 4)

    cands, by_part = [], [[] for _ in range(14)]
    for p in range(14):
        m = heat[p]
        for y in range(1, H - 1):
            for x in range(1, W - 1):
                v = m[y, x]
                if v > thres_point and v >= m[y - 1, x] and v >= m[y + 1, x] and v >= m[y, x - 1] and v >= m[y, x + 1]:
                    by_part[p].append(len(cands))
                    cands.append((x, y, v))
    conns, missing = [], []
    for (pa, pb, chx, chy) in LIMBS:
        ca, cb = by_part[pa], by_part[pb]
        if not ca or not cb:
            missing.append(True)
            conns.append([])
            continue
        missing.append(False)
        pairs = []
        for i, ia in enumerate(ca):
            for j, ib in enumerate(cb):
                ax, ay, _ = cands[ia]
                bx, by, _ = cands[ib]
                dx, dy = float(bx - ax), float(by - ay)
                n = math.sqrt(dx * dx + dy * dy)
                ux, uy = (dx / n, dy / n) if n > 0 else (math.nan, math.nan)
                s = []
                for t in range(10):
                    px = min(max(cround(ax + dx * t / 9.0), 0), W - 1)
                    py = min(max(cround(ay + dy * t / 9.0), 0), H - 1)
                    s.append((0.0 + float(paf[chx, py, px]) * ux) + float(paf[chy, py, px]) * uy)
                mean = 0.0
                for v in s:
                    mean += v
                mean /= 10
                ratio = float(thres_lcon) * H / n if n > 0 else math.inf
                q = ratio - 1.0
                score = mean + min(q, 0.0)
                needed = min_con if q >= 0 else int((2.0 - ratio) * min_con)
                above = sum(1 for v in s if v > float(thres_line))
                if score > 0 and above > needed:
                    pairs.append((ia, ib, score, i, j))
        pairs.sort(key=lambda c: -c[2])
        used_a, used_b, chosen = set(), set(), []
        for c in pairs:
            if len(chosen) >= min(len(ca), len(cb)):
                break
            if c[3] in used_a or c[4] in used_b:
                continue
            used_a.add(c[3])
            used_b.add(c[4])
            chosen.append(c)
        conns.append(chosen)
    rows = []
    for k, (a, b, _, _) in enumerate(LIMBS):
        if missing[k]:
            continue
        for (ida, idb, score, _, _) in conns[k]:
            found = [r for r in rows if r[a] == ida or r[b] == idb]
            sb = float(cands[idb][2])
            if len(found) == 1:
                r = found[0]
                if r[b] != idb:
                    r[b] = idb
                    r[19] += 1
                    r[18] += sb + score
            elif len(found) == 2:
                r1, r2 = found
                if not any(r1[p] >= 0 and r2[p] >= 0 for p in range(18)):
                    for p in range(18):
                        r1[p] += r2[p] + 1
                    r1[18] += r2[18]
                    r1[19] += r2[19]
                    r1[18] += score
                    rows.remove(r2)
                else:
                    r1[b] = idb
                    r1[19] += 1
                    r1[18] += sb + score
            elif not found:
                r = [-1] * 18 + [float(F(cands[ida][2] + cands[idb][2])) + score, 2]
                r[a], r[b] = ida, idb
                rows.append(r)
    persons = []
    for r in rows:
        kp = np.zeros((3, 17), dtype=np.float32)
        written, total = 0, F(0)
        for p in range(14):
            k = KEYPOINT[p]
            if k < 0 or r[p] < 0:
                continue
            x, y, v = cands[r[p]]
            kp[:, k] = (y, x, v)
            written += 1
            total = F(total + v)
        if written > min_point:
            for k in [0] + list(range(5, 17)):
                kp[0, k] *= 8
                kp[1, k] *= 8
            persons.append((F(total / F(written)), kp))
    print('count %d' % len(persons))
    for score, kp in persons:
        print('%.9g 0 0 0 0 ' % score + ' '.join('%.9g %.9g %.9g' % (kp[0, k], kp[1, k], kp[2, k]) for k in range(17)))


main()
