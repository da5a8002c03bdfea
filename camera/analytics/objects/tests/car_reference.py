#!/usr/bin/python3
"""Independent references for the car network tests (numpy, python3-opencv).

  car_reference.py plates JOBS
      One job a line: W H HW CAP CONF NMS, then for the score, box and landmark
      maps FORMAT SCALE ZP PATH each, then OUT_CANDIDATES OUT_PLATES. Maps are
      the raw stored bytes; formats 0 float32, 1 float16, 2 uint8, 3 int8.
      Writes the decoded candidates (cell order) and the plates kept by the
      suppression, one "x1 y1 x2 y2 lx0..lx3 ly0..ly3 score" line each.
  car_reference.py align JOBS
      One job a line: SRC ROWS COLS OUT X0 Y0 X1 Y1 X2 Y2 X3 Y3. The plate
      (raw interleaved BGR bytes) warped to 112 x 32: a numpy
      Umeyama similarity from the corners to the targets, then cv2.warpAffine
      with a (127, 0, 0) border; OUT.slack holds the difference allowed for
      each pixel and channel.
  car_reference.py labels DUMP
      Checks a dump of the car-model labels, one a line; prints "labels ok".
"""
import sys

import numpy as np

F = np.float32
CHANNELS = (1, 4, 8)


def load_map(path, fmt, scale, zp, count):
    raw = np.fromfile(path, dtype=np.uint8)
    if fmt == 2:
        return (raw[:count].astype(np.int64) - zp).astype(F) * F(scale)
    if fmt == 3:
        return (raw[:count].view(np.int8).astype(np.int64) - zp).astype(F) * F(scale)
    if fmt == 1:
        # Widened without subnormals: a zero exponent gives a signed zero.
        h = raw[:2 * count].view("<u2").astype(np.uint32)
        bits = (h & 0x8000) << 16
        bits = np.where((h & 0x7C00) != 0, bits | (((h & 0x7FFF) << 13) + 0x38000000), bits)
        return bits.astype(np.uint32).view(F)
    if fmt == 0:
        return raw[:4 * count].view("<f4").astype(F)
    return np.zeros(count, dtype=F)


def channels(values, c, rows, cols, interleaved):
    if interleaved:
        return values.reshape(rows, cols, c).transpose(2, 0, 1)
    return values.reshape(c, rows, cols)


def overlap(a, b):
    area_a = (a[2] - a[0] + F(1)) * (a[3] - a[1] + F(1))
    area_b = (b[2] - b[0] + F(1)) * (b[3] - b[1] + F(1))
    iw = max(F(0), min(a[2], b[2]) - max(a[0], b[0]) + F(1))
    ih = max(F(0), min(a[3], b[3]) - max(a[1], b[1]) + F(1))
    inter = F(iw * ih)
    return F(inter / F(area_a + area_b - inter))


def plates(p):
    w, h, hw, cap = int(p[0]), int(p[1]), int(p[2]), int(p[3])
    conf, nms = F(p[4]), F(p[5])
    rows, cols = h // 4, w // 4
    maps = []
    for k in range(3):
        fmt, scale, zp, path = int(p[6 + 4 * k]), float(p[7 + 4 * k]), int(p[8 + 4 * k]), p[9 + 4 * k]
        v = load_map(path, fmt, scale, zp, CHANNELS[k] * rows * cols)
        maps.append(channels(v, CHANNELS[k], rows, cols, hw == 2))
    score, box, lm = maps
    ii, jj = np.nonzero(score[0] > conf)  # row-major
    ii, jj = ii[:2 * cap], jj[:2 * cap]
    x, y = (F(4) * jj).astype(F), (F(4) * ii).astype(F)
    e = [np.exp(box[c, ii, jj].astype(F)).astype(F) for c in range(4)]
    x1 = np.minimum(np.maximum(x - F(4) * e[0], F(0)), F(w - 1))
    y1 = np.minimum(np.maximum(y - F(4) * e[1], F(0)), F(h - 1))
    x2 = np.minimum(np.maximum(x + F(4) * e[2], F(0)), F(w - 1))
    y2 = np.minimum(np.maximum(y + F(4) * e[3], F(0)), F(h - 1))
    lx = [x + lm[2 * k, ii, jj] for k in range(4)]
    ly = [y + lm[2 * k + 1, ii, jj] for k in range(4)]
    cand = np.stack([x1, y1, x2, y2] + lx + ly + [score[0, ii, jj]], axis=1).astype(F)
    with open(p[18], "w") as out:
        for c in cand:
            out.write(" ".join(repr(float(v)) for v in c) + "\n")
    order = np.argsort(-cand[:, 12], kind="stable")
    valid = np.ones(len(cand), dtype=bool)
    kept = []
    for n, i in enumerate(order):
        if len(kept) == cap:
            break
        if not valid[i]:
            continue
        kept.append(cand[i])
        for j in order[n + 1:]:
            if valid[j] and overlap(cand[i], cand[j]) > nms:
                valid[j] = False
    with open(p[19], "w") as out:
        for c in kept:
            out.write(" ".join(repr(float(v)) for v in c) + "\n")


TARGETS = np.array([[103, 29], [9, 29], [9, 3], [103, 3]], dtype=np.float64)


