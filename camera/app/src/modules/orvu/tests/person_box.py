"""Looks for the person rectangle in a picture of the stream: the fixture's
walking person is a 59 x 119 box of the 512 x 288 network picture with its top
at y = 76.5 and its centre at x = 104 to 480, drawn green (moving) or red.
Exits 0 and prints "person box at the fixture's place" when the coloured
outline has that height, width and row, its centre on the walk."""
import sys

import cv2
import numpy as np

img = cv2.imread(sys.argv[1])
if img is None:
    sys.exit("no picture")
h, w = img.shape[:2]
s = max(w / 512.0, h / 288.0)  # network pixels to stream pixels
b, g, r = (img[:, :, i].astype(int) for i in range(3))
green = (g > 170) & (r < 110) & (b < 110)
red = (r > 170) & (g < 110) & (b < 110)
ys, xs = np.nonzero(green | red)
print(f"{w}x{h}: {len(ys)} box pixels")
if len(ys) < 50:
    sys.exit(1)
top, bottom, left, right = ys.min(), ys.max(), xs.min(), xs.max()
want_top, want_h, want_w = 76.5 * s, 119 * s, 59 * s
cx = (left + right) / 2.0
print(f"box rows {top}..{bottom}, columns {left}..{right}; "
      f"fixture top {want_top:.0f}, height {want_h:.0f}, width {want_w:.0f}, centre {104 * s:.0f}..{480 * s:.0f}")
tol = 0.05 * want_h
if abs(top - want_top) > tol or abs((bottom - top) - want_h) > tol or abs((right - left) - want_w) > tol:
    sys.exit(1)
if not (104 * s - tol <= cx <= 480 * s + tol):
    sys.exit(1)
# An outline: its left side is a column of box pixels as tall as the box.
if np.count_nonzero((xs >= left) & (xs <= left + 3)) < 0.6 * want_h:
    sys.exit(1)
print("person box at the fixture's place")
