#!/usr/bin/python3
"""Independent numpy version of the tracker's Kalman filter and gating.

Reads the trace written by the C++ test: "dt r_scale", then lines
  I x y a h                 initiate from a measurement
  P <8 mean> <64 cov>       state after a predict
  G flag lx ly la lh n <n xyah> <n values>   gating of n measurements
  U x y a h <8 mean> <64 cov>   state after an update with the measurement
and checks every state and gating value within 1e-4 (relative above 1).
Prints the worst error and exits 1 on any mismatch.
"""
import sys

import numpy as np

WP, WV = 1.0 / 20, 1.0 / 160


def close(a, b):
    return np.abs(a - b) <= 1e-4 * np.maximum(1.0, np.abs(b))


def gating(mean, flag, last, boxes):
    px, py, pa, ph_ = mean[0], mean[1], mean[2], mean[3]
    pw, ph = pa * ph_, ph_
    out = []
    for x, y, a, h in boxes:
        w = a * h
        cx, cy = x, y
        dist = np.hypot(cx - px, cy - py)
        if flag == 2:
            d = max(w, h, pw, ph)
            out.append(dist / d if cy - last[1] > 0 else -2 * dist / d)
        elif flag == 3:
            out.append(1e4 if abs(py - cy) > 150 or abs(px - cx) > 200 else dist / min(w, h, pw, ph))
        elif flag == 4:
            out.append(dist / max(w, h, pw, ph))
        else:
            out.append(dist / max(min(w, h), min(pw, ph)))
    return np.array(out)


def main():
    lines = open(sys.argv[1]).read().split("\n")
    dt, r = map(float, lines[0].split())
    F = np.eye(8)
    for i in range(4):
        F[i, i + 4] = dt
    H = np.eye(4, 8)
    mean = cov = None
    worst, checked, bad = 0.0, 0, 0

    def check(name, got, want):
        nonlocal worst, checked, bad
        got, want = np.asarray(got, float), np.asarray(want, float)
        err = np.abs(got - want) / np.maximum(1.0, np.abs(want))
        worst = max(worst, float(err.max()) if err.size else 0.0)
        checked += got.size
        if not close(got, want).all():
            bad += 1
            if bad <= 5:
                print("mismatch in %s: got %s want %s" % (name, got, want))

    for ln in lines[1:]:
        t = ln.split()
        if not t:
            continue
        v = np.array([float(x) for x in t[1:]])
        if t[0] == "I":
            h = v[3]
            mean = np.concatenate([v[:4], np.zeros(4)])
            std = np.array([2 * WP * h, 2 * WP * h, 1e-2, 2 * WP * h, 10 * WV * h, 10 * WV * h, 1e-5, 10 * WV * h])
            cov = np.diag(std ** 2)
        elif t[0] == "P":
            h = mean[3]
            std = np.array([WP * h, WP * h, 1e-2, WP * h, WV * h, WV * h, 1e-5, WV * h])
            mean = F @ mean
            cov = F @ cov @ F.T + np.diag(std ** 2)
            check("predict mean", v[:8], mean)
            check("predict cov", v[8:], cov.ravel())
        elif t[0] == "G":
            flag, last, n = int(v[0]), v[1:5], int(v[5])
            boxes = v[6:6 + 4 * n].reshape(n, 4)
            check("gating flag %d" % flag, v[6 + 4 * n:], gating(mean, flag, last, boxes))
        elif t[0] == "U":
            z = v[:4]
            h = mean[3]
            std = np.array([WP * h / r, WP * h / r, 0.1 / r, WP * h / r])
            S = H @ cov @ H.T + np.diag(std ** 2)
            K = cov @ H.T @ np.linalg.inv(S)
            mean = mean + K @ (z - H @ mean)
            cov = cov - K @ S @ K.T
            check("update mean", v[4:12], mean)
            check("update cov", v[12:], cov.ravel())
    print("checked %d values, worst relative error %.3g, %d mismatching lines" % (checked, worst, bad))
    sys.exit(1 if bad or checked == 0 else 0)


if __name__ == "__main__":
    main()
