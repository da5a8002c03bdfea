"""Checks the module's NV12 -> RGB conversion and its scaled input image
against OpenCV: argv = NV12 frame (1280 x 720), RGB work image, RGB input
image (512 x 288, the frame at scale 2.5 from the top-left). Prints "match"
when every channel of every pixel is within 2 grey levels."""
import sys

import cv2
import numpy as np

W, H, IW, IH = 1280, 720, 512, 288
nv12 = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(H * 3 // 2, W)
work = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(H, W, 3)
inp = np.fromfile(sys.argv[3], dtype=np.uint8).reshape(IH, IW, 3)

ref = cv2.cvtColor(nv12, cv2.COLOR_YUV2RGB_NV12)
scale = max(W / IW, H / IH)
sw, sh = int(W / scale), int(H / scale)
# The 2D engine takes the nearest source pixel when it scales.
ref_in = cv2.resize(ref, (sw, sh), interpolation=cv2.INTER_NEAREST)

d_work = np.abs(work.astype(int) - ref.astype(int)).max()
d_in = np.abs(inp[:sh, :sw].astype(int) - ref_in.astype(int)).max()
print(f"work max diff {d_work}, input max diff {d_in}")
if d_work > 2 or d_in > 2:
    for name, mine, theirs in (("work", work, ref), ("input", inp[:sh, :sw], ref_in)):
        d = np.abs(mine.astype(int) - theirs.astype(int))
        at = np.unravel_index(d.argmax(), d.shape)
        print(f"{name}: {(d > 2).sum()} values off by more than 2, worst at {at}: {mine[at[:2]]} vs {theirs[at[:2]]}")
    sys.exit(1)
print("match")
