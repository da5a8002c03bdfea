#!/usr/bin/python3
"""qvo_iva_face_similarity_u8 of libqvo_iva_cv through ctypes, against a numpy
cosine of the dequantised vectors and the camera's remap written here anew.

  face_similarity_check.py LIBRARY

Prints one "ok NAME" line per check, or "FAIL NAME: why"; exits 1 on a
failure.
"""
import ctypes
import struct
import sys

import numpy as np

DIM, RECORD = 512, 524


def record(values, zero_point, norm2=None, zp_sum=None):
    v = np.asarray(values, dtype=np.int64)
    if norm2 is None:
        norm2 = int(((v - zero_point) ** 2).sum())
    if zp_sum is None:
        zp_sum = int(zero_point * v.sum())
    return bytes(v.astype(np.uint8)) + struct.pack('<iii', norm2, zp_sum, zero_point)


def remap(x):
    x = np.float32(x)
    if x < 0:
        return 0.0005
    if float(x) < 0.2:
        return float(x) * 0.5
    for lo, base, slope in ((0.4, 0.1, 2.5), (0.5, 0.6, 2.0), (0.6, 0.8, 1.5), (0.9, 0.95, 0.15)):
        if x < np.float32(lo):
            start = {0.4: 0.2, 0.5: 0.4, 0.6: 0.5, 0.9: 0.6}[lo]
            return base + (float(x) - start) * slope
    return 1.0


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.fn = self.lib.qvo_iva_face_similarity_u8
        self.fn.restype = ctypes.c_int
        self.fn.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]

    def similarity(self, probe, gallery, count=None, sentinel=-7.0):
        n = len(gallery) // RECORD if count is None else count
        out = (ctypes.c_float * max(n, 1))(*([sentinel] * max(n, 1)))
        p = ctypes.create_string_buffer(probe, len(probe)) if probe is not None else None
        g = ctypes.create_string_buffer(gallery, len(gallery)) if gallery is not None else None
        rc = self.fn(p, g, n, out)
        return rc, list(out)


failed = False


def check(name, ok, why=''):
    global failed
    if ok:
        print('ok', name)
    else:
        failed = True
        print('FAIL %s: %s' % (name, why))


def main(path):
    lib = Library(path)
    rng = np.random.default_rng(64)
    z = 128
    # Gallery entries from near copies to unrelated vectors, so that the raw
    # cosines cover the whole curve.
    base = rng.integers(0, 256, DIM)
    probe = record(base, z)
    gallery, wanted = b'', []
    for i in range(1000):
        mix = i / 999.0
        noise = rng.integers(0, 256, DIM)
        v = np.clip(np.rint((1 - mix) * (base - z) + mix * (noise - z) * (1 if i % 2 else -1)) + z, 0, 255)
        gallery += record(v, z)
        a, b = base.astype(np.float64) - z, v.astype(np.float64) - z
        wanted.append(remap(a.dot(b) / np.linalg.norm(a) / np.linalg.norm(b)))
    rc, got = lib.similarity(probe, gallery)
    worst = max(abs(g - w) for g, w in zip(got, wanted))
    check('numpy cosine of 1000 records', rc == 0 and worst <= 1e-6, 'rc %d, worst %g' % (rc, worst))
    check('range covered', min(wanted) < 0.01 and max(wanted) == 1.0, '%g..%g' % (min(wanted), max(wanted)))

    # Raw scores set through the trusted words: zero point 0, norm2 10000,
    # so raw = dot / 10000 - zp_sum terms / 10000.
    ones = record([1] * DIM, 0, norm2=10000, zp_sum=0)
    table = [(0.2, 0.1), (0.4, 0.6), (0.5, 0.8), (0.6, 0.95), (0.899, 0.99485), (0.9, 1.0), (-0.3, 0.0005)]
    for raw, want in table:
        dot = max(0, int(round(raw * 10000)))
        values = [255] * (dot // 255) + [dot % 255]
        values += [0] * (DIM - len(values))
        zp_sum = 3000 if raw < 0 else 0
        rc, got = lib.similarity(record(values, 0, norm2=10000, zp_sum=zp_sum), ones)
        check('raw %g maps to %g' % (raw, want), rc == 0 and abs(got[0] - want) <= 1e-6, 'got %.9g' % got[0])

    rc, got = lib.similarity(probe, gallery[:RECORD], count=0)
    check('count 0 writes nothing', rc == 0 and got[0] == -7.0, 'rc %d, %g' % (rc, got[0]))
    rc, got = lib.similarity(probe, gallery[:RECORD], count=-1)
    check('negative count', rc == -1 and got[0] == -7.0, 'rc %d, %g' % (rc, got[0]))
    sys.stdout.flush()
    rc, _ = lib.similarity(None, gallery[:RECORD])
    ctypes.CDLL(None).fflush(None)  # the library's line before ours
    check('null probe', rc == -1, 'rc %d' % rc)
    rc, _ = lib.similarity(probe, None, count=1)
    check('null gallery', rc == -1, 'rc %d' % rc)

    # One zero point serves the whole gallery: the first record's.
    other = record(base, 0)
    rc, got = lib.similarity(probe, gallery[:RECORD] + other + probe)
    check('zero point of the first record', rc == 0 and got[1] == 0.0 and got[2] == 1.0, str(got))
    rc, got = lib.similarity(probe, other + probe)
    check('gallery of another zero point', rc == 0 and got == [0.0, 0.0], str(got))
    flat = record([z] * DIM, z)
    rc, got = lib.similarity(flat, gallery[:2 * RECORD])
    check('probe of norm 0', rc == 0 and got == [0.0, 0.0], str(got))
    sys.exit(1 if failed else 0)


main(sys.argv[1])
