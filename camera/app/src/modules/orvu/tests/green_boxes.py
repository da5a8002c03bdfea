"""Looks for the motion boxes (green lines) in a picture of the stream made
from the square clip: a 200 x 200 square at y = 260 of a 1280 x 720 picture.
Exits 0 and prints "boxes on the square" when the green pixels span the
square's height at its place."""
import sys

import cv2
import numpy as np

img = cv2.imread(sys.argv[1])
if img is None:
    sys.exit("no picture")
h, w = img.shape[:2]
s = h / 720.0
b, g, r = (img[:, :, i].astype(int) for i in range(3))
green = (g > 170) & (r < 110) & (b < 110)
ys, xs = np.nonzero(green)
print(f"{w}x{h}: {len(ys)} green pixels")
if len(ys) < 50:
    sys.exit(1)
top, bottom = ys.min(), ys.max()
tall = bottom - top + 1
print(f"green rows {top}..{bottom} ({tall}), square rows {260 * s:.0f}..{460 * s:.0f}")
if not (0.75 * 200 * s <= tall <= 1.3 * 200 * s):
    sys.exit(1)
if abs(top - 260 * s) > 40 * s:
    sys.exit(1)
# Box sides are vertical lines: a column of green as tall as the box.
cols = np.bincount(xs, minlength=w)
if cols.max() < 0.6 * tall:
    sys.exit(1)
print("boxes on the square")
