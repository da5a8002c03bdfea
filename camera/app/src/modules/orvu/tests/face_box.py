"""Looks for a face rectangle in a picture of the stream: a red outline (the
clip itself has no red) at least 20 pixels each way whose middle is not red.
Exits 0 and prints "face box in the stream" with its place."""
import sys

import cv2
import numpy as np

img = cv2.imread(sys.argv[1])
if img is None:
    sys.exit("no picture")
b, g, r = (img[:, :, i].astype(int) for i in range(3))
red = (r > 170) & (g < 110) & (b < 110)
ys, xs = np.nonzero(red)
print(f"{img.shape[1]}x{img.shape[0]}: {len(ys)} red pixels")
if len(ys) < 50:
    sys.exit(1)
top, bottom, left, right = ys.min(), ys.max(), xs.min(), xs.max()
print(f"red rows {top}..{bottom}, columns {left}..{right}")
if bottom - top < 20 or right - left < 20:
    sys.exit(1)
if np.count_nonzero(red[top:bottom + 1, left:left + 4].any(axis=1)) < 0.6 * (bottom - top):
    sys.exit(1)
if red[(top + bottom) // 2, (left + right) // 2]:
    sys.exit(1)
print("face box in the stream")
