#!/usr/bin/python3
# Reference of the ToF software depth pipeline in numpy, written apart from
# the C++ engine.
#
#   tofdepth_ref.py raw SEED OUT [--offsets CALDIR]
#       writes a raw frame (480200 bytes) of random 12-bit samples; with
#       CALDIR (a tofcal_ref.py dump) the samples sit around the offsets.
#   tofdepth_ref.py depth CALDIR IMAGE RAW OUT [--background RAW]
#                   [--roi x0,y0,x1,y1] [--regs ID,T8,T9] [--repeat N]
#       writes OUT/amplitude.bin, intensity.bin, depth.bin and flags.bin as
#       tof-calib depth does; with --repeat it also times N runs of split,
#       phase and depth steps (CPU time, best of three) and prints
#       "seconds-per-frame S".
import sys
import time
import numpy as np

W, H, SKIP, ROW = 320, 240, 7880, 984
RAW_BYTES = SKIP + H * ROW * 2
SAT_A = SAT_BC = AMP_LIMIT = 3700
LOW_AMP = 30
f32 = np.float32


def options(args, names):
    pos, opt = [], {}
    i = 0
    while i < len(args):
        if args[i].startswith('--'):
            assert args[i][2:] in names, args[i]
            opt[args[i][2:]] = args[i + 1]
            i += 2
        else:
            pos.append(args[i])
            i += 1
    return pos, opt


def load_cal(caldir):
    planes = [np.fromfile('%s/plane%d.bin' % (caldir, i), '<i2').astype(np.int32) for i in range(9)]
    p = [pl.reshape(H, W) for pl in planes[:8]] + [planes[8]]
    k = [int(v) for v in open(caldir + '/k.txt').read().split()]
    m = [int(v) for v in open(caldir + '/m.txt').read().split()]
    return p, k, m


def split(raw):
    rows = np.frombuffer(raw, '<u2', count=H * ROW, offset=SKIP).reshape(H, ROW)
    return rows[:, 0:320], rows[:, 328:648], rows[:, 656:976]


def take_left(v, bad, cols, first):
    # Bad pixels scanned left to right take their left neighbour's value, so
    # a run takes the last good value before it; a run from the row's first
    # column takes column `first`.
    x = np.broadcast_to(cols, bad.shape)
    last = np.maximum.accumulate(np.where(bad, -1, x), axis=1)
    src = np.where(last < 0, first, last)
    src = np.where(bad, src, x)
    return np.take_along_axis(v, src, axis=1)


def phase(P, A, B, C, o0, o1, o2):
    A, B, C = (v.astype(np.int32) for v in (A, B, C))
    with np.errstate(over='ignore', divide='ignore', invalid='ignore'):
        a = np.maximum(A - o0, 0).astype(np.int32) * P[3]
        b = np.maximum(B - o1, 0).astype(np.int32) * P[4]
        c = np.maximum(C - o2, 0).astype(np.int32) * np.int32(1024)
        X = (b + c + np.int32(1024)) >> 11
        d1, d2 = b - a, c - a
        s = np.maximum(d1 + d2, 0).astype(np.int32)
        q = (d2.astype(f32) * f32(65536) / s.astype(f32) + f32(0.5))
        q = np.where((d1 >= 1) & (d2 >= 1), q, 0).astype(np.int32)
        R = np.where(d1 < 1, 65535, np.where(d2 < 1, 0, q)).astype(np.int32)
        amp = ((s + np.int32(1024)) >> 11).astype(np.uint16)
        aint = ((a + np.int32(512)) >> 10).astype(np.uint16)
    bad = P[5] == 1
    cols = np.arange(W)[None, :]
    amp = take_left(amp, bad, cols, 1)
    aint = take_left(aint, bad, cols, 1)
    F = np.where((amp > AMP_LIMIT) | (A > SAT_A) | (B > SAT_BC) | (C > SAT_BC), 2, 0).astype(np.int32)
    return amp, aint, R, X, F


