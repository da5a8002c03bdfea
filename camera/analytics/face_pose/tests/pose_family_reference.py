"""Reference of the pose family's geometry, run as /usr/bin/python3.

Reads one case a line on standard input and prints one result line each:
  init H W                 -> y_min x_min y_max x_max  rect_x rect_y rect_w rect_h
  node H W x y s ... (x17) -> the same for the square around the person
  angles x y s ... (x17)   -> torso_angle leg_angle
Regions are float32 fractions of the frame; the rectangle is in pixels.
"""
import sys

import numpy as np

f32 = np.float32
NAMES = ["nose", "left_eye", "right_eye", "left_ear", "right_ear", "left_shoulder", "right_shoulder",
         "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip", "right_hip", "left_knee",
         "right_knee", "left_ankle", "right_ankle"]
IDX = {n: i for i, n in enumerate(NAMES)}


def init_region(h, w):
    h, w = float(h), float(w)
    if w > h:
        bh, bw, ymin, xmin = f32(w / h), f32(1.0), f32((h * 0.5 - w * 0.5) / h), f32(0.0)
    else:
        bh, bw, ymin, xmin = f32(1.0), f32(h / w), f32(0.0), f32((w * 0.5 - h * 0.5) / w)
    return ymin, xmin, f32(ymin + bh), f32(xmin + bw)


def node_region(h, w, kp):
    # kp: 17 x (x, y, score); the square of side 2 * half around the hips.
    xy = kp[:, :2].astype(np.float32)
    s = kp[:, 2]
    hips = [IDX["left_hip"], IDX["right_hip"]]
    shoulders = [IDX["left_shoulder"], IDX["right_shoulder"]]
    if not ((s[hips] > f32(0.2)).any() and (s[shoulders] > f32(0.2)).any()):
        return init_region(h, w)
    cy = f32((xy[hips[0], 1] + xy[hips[1], 1]) * f32(0.5))
    cx = f32((xy[hips[0], 0] + xy[hips[1], 0]) * f32(0.5))
    torso = shoulders + hips
    ty = np.abs(cy - xy[torso, 1]).max()
    tx = np.abs(cx - xy[torso, 0]).max()
    seen = s >= f32(0.2)
    by = np.abs(cy - xy[seen, 1]).max() if seen.any() else f32(0)
    bx = np.abs(cx - xy[seen, 0]).max() if seen.any() else f32(0)
    half = max(f32(tx * f32(1.9)), f32(ty * f32(1.9)), f32(by * f32(1.2)), f32(bx * f32(1.2)), f32(0))
    half = min(half, max(cx, f32(w) - cx, cy, f32(h) - cy))
    if half > max(w, h) // 2:
        return init_region(h, w)
    y0, x0, side = f32(cy - half), f32(cx - half), f32(2 * half)
    return f32(y0 / f32(h)), f32(x0 / f32(w)), f32((y0 + side) / f32(h)), f32((x0 + side) / f32(w))


def to_rect(h, w, r):
    ymin, xmin, ymax, xmax = r
    y0 = max(int(f32(h) * ymin), 0)
    x0 = max(int(f32(w) * xmin), 0)
    y1 = int(f32(h) * ymax)
    x1 = int(f32(w) * xmax)
    return x0, y0, min(x1, w) - x0, min(h, y1) - y0


def angle_at(p1, p2, p3):
    # Angle at p2 between p1 and p3, in degrees; 0 for a side of no length.
    a = np.subtract(p1, p2).astype(np.float64)
    b = np.subtract(p3, p2).astype(np.float64)
    if a @ a <= 1e-6 or b @ b <= 1e-6 or np.subtract(p1, p3) @ np.subtract(p1, p3) <= 1e-6:
        return 0.0
    c = np.clip(a @ b / np.sqrt((a @ a) * (b @ b)), -1, 1)
    return float(np.degrees(np.arccos(c)))


def angles(kp):
    x = kp[:, 0].astype(np.int64)
    y = kp[:, 1].astype(np.int64)
    ls, rs, lh, rh, la, ra = 5, 6, 11, 12, 15, 16
    left = x[ls] != 0 and x[lh] != 0
    right = x[rs] != 0 and x[rh] != 0
    if left and right:
        s = ((x[ls] + x[rs]) * 0.5, (y[ls] + y[rs]) * 0.5)
        hp = ((x[lh] + x[rh]) * 0.5, (y[lh] + y[rh]) * 0.5)
    elif left:
        s, hp = (x[ls], y[ls]), (x[lh], y[lh])
    else:
        s, hp = (x[rs], y[rs]), (x[rh], y[rh])
    si = np.trunc(s).astype(np.int64)
    hi = np.trunc(hp).astype(np.int64)
    torso = angle_at(si, hi, (hi[0], si[1])) if s[0] != hp[0] else 0.0
    leg = 0.0
    if x[la] > 0 and x[ra] > 0:
        a = ((x[la] + x[ra]) * 0.5, (y[la] + y[ra]) * 0.5)
        ai = np.trunc(a).astype(np.int64)
        if a[0] > 0 and a[0] != hp[0]:
            leg = angle_at(hi, ai, (ai[0], hi[1]))
    return torso, leg


for line in sys.stdin:
    t = line.split()
    if not t:
        continue
    if t[0] == "init" or t[0] == "node":
        h, w = int(t[1]), int(t[2])
        if t[0] == "init":
            r = init_region(h, w)
        else:
            r = node_region(h, w, np.array(t[3:], dtype=np.float32).reshape(17, 3))
        print(" ".join("%.7g" % v for v in r), " ".join(str(v) for v in to_rect(h, w, r)))
    elif t[0] == "angles":
        print("%.6f %.6f" % angles(np.array(t[1:], dtype=np.float64).reshape(17, 3)))