def umeyama(src, dst):
    """Least-squares similarity src -> dst (rotation, uniform scale, shift)."""
    n = src.shape[0]
    mu_s, mu_d = src.mean(axis=0), dst.mean(axis=0)
    sc, dc = src - mu_s, dst - mu_d
    cov = dc.T @ sc / n
    u, s, vt = np.linalg.svd(cov)
    d = np.ones(2)
    if np.linalg.det(cov) < 0:
        d[-1] = -1
    r = u @ np.diag(d) @ vt
    scale = (s * d).sum() / ((sc ** 2).sum() / n)
    t = mu_d - scale * r @ mu_s
    return np.hstack([scale * r, t[:, None]])


def align(argv):
    import cv2

    rows, cols = int(argv[1]), int(argv[2])
    src = np.fromfile(argv[0], dtype=np.uint8).reshape(rows, cols, 3)
    corners = np.array([float(v) for v in argv[4:12]], dtype=np.float64).reshape(4, 2)
    m = umeyama(corners, TARGETS)
    out = cv2.warpAffine(src, m, (112, 32), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                         borderValue=(127, 0, 0))
    np.ascontiguousarray(out).tofile(argv[3])
    # Per pixel and channel, how far a fixed-point warp may be from this one:
    # 2 where the sample lies wholly inside the source; where it blends in
    # the border, 2 more per 32 levels of contrast with the border, as
    # warpAffine steps in 1/32 pixel; 0 where it lies wholly outside.
    inv = cv2.invertAffineTransform(m)
    ys, xs = np.mgrid[0:32, 0:112]
    sx = inv[0, 0] * xs + inv[0, 1] * ys + inv[0, 2]
    sy = inv[1, 0] * xs + inv[1, 1] * ys + inv[1, 2]
    wholly = (sx >= 0) & (sy >= 0) & (sx <= cols - 1) & (sy <= rows - 1)
    outside = (sx < -1.01) | (sy < -1.01) | (sx > cols + 0.01) | (sy > rows + 0.01)
    contrast = np.abs(out.astype(int) - np.array([127, 0, 0]))
    slack = np.where(wholly[..., None], 2, 2 + (contrast + 31) // 32)
    slack[outside] = 0
    np.ascontiguousarray(slack.astype(np.uint8)).tofile(argv[3] + ".slack")


RUNS = [("CompactCar", 0, 283), ("LargeCar", 284, 309), ("LightBus", 310, 322), ("MPV", 323, 471),
        ("Medium_And_Large_Car", 472, 542), ("Microvan", 543, 635), ("MidSizeCar", 636, 786),
        ("MiniCar", 787, 864), ("MiniTruck", 865, 899), ("PickupTruck", 900, 998), ("SUV", 999, 1775),
        ("SmallCar", 1776, 1883), ("SportsCar", 1884, 1973)]
ROWS = {0: "CompactCar-AION_S", 1: "CompactCar-AION_S_Plus", 3: "CompactCar-Audi_A3(Imported)",
        276: "CompactCar-ZOTYE_Z360", 277: "CompactCar-soueast_A5", 283: "CompactCar-youngmanlotus_L5",
        284: "LargeCar-Audi_A8", 323: "MPV-AUXUN", 472: "Medium_And_Large_Car-ARCFOX_\u03b1S",
        999: "SUV-ACURA_CDX", 1680: "SUV-TOYOTA_RAV4_E+", 1775: "SUV-soueast_DX7",
        1884: "SportsCar-Aston_Martin_DB11", 1973: "SportsCar-Volkswagen_Scirocco"}


def labels(argv):
    raw = open(argv[0], "rb").read().split(b"\n")
    if raw and raw[-1] == b"":
        raw.pop()
    problems = []
    if len(raw) != 1974:
        problems.append("%d labels, 1974 expected" % len(raw))
    if any(a >= b for a, b in zip(raw, raw[1:])):
        problems.append("not in ascending byte order")
    if sorted(raw, key=lambda b: b.lower()) == raw:
        problems.append("also in case-blind order: the byte order is not shown")
    text = [b.decode("utf-8") for b in raw]
    if any(t.count("-") != 1 for t in text):
        problems.append("a label without exactly one hyphen")
    for name, first, last in RUNS:
        got = [i for i, t in enumerate(text) if t.split("-")[0] == name]
        if got != list(range(first, last + 1)):
            problems.append("%s is not the run %d..%d" % (name, first, last))
    for i, want in ROWS.items():
        if i >= len(text) or text[i] != want:
            problems.append("row %d is not %s" % (i, want))
    no_underscore = sum(1 for t in text if "_" not in t.split("-", 1)[1])
    imported = sum(1 for t in text if t.endswith("(Imported)"))
    sizes = [len(b) for b in raw]
    if (no_underscore, imported, min(sizes), max(sizes)) != (27, 73, 8, 45):
        problems.append("no-underscore %d, imported %d, shortest %d, longest %d"
                        % (no_underscore, imported, min(sizes), max(sizes)))
    for p in problems:
        print(p)
    if not problems:
        print("labels ok")
    return 1 if problems else 0


def main(argv):
    if argv[1] == "plates":
        with open(argv[2]) as jobs:
            for line in jobs:
                if line.strip():
                    plates(line.split())
        return 0
    if argv[1] == "align":
        import cv2

        cv2.setNumThreads(1)
        with open(argv[2]) as jobs:
            for line in jobs:
                if line.strip():
                    align(line.split())
        return 0
    if argv[1] == "labels":
        return labels(argv[2:])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