def depth_step(P, k, m, temps, limits, roi, amp, R, F, depth, flags):
    x0, y0, x1, y1 = roi
    bad = P[5] == 1
    Rr = R.copy()
    reg = (slice(y0, y1 + 1), slice(x0, x1 + 1))
    cols = np.arange(x0, x1 + 1)[None, :]
    # The region's own columns, indexed from x0; a run from its first column
    # takes the column before it (column 1 when the region starts at 0).
    sub = R[y0:y1 + 1, :]
    src_first = 1 if x0 == 0 else x0 - 1
    x = np.broadcast_to(cols, (y1 - y0 + 1, cols.shape[1]))
    b = bad[reg]
    last = np.maximum.accumulate(np.where(b, -1, x), axis=1)
    src = np.where(b, np.where(last < 0, src_first, last), x)
    Rr[reg] = np.take_along_axis(sub, src, axis=1)

    Rp = np.pad(Rr.astype(np.int64), 1)
    ker = [[1, 2, 1], [2, 4, 2], [1, 2, 1]]
    acc = np.zeros((H, W), np.int64)
    for dy in range(3):
        for dx in range(3):
            acc += ker[dy][dx] * Rp[dy:dy + H, dx:dx + W]
    sm = np.sign(acc) * (np.abs(acc) // 16)
    border = np.zeros((H, W), bool)
    border[0, :] = border[-1, :] = border[:, 0] = border[:, -1] = True
    S = np.where(border, Rr, sm)[reg]

    ta, tb = temps
    g = S.astype(f32) / f32(65536)
    g2 = g * g
    g3 = g2 * g
    g4 = g3 * g
    mf = [f32(v) for v in m]
    poly = (mf[1] * g3 + mf[0] * g4 + mf[2] * g2 + mf[3] * g + mf[4] + f32(4.0)).astype(np.int64)
    tb_term = f32(tb * 8 - k[2]) * f32(k[3]) * f32(0.25)
    col_term = P[8][x0:x1 + 1].astype(f32) * f32(ta * 8 - k[0]) / f32(256)
    comp = poly.astype(f32) - tb_term - col_term[None, :]
    p6 = P[6][reg].astype(np.int64) & 0xFFFF
    D = (p6 * (2 * P[7][reg].astype(np.int64) + comp.astype(np.int64)) + 2048) >> 12
    f = F[reg]
    f = np.where(bad[reg], 3, np.where(amp[reg] < LOW_AMP, 1, f))
    low, high = limits
    D = np.where(D > high, high, D)
    D = np.where(D < low, low, D)
    depth[reg] = (D >> 2).astype(np.uint16)
    flags[reg] = f.astype(np.uint16)


def cmd_raw(args):
    pos, opt = options(args, {'offsets'})
    rng = np.random.default_rng(int(pos[0]))
    raw = rng.integers(0, 256, RAW_BYTES, dtype=np.uint8)
    rows = raw[SKIP:].view('<u2').reshape(H, ROW)
    if 'offsets' in opt:
        P, _, _ = load_cal(opt['offsets'])
        for j, start in enumerate((0, 328, 656)):
            # Mostly a little above the offset, now and then saturated.
            v = P[j] + rng.integers(0, 600, (H, W))
            v = np.where(rng.random((H, W)) < 0.01, 3800, v)
            rows[:, start:start + W] = np.clip(v, 0, 4095)
    else:
        rows[:, :] = rng.integers(0, 4096, (H, ROW))
    raw.tofile(pos[1])


def cmd_depth(args):
    pos, opt = options(args, {'background', 'roi', 'regs', 'repeat'})
    caldir, image, rawpath, out = pos
    P, k, m = load_cal(caldir)
    im = np.fromfile(image, np.uint8)
    limits = [(int(im[82 + 2 * i]) | int(im[83 + 2 * i]) << 8) * 40 & 0xFFFF for i in range(2)]
    regs = [int(v) for v in opt.get('regs', '18,70,70').split(',')]
    temps = ((regs[1] - 43) & 0xFF, (regs[2] - 43) & 0xFF)
    roi = [int(v) for v in opt.get('roi', '0,0,319,239').split(',')]
    raw = open(rawpath, 'rb').read()
    assert len(raw) == RAW_BYTES
    bg = split(open(opt['background'], 'rb').read()) if 'background' in opt else None

    def frame():
        A, B, C = split(raw)
        if bg is None:
            offs = (P[0], P[1], P[2])
        else:
            offs = tuple(v.astype(np.int32) for v in bg)
        amp, aint, R, X, F = phase(P, A, B, C, *offs)
        depth = np.full((H, W), 0xFFFF, np.uint16)
        flags = np.zeros((H, W), np.uint16)
        depth_step(P, k, m, temps, limits, roi, amp, R, F, depth, flags)
        return amp, aint, depth, flags

    amp, aint, depth, flags = frame()
    for name, v in (('amplitude', amp), ('intensity', aint), ('depth', depth), ('flags', flags)):
        v.astype('<u2').tofile('%s/%s.bin' % (out, name))
    if 'repeat' in opt:
        n = int(opt['repeat'])
        # CPU time, best of three batches, as the benchmark measures its side.
        best = None
        for _ in range(3):
            t0 = time.process_time()
            for _ in range(n):
                frame()
            t = (time.process_time() - t0) / n
            best = t if best is None else min(best, t)
        print('seconds-per-frame %.9f' % best)


if __name__ == '__main__':
    {'raw': cmd_raw, 'depth': cmd_depth}[sys.argv[1]](sys.argv[2:])
