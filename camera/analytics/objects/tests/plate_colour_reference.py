#!/usr/bin/python3
"""Plate colour of drawn plates with python3-opencv, for the tests.

Each line of standard input draws one 112 x 32 plate: "H S V" (8-bit HSV) for
the whole plate, optionally followed by "H S V COLS" for a second colour over
the first COLS columns of its centre strip. The plate's pixels are the colours
converted to RGB order. Each output line gives the RGB triples drawn, then the
colour class of the dominant k-means cluster (4 clusters) of the centre strip
converted with COLOR_RGB2HSV, then that cluster's centre.
"""
import sys

import cv2
import numpy as np

W, H, K = 112, 32, 4


def rgb(h, s, v):
    return [int(c) for c in cv2.cvtColor(np.uint8([[[h, s, v]]]), cv2.COLOR_HSV2RGB)[0, 0]]


def colour_class(h, s, v):
    if 78 <= h <= 155:
        return 0
    if 34 <= h <= 77:
        return 2
    if 11 <= h <= 33:
        return 1
    if 0 <= s <= 30 and 221 <= v <= 255:
        return 3
    if 0 <= s <= 255 and 0 <= v <= 46:
        return 4
    return 5


for line in sys.stdin:
    t = [int(x) for x in line.split()]
    if not t:
        continue
    first = rgb(*t[:3])
    plate = np.zeros((H, W, 3), np.uint8)
    plate[:, :] = first
    drawn = list(first)
    if len(t) >= 7:
        second = rgb(*t[3:6])
        plate[:, W // 4:W // 4 + t[6]] = second
        drawn += second + [t[6]]
    strip = plate[:, W // 4:W // 4 + W // 2].copy()
    hsv = cv2.cvtColor(strip, cv2.COLOR_RGB2HSV).reshape(-1, 3).astype(np.float32)
    crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 5, 0.1)
    _, labels, centres = cv2.kmeans(hsv, K, None, crit, 3, cv2.KMEANS_PP_CENTERS)
    counts = np.bincount(labels.ravel(), minlength=K)
    c = centres[int(np.argmax(counts))]
    print(" ".join(str(x) for x in drawn), colour_class(*c), "%.3f %.3f %.3f" % tuple(c))
