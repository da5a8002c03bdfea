#!/usr/bin/python3
"""Reference values from python3-opencv/numpy for the image measures tests.

  measures_reference.py IN ROWS COLS SHIFTS LB LG LR UB UG UR

IN holds raw interleaved 8-bit 3-channel bytes. Prints one "name value" line
per measure. Written from the measures' definitions with numpy loops where
they differ from a single OpenCV call, so the library is not checked against
itself.
"""
import sys

import cv2
import numpy as np


def main(argv):
    rows, cols, shifts = int(argv[2]), int(argv[3]), int(argv[4])
    img = np.fromfile(argv[1], dtype=np.uint8).reshape(rows, cols, 3)
    lower = [float(v) for v in argv[5:8]]
    upper = [float(v) for v in argv[8:11]]
    # The library's grey: BT.601 in 14-bit fixed point, the first channel as red
    # (cv2.cvtColor rounds a few pixels the other way).
    c = img.astype(np.int64)
    grey = ((c[..., 0] * 4899 + c[..., 1] * 9617 + c[..., 2] * 1868 + 8192) >> 14).astype(np.uint8)
    out = {}
    out["grey_mean"] = grey.mean()
    m = img.reshape(-1, 3).mean(axis=0)
    out["light"] = (m.max() + m.min()) * 0.5
    lap = cv2.Laplacian(cv2.GaussianBlur(grey, (3, 3), 0), cv2.CV_64F, ksize=1)
    out["blur"] = lap.std() ** 2
    g = grey.astype(np.int64)
    c = g[1:-1, 1:-1]
    s = ((c - g[1:-1, :-2]) ** 2 + (c - g[1:-1, 2:]) ** 2 + (c - g[:-2, 1:-1]) ** 2 + (c - g[2:, 1:-1]) ** 2).sum()
    out["contrast"] = s / (6 * cols + 6 * rows + 4 * (rows - 2) * (cols - 2) - 16)
    mask = cv2.medianBlur(cv2.inRange(img, np.array(lower), np.array(upper)), 7)
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    out["color_area"] = sum(cv2.contourArea(k) for k in contours)
    f = grey.astype(np.float64)
    w = cols - shifts
    a = f[:, :w]
    with np.errstate(invalid="ignore", divide="ignore"):
        v = []
        for k in range(1, shifts + 1):
            b = f[:, k:k + w]
            vk = np.mean(a * b / (a * a + b * b))
            v.append(1.0 if np.isnan(vk) else vk)
    v = np.array(v) / max(v)
    n = int(np.sum(v[1:] > 0.9945))
    if n == 1 and v[1] < 0.996:
        n = 0
    out["clarity"] = (shifts - n) / shifts
    for k, val in out.items():
        print(k, repr(float(val)))
    return 0


if __name__ == "__main__":
    cv2.setNumThreads(1)
    sys.exit(main(sys.argv))
