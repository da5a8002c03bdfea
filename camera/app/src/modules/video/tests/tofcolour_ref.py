#!/usr/bin/python3
# Reference of the depth path's colour picture, written apart from the C++:
# the stand-in scene's depth map coloured by the colour table's rows.
#
#   tofcolour_ref.py RGB PNG
#       RGB: the picture the path wrote (320 x 240 x 3 bytes). Writes it as
#       PNG, reads the PNG back and compares every pixel with the table
#       applied to the scene; exit 0 when all agree.
import sys
import numpy as np
import cv2

W, H = 320, 240


def scene():
    d = np.tile((np.arange(W) * 8191 // 319).astype(np.int64), (H, 1))
    d[100:140, 140:180] = 8192
    return d


def colour(d):
    x = d * 255.0 / 8192.0
    c = np.floor(x).astype(np.int64)
    out = np.zeros(d.shape + (3,), dtype=np.int64)
    rows = [
        (x == 0, (0, 0, 128)),
        ((x > 0) & (c < 32), (0, 0, (c + 32) * 4)),
        (c == 32, (0, 0, 255)),
        ((c >= 33) & (c <= 95), (0, (c - 32) * 4, 255)),
        (c == 96, (2, 255, 254)),
        ((c >= 97) & (c <= 158), ((c - 97) * 4 + 6, 255, 250 - (c - 97) * 4)),
        (c == 159, (254, 255, 1)),
        ((c >= 160) & (c <= 223), (255, (223 - c) * 4, 0)),
        ((c >= 224) & (c <= 254), (((287 - c) * 4) % 256, 0, 0)),
        (c >= 255, (128, 0, 0)),
    ]
    for mask, rgb in rows:
        for i in range(3):
            v = rgb[i] if np.isscalar(rgb[i]) else rgb[i][mask]
            out[..., i][mask] = v
    return out.astype(np.uint8)


def main():
    rgb = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(H, W, 3)
    cv2.imwrite(sys.argv[2], cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR))
    back = cv2.cvtColor(cv2.imread(sys.argv[2], cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    want = colour(scene())
    diff = np.argwhere(np.any(back != want, axis=2))
    if len(diff):
        y, x = diff[0]
        print(f"{len(diff)} pixels differ, first at {x},{y}: {back[y, x]} want {want[y, x]}")
        return 1
    print("all pixels agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
