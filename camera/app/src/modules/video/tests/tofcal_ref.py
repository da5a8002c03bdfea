#!/usr/bin/python3
# Reference decoder of the time-of-flight calibration image, written apart
# from the C++ parsers: tofcal_ref.py IMAGE DIR writes plane0..8.bin, k.txt
# and m.txt in the dump format.
import sys
import numpy as np

im = np.fromfile(sys.argv[1], dtype=np.uint8)
out = sys.argv[2]


def le(off, n):
    return int.from_bytes(im[off:off + n].tobytes(), 'little')


def sx(v, bits):
    v = np.asarray(v, dtype=np.int64) & ((1 << bits) - 1)
    return np.where(v >= 1 << (bits - 1), v - (1 << bits), v)


def groups(off, count, n):
    nbytes = (count * n + 7) // 8
    bits = np.unpackbits(im[off:off + nbytes], bitorder='little')[:count * n].reshape(count, n).astype(np.int64)
    return bits @ (1 << np.arange(n, dtype=np.int64))


def rec_bits(rec, bit, n):  # field of n bits at bit offset inside each record
    bits = np.unpackbits(rec, axis=1, bitorder='little')[:, bit:bit + n].astype(np.int64)
    return bits @ (1 << np.arange(n, dtype=np.int64))


model = im[0:7].tobytes()
W, H = le(66, 2), le(68, 2)
A, B, G, S = le(90, 4), le(100, 4), le(109, 4), le(118, 4)
WH = W * H
planes = [np.zeros((H, W), np.int64) for _ in range(8)]
p8 = np.zeros(W, np.int64)
s = im[S:S + 32].astype(np.int64)
if model == b'OPN8018':
    layout = 'opn8018'
    p = im[A:A + WH * 5].reshape(WH, 5)
    q = im[B:B + W * 8].reshape(W, 8)
    planes[3] = (rec_bits(q, 52, 11) + sx(rec_bits(p, 30, 9), 9).reshape(H, W))
    planes[4] = (rec_bits(q, 41, 11) + sx(rec_bits(p, 21, 9), 9).reshape(H, W))
    planes[5] = rec_bits(p, 20, 1).reshape(H, W)
    r = sx(rec_bits(p, 11, 9), 9).reshape(H, W)
    col = rec_bits(q, 29, 12)
    gain = np.array([le(G + 2 * y, 2) & 0xFFF for y in range(H)], np.float64)
    v = 0.5 + 2048.0 * (r / 2.0 ** (11 + (int(s[23]) >> 6)) + np.outer(gain, col) / 2.0 ** 24)
    planes[6] = np.trunc(v).astype(np.int64)
    planes[7] = sx(rec_bits(q, 16, 13), 13) + sx(rec_bits(p, 0, 11), 11).reshape(H, W)
    p8 = rec_bits(q, 0, 16)
    m = [sx(le(S + 4 * i, 3), 24) for i in range(5)]
    k = [le(S + 24, 2), 0, sx(int(s[20]) | ((int(s[21]) & 15) << 8), 12), sx((int(s[21]) >> 4) | (int(s[22]) << 4), 9)]
elif model == b'OPN8001' and im[46:49].tobytes() == b'330':
    layout = 'opn8001'
    p = im[A:A + WH * 10].reshape(WH, 10)
    for i, (bit, n) in enumerate([(0, 9), (9, 9), (18, 9), (27, 11), (38, 11), (49, 1), (50, 14)]):
        planes[i] = rec_bits(p, bit, n).reshape(H, W)
    planes[7] = sx(rec_bits(p, 64, 12), 12).reshape(H, W)
    p8 = np.array([le(B + 2 * x, 2) for x in range(W)], np.int64)
    m = [sx(le(S + 3 * i, 3), 24) for i in range(5)]
    k = [sx(le(S + 15 + 2 * i, 2), 16) for i in range(4)]
else:
    layout = 'base'
    sizes = [WH * im[94] // 8] * 3 + [WH * im[95] // 8, WH * im[96] // 8, WH * im[98] // 8]
    offs = np.concatenate([[A], A + np.cumsum(sizes)])
    R = [sx(groups(int(offs[i]), WH, 4), 4) for i in range(3)]
    R3 = sx(im[offs[3]:offs[3] + WH], 8)
    R45 = im[offs[4]:offs[4] + WH].astype(np.int64)
    R6 = sx(groups(int(offs[5]), WH, 6), 6)
    R7 = sx(groups(int(offs[6]), WH, 9), 9)
    bsz = [W * im[104] // 8] * 3 + [W * im[105] // 8] * 2 + [W * im[106] // 8, W * im[107] // 8]
    bo = np.concatenate([[B], B + np.cumsum(bsz)]).astype(int)
    Bk = [groups(bo[i], W, 9) for i in range(3)]
    B3, B4 = groups(bo[3], W, 11), groups(bo[4], W, 11)
    B6 = groups(bo[5], W, 12)
    B7 = sx(groups(bo[6], W, 13), 13)
    p8 = np.array([le(bo[7] + 2 * x, 2) for x in range(W)], np.int64)
    rg = groups(G, H, 12)
    for i in range(3):
        planes[i] = Bk[i][None, :] + R[i].reshape(H, W)
    planes[3] = B3[None, :] + R3.reshape(H, W)
    planes[4] = B4[None, :] + (sx(R45, 8) >> 1).reshape(H, W)
    planes[5] = (R45 & 1).reshape(H, W)
    sh = 3 - (int(s[18]) >> 6)
    planes[6] = R6.reshape(H, W) * (1 << sh) + ((np.outer(rg, B6) + 4096) >> 13)
    planes[7] = R7.reshape(H, W) + B7[None, :]
    m = [sx(le(S + 3 * i, 3), 24) for i in range(5)]
    k = [sx(le(S + 20, 2), 16), sx(le(S + 22, 2), 16), sx(int(s[15]) | ((int(s[16]) & 15) << 8), 12),
         sx((int(s[16]) >> 4) | (int(s[17]) << 4), 9)]

for i in range(8):
    full = np.zeros((240, 320), np.int64)
    full[:H, :W] = planes[i]
    (full & 0xFFFF).astype('<u2').tofile('%s/plane%d.bin' % (out, i))
full = np.zeros(320, np.int64)
full[:W] = p8
(full & 0xFFFF).astype('<u2').tofile('%s/plane8.bin' % out)
open(out + '/k.txt', 'w').write(''.join('%d\n' % int(v) for v in k))
open(out + '/m.txt', 'w').write(''.join('%d\n' % int(v) for v in m))
open(out + '/layout.txt', 'w').write(layout + '\n')
