#!/usr/bin/python3
"""Reference for the motion tests, with python3-opencv and numpy.

  motion_reference.py sequences DIR COUNT
      Writes COUNT random moving-blob sequences as DIR/sS.raw (four 512 x 288
      BGR frames, raw bytes one after the other) and prints,
      per frame after the first, one line
      "S F thresh morph area_en min_area | raw boxes | merged boxes",
      boxes as "x,y,w,h" separated by blanks.
  motion_reference.py kmeans COUNT
      Prints COUNT sets of random 2-D samples, each as three lines: the
      sample count n, the n samples "x y ...", and their labels from the
      k-means (k 5) re-implemented here.

The raw boxes come from the chain the engine runs (absolute difference,
binary threshold, erosion and dilation with the 5 x 5 pattern), an opening
for patterns above 5, external contours and their bounding rectangles."""
import os
import sys

import cv2
import numpy as np

CELLS = {1: [12], 2: [7, 11, 12, 13, 17], 3: [6, 7, 8, 11, 12, 13, 16, 17, 18],
         4: [2, 6, 7, 8, 10, 11, 12, 13, 14, 16, 17, 18, 22]}
W, H = 512, 288


def pattern(morph):
    k = np.zeros((5, 5), np.uint8)
    for c in CELLS.get(morph, range(25)):
        k[c // 5, c % 5] = 1
    return k


def raw_boxes(prev, cur, thresh, morph, area_en, min_area):
    d = cv2.absdiff(prev, cur)
    _, m = cv2.threshold(d, thresh, 255, cv2.THRESH_BINARY)
    m = cv2.dilate(cv2.erode(m, pattern(morph)), pattern(morph))
    if morph > 5:
        m = cv2.morphologyEx(m, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (morph, morph)))
    contours, _ = cv2.findContours(m, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    boxes = []
    for c in contours:
        if area_en and not np.float32(min_area) <= np.float32(cv2.contourArea(c) / float(W * H)):
            continue
        boxes.append(cv2.boundingRect(c))
    return boxes


def kmeans(samples, k=5, max_iter=100, eps=0.001):
    n = len(samples)
    centres = np.array([samples[i * n // k] for i in range(k)], dtype=np.float64)

    def assign():
        d = np.sqrt(((samples[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2))
        lab = d.argmin(axis=1)  # the first of equal distances
        return lab, d[np.arange(n), lab]

    prev, it, stable = 0.0, 0, 0
    while True:
        lab, dist = assign()
        mean = dist.sum() / n
        for c in range(k):
            if (lab == c).any():
                centres[c] = samples[lab == c].mean(axis=0)
        if abs(prev - mean) < prev * eps:
            stable += 1
        it += 1
        if it >= max_iter or stable > 2:
            break
        prev = mean
    return assign()[0]


def merge(boxes):
    if len(boxes) <= 5:
        return boxes
    centres = np.array([(x + w / 2.0, y + h / 2.0) for x, y, w, h in boxes])
    lab = kmeans(centres)
    out = []
    for c in range(5):
        members = [b for b, l in zip(boxes, lab) if l == c]
        if members:
            x1 = min(b[0] for b in members)
            y1 = min(b[1] for b in members)
            x2 = max(b[0] + b[2] for b in members)
            y2 = max(b[1] + b[3] for b in members)
            out.append((x1, y1, x2 - x1, y2 - y1))
    return out


def text(boxes):
    return " ".join("%d,%d,%d,%d" % b for b in boxes)


def sequences(folder, count):
    for s in range(count):
        rng = np.random.default_rng(1000 + s)
        thresh = int(rng.integers(15, 60))
        morph = int(rng.choice([1, 2, 3, 4, 5, 6, 7]))
        area_en = int(rng.integers(0, 2))
        min_area = 0.0004
        bg = rng.integers(0, 90, (H // 8, W // 8, 3), dtype=np.uint8)
        bg = cv2.resize(bg, (W, H), interpolation=cv2.INTER_NEAREST)
        blobs = []
        for _ in range(int(rng.integers(1, 10))):
            blobs.append([int(rng.integers(0, W)), int(rng.integers(0, H)), int(rng.integers(3, 40)),
                          int(rng.integers(3, 40)), int(rng.integers(-12, 13)), int(rng.integers(-12, 13)),
                          tuple(int(v) for v in rng.integers(120, 256, 3)), bool(rng.integers(0, 2))])
        prev = None
        raw_file = open(os.path.join(folder, "s%d.raw" % s), "wb")
        for f in range(4):
            img = bg.copy()
            for x, y, w, h, dx, dy, colour, round_ in blobs:
                cx, cy = x + dx * f, y + dy * f
                if round_:
                    cv2.ellipse(img, (cx, cy), (w // 2, h // 2), 0, 0, 360, colour, -1)
                else:
                    cv2.rectangle(img, (cx, cy), (cx + w, cy + h), colour, -1)
            raw_file.write(np.ascontiguousarray(img).tobytes())
            # The library's grey: BT.601 in 14-bit fixed point, the first channel
            # weighed as red (within a level of cv2.cvtColor, which rounds a few
            # pixels the other way).
            c = img.astype(np.int64)
            grey = ((c[..., 0] * 4899 + c[..., 1] * 9617 + c[..., 2] * 1868 + 8192) >> 14).astype(np.uint8)
            if prev is not None:
                raw = raw_boxes(prev, grey, thresh, morph, area_en, min_area)
                print("%d %d %d %d %d %r | %s | %s" % (s, f, thresh, morph, area_en, min_area, text(raw),
                                                       text(merge(raw))))
            prev = grey
        raw_file.close()


def main(argv):
    if argv[1] == "sequences":
        sequences(argv[2], int(argv[3]))
    elif argv[1] == "kmeans":
        for seed in range(int(argv[2])):
            rng = np.random.default_rng(seed)
            n = 6 + 3 * seed
            # Clumps, so that some clusters are tight and some empty at times.
            samples = np.round(rng.normal(0, 1, (n, 2)) * 30 + rng.integers(0, 4, (n, 1)) * 100, 1)
            print(n)
            print(" ".join("%r %r" % (float(x), float(y)) for x, y in samples))
            print(" ".join(str(int(v)) for v in kmeans(samples)))
    return 0


sys.exit(main(sys.argv))
