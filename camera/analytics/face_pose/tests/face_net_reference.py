#!/usr/bin/python3
"""Independent references of the per-face networks, one case per line on stdin.

  feature PATH FORMAT ZP FACES     output 0 bytes of FACES faces (512 each):
                                   prints norm2 zp_sum zero_point per face
                                   (bytes read unsigned; FORMAT 3, int8,
                                   raises the zero point by 128)
  align SRC.png DST.png X0 Y0 ... X4 Y4
                                   Umeyama similarity onto the 112 x 112
                                   template, cv2.warpAffine with the border
                                   the library paints for 127 (bytes 127, 0, 0):
                                   prints the largest and the mean absolute
                                   difference to DST.png
  attr SRC.png INPUT.bin X0 Y0 ... X4 Y4
                                   Umeyama similarity onto the 136 x 136
                                   attribute template, cv2.warpAffine with
                                   that border, cv2.resize to 224 x 224
                                   (bilinear), BGR to RGB: prints the largest
                                   and the mean absolute difference to the
                                   interleaved bytes of INPUT.bin
  pose R0 ... R11                  de-normalised projection matrix (float32),
                                   cv2.decomposeProjectionMatrix: prints
                                   -theta_y theta_x -theta_z in degrees
"""
import sys

import cv2
import numpy as np

TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366],
                     [41.5493, 92.3655], [70.7299, 92.2041]], dtype=np.float32)
TEMPLATE136 = np.array([[62.29460, 75.69630], [85.53180, 63.50140], [68.02520, 83.73660],
                        [53.54930, 104.36550], [82.72990, 104.20410]], dtype=np.float64)
POSE_MEAN = np.array([0.00034926363, 2.5279013e-07, -6.8751979e-07, 60.167957, -6.2955132e-07,
                      0.00057572004, -5.0853912e-05, 74.278198, 5.4009172e-07, 6.5741384e-05,
                      0.00034420125, -66.671577], dtype=np.float32)
POSE_STD = np.array([0.00017632153, 6.7379435e-05, 0.00044708489, 26.550232, 0.0001231377,
                     4.4930217e-05, 7.9236706e-05, 6.982563, 0.00043504441, 0.0001231489,
                     0.00017400002, 20.80304], dtype=np.float32)


def feature(path, fmt, zp, faces):
    q = np.fromfile(path, dtype=np.uint8)[:512 * faces].reshape(faces, 512).astype(np.int64)
    z = zp + 128 if fmt == 3 else zp
    for row in q:
        print(int(((row - z).astype(np.float64) ** 2).sum()), int(z * row.sum()), z)


def umeyama(src, dst):
    mu_s, mu_d = src.mean(0), dst.mean(0)
    s, d = src - mu_s, dst - mu_d
    cov = d.T @ s / len(src)
    u, sig, vt = np.linalg.svd(cov)
    e = np.eye(2)
    if np.linalg.det(cov) < 0:
        e[1, 1] = -1
    r = u @ e @ vt
    scale = np.trace(np.diag(sig) @ e) / s.var(0).sum()
    t = mu_d - scale * r @ mu_s
    return np.hstack([scale * r, t[:, None]])


def align(src_path, dst_path, coords):
    pts = np.array(coords, dtype=np.float64).reshape(5, 2)
    m = umeyama(pts, TEMPLATE.astype(np.float64))
    want = cv2.warpAffine(cv2.imread(src_path), m, (112, 112), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=(127, 0, 0))
    got = cv2.imread(dst_path)
    diff = np.abs(want.astype(np.int32) - got.astype(np.int32))
    print(diff.max(), diff.mean())


def attr(src_path, input_path, coords):
    pts = np.array(coords, dtype=np.float64).reshape(5, 2)
    m = umeyama(pts, TEMPLATE136)
    crop = cv2.warpAffine(cv2.imread(src_path), m, (136, 136), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=(127, 0, 0))
    want = cv2.cvtColor(cv2.resize(crop, (224, 224), interpolation=cv2.INTER_LINEAR), cv2.COLOR_BGR2RGB)
    got = np.fromfile(input_path, dtype=np.uint8).reshape(224, 224, 3)
    diff = np.abs(want.astype(np.int32) - got.astype(np.int32))
    print(diff.max(), diff.mean())


def pose(raw):
    q = POSE_MEAN + np.array(raw, dtype=np.float32) * POSE_STD
    angles = cv2.decomposeProjectionMatrix(q.reshape(3, 4))[6].ravel()
    print('%.9g %.9g %.9g' % (-angles[1], angles[0], -angles[2]))


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == 'feature':
        feature(f[1], int(f[2]), int(f[3]), int(f[4]))
    elif f[0] == 'align':
        align(f[1], f[2], [float(v) for v in f[3:13]])
    elif f[0] == 'attr':
        attr(f[1], f[2], [float(v) for v in f[3:13]])
    elif f[0] == 'pose':
        pose([float(v) for v in f[1:13]])
    else:
        sys.exit(__doc__)
