#!/usr/bin/python3
"""numpy references for the thrown-object tests.

  throw_reference.py fit    stdin: JSON list of [x, y, order]; prints the
                            numpy.polyfit coefficients, constant first, one
                            set a line.
  throw_reference.py judge  stdin: JSON list of paths {"boxes", "frames",
                            "times_us", "min_points"}: a box is added in the
                            frame given beside it, the path is updated once
                            per frame from the first; prints "verdict update"
                            for each path, the update that judged it.
"""
import json
import sys

import numpy as np

MAX_LOST = 7
W, H = 960, 540


def fit(t, v):
    if len(t) < 3:
        return np.zeros(3)
    return np.polyfit(np.asarray(t, dtype=np.float64), np.asarray(v, dtype=np.float64), 2)[::-1]


def score(a, b, c):
    z = np.float32((a - b) * 1.1 / (c - b) - 0.55)
    return 1.0 - abs(float(np.tanh(z)))


def var(v):
    v = np.asarray(v, dtype=np.float64)
    if len(v) == 0:
        return 0.0
    if len(v) == 1:
        return float("nan")
    return float(np.var(v, ddof=1))


def near(a, b):
    return all(abs(p - q) <= 1 for p, q in zip(a, b))


def judge(boxes, frames, times, min_points):
    """The verdict of a finished path: 1 throw, -1 too few points, -2 not a throw."""
    ys = [b[1] for b in boxes]
    ymin = min(ys)
    i0 = max(i for i, y in enumerate(ys) if y == ymin)
    R = boxes[i0:]
    X = np.array([b[0] for b in R], dtype=np.float64)
    Y = np.array([b[1] for b in R], dtype=np.float64)
    T = np.array(times[i0:], dtype=np.float64)
    F = frames[i0:]
    kept = []
    for i, b in enumerate(R):
        if not any(near(R[k], b) for k in kept):
            kept.append(i)
    if len(kept) < min_points or len(Y) < 2:
        return -1
    fx, fy = fit(T, X), fit(T, Y)
    loss = np.mean(np.abs(X - np.polyval(fx[::-1], T))) + np.mean(np.abs(Y - np.polyval(fy[::-1], T)))
    bk = score(fy[2], 10, 300)
    bl = score(loss, -20, 20)
    dF = np.diff(np.array(F, dtype=np.float64))
    vx, vy = np.diff(X) / dF, np.diff(Y) / dF
    mid = np.array([(F[i] + F[i - 1]) // 2 for i in range(1, len(F))], dtype=np.float64)
    ax, ay = np.diff(vx) / np.diff(mid), np.diff(vy) / np.diff(mid)
    C, B, Wc, S = score(var(vx), 0, 33), score(var(vy), 0, 135), score(var(ax), 0, 45), score(var(ay), 0, 67)
    total = 0.25 * (bl + bk) + 0.125 * (C + B + Wc + S)
    # NaN scores pass: written as rejections.
    if total < 0.5 or bk < 0.35 or C < 0.3 or B < 0.3 or bl < 0.25:
        return -2
    if Y.max() - ymin < int(H * 15 / 100) or X.max() - X.min() > W // 2:
        return -2
    same = sum(1 for i in kept if sum(1 for b in R if near(R[i], b)) >= 2)
    if same / len(kept) > 0.35:
        return -2
    skips = sum(1 for i in range(1, len(F)) if F[i] - F[i - 1] > 3)
    if skips / (len(F) - 1) > 0.24:
        return -2
    return 1


def run(path):
    boxes, at, times_us = path["boxes"], path["frames"], path["times_us"]
    got_boxes, got_frames, got_times = [], [], []
    updates = last = 0
    n = 0
    while True:
        if n < len(boxes) and at[n] == updates:
            got_boxes.append(boxes[n])
            got_frames.append(updates)
            got_times.append(float(np.float32(np.float32(times_us[n] - times_us[0]) / np.float32(1e6))))
            last = updates
            n += 1
        updates += 1
        if updates - last > MAX_LOST:
            return judge(got_boxes, got_frames, got_times, path["min_points"]), updates


def main():
    req = json.load(sys.stdin)
    if sys.argv[1] == "fit":
        for x, y, order in req:
            c = np.polyfit(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64), order)[::-1]
            print(" ".join("%.9g" % v for v in c))
    else:
        for path in req:
            print("%d %d" % run(path))


if __name__ == "__main__":
    main()
