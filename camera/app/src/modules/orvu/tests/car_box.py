"""Looks for the car rectangle in a picture of the stream: the fixture's car
is the box (370, 120, 620, 480) of a 1280 x 720 frame, drawn red. Exits 0 and
prints "car box at the fixture's place" when the red outline has that place
and size."""
import sys

import cv2
import numpy as np

img = cv2.imread(sys.argv[1])
if img is None:
    sys.exit("no picture")
h, w = img.shape[:2]
s = w / 1280.0  # frame pixels to stream pixels
b, g, r = (img[:, :, i].astype(int) for i in range(3))
ys, xs = np.nonzero((r > 170) & (g < 110) & (b < 110))
print(f"{w}x{h}: {len(ys)} red pixels")
if len(ys) < 50:
    sys.exit(1)
top, bottom, left, right = ys.min(), ys.max(), xs.min(), xs.max()
want = (120 * s, 600 * s, 370 * s, 990 * s)
print(f"red rows {top}..{bottom}, columns {left}..{right}; fixture rows {want[0]:.0f}..{want[1]:.0f}, "
      f"columns {want[2]:.0f}..{want[3]:.0f}")
tol = 0.03 * h
if any(abs(a - e) > tol for a, e in zip((top, bottom, left, right), want)):
    sys.exit(1)
# An outline: its left side is a column of red pixels as tall as the box,
# and its middle is not red.
if np.count_nonzero((xs >= left) & (xs <= left + 3)) < 0.6 * (bottom - top):
    sys.exit(1)
cy, cx = (top + bottom) // 2, (left + right) // 2
if r[cy, cx] > 170 and g[cy, cx] < 110:
    sys.exit(1)
print("car box at the fixture's place")
