#!/usr/bin/python3
"""Reference results from python3-opencv for the resize and warp tests.

  cv_reference.py resize IN ROWS COLS CH OUT WIDTH HEIGHT
  cv_reference.py warp   IN ROWS COLS OUT WIDTH HEIGHT M0 M1 M2 M3 M4 M5 B G R
  cv_reference.py batch  JOBS      (one of the above commands a line)

Images are raw interleaved 8-bit bytes. The warp matrix maps destination
pixels to source pixels (cv2.WARP_INVERSE_MAP), with a constant border.
"""
import sys

import cv2
import numpy as np


def load(path, rows, cols, ch):
    return np.fromfile(path, dtype=np.uint8).reshape(rows, cols, ch)


def run(argv):
    if argv[1] == "batch":
        with open(argv[2]) as jobs:
            for line in jobs:
                if line.strip() and run([argv[0]] + line.split()) != 0:
                    return 1
    elif argv[1] == "resize":
        src = load(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
        out = cv2.resize(src, (int(argv[7]), int(argv[8])), interpolation=cv2.INTER_LINEAR)
        np.ascontiguousarray(out).tofile(argv[6])
    elif argv[1] == "warp":
        src = load(argv[2], int(argv[3]), int(argv[4]), 3)
        m = np.array([float(v) for v in argv[8:14]], dtype=np.float64).reshape(2, 3)
        border = tuple(int(v) for v in argv[14:17])
        out = cv2.warpAffine(src, m, (int(argv[6]), int(argv[7])),
                             flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                             borderMode=cv2.BORDER_CONSTANT, borderValue=border)
        np.ascontiguousarray(out).tofile(argv[5])
    else:
        return 2
    return 0


if __name__ == "__main__":
    cv2.setNumThreads(1)
    sys.exit(run(sys.argv))
