#!/usr/bin/python3
"""Face detector fixture models for the NN SDK stand-in, made with its
fixture generator (vontuk_mkmodel).

  face_fixture.py MKMODEL MODEL_DIR v2 MODE [--scale S] [--frames SEEN,GONE] [--spike K,A,COL,ROW,OBJ[,X,Y,W,H]]...
  face_fixture.py MKMODEL MODEL_DIR center MODE [--spike COL,ROW,HEAT[,LOGH,LOGW,OY,OX]]...
  face_fixture.py MKMODEL MODEL_DIR reid BATCH [--quality Q] [--nomask P]
  face_fixture.py MKMODEL MODEL_DIR attr AGE [--stereo L0,L1]

V2: MODE 0, 1, 2 writes face_detect512/768/1024_v2p0.nb (3x288x512, 3x448x768,
3x576x1024 inputs); for strides 8, 16, 32 (K = 0, 1, 2) a box tensor of 15
and a landmark tensor of 45 channels per cell, int8 at scale S (0.1) on
hardware type 2 and uint8 planar on types 0 and 1. Objectness is -10 except
at the spikes; box values default to 0. --frames makes a clip: SEEN runs
with the spikes, then GONE runs without, repeating. Center: MODE 2 writes
face_detect1024.nb, else face_detect512.nb, four stride-4 maps of 1, 2, 2 and
10 channels. Reid: facereid_v3p4.nb with BATCH x 3 x 112 x 112 input, a
constant feature (uint8, scale 1/128, zero point 128) and quality Q (0.9) and
no-mask probability P (0.95) for every face. Attr: the classifier networks
and 106 spread landmarks, constant: face_attv2.1.nb with a one-hot age at AGE,
gender logits (-1, 2), glasses (0, 0, 2) and hat (1, -1), so gender 1,
glasses 2, hat 1; face_maskdet.nb (1, -1) and face_attv2_nd.nb (-1, 1), so
mask and nose covered; face_stereo_v2.nb with the logits L0, L1 (-2, 2: live);
face_landmark_5.16.nb. Classifier outputs are uint8: probabilities at 1/255,
logits at 1/16 with zero point 128.
"""
import os
import subprocess
import sys
import tempfile


def reid(mkmodel, model_dir, batch, options):
    quality, nomask = 0.9, 0.95
    for i in range(0, len(options) - 1, 2):
        if options[i] == '--quality':
            quality = float(options[i + 1])
        elif options[i] == '--nomask':
            nomask = float(options[i + 1])
        else:
            sys.exit(__doc__)
    feature = [((k * 37) % 101 - 50) / 64.0 for k in range(512)]
    pairs = lambda v: ','.join(['%g,0' % v] * batch)
    return subprocess.call([
        mkmodel, os.path.join(model_dir, 'facereid_v3p4.nb'), '--input', '%dx3x112x112:uint8' % batch,
        '--output', '%dx512x1x1:uint8:0.0078125:128=%s' % (batch, ','.join('%g' % v for v in feature * batch)),
        '--output', '%dx2x1x1:float32=%s' % (batch, pairs(quality)),
        '--output', '%dx2x1x1:float32=%s' % (batch, pairs(nomask))])


def attr(mkmodel, model_dir, age, options):
    stereo = '-2,2'
    for i in range(0, len(options) - 1, 2):
        if options[i] == '--stereo':
            stereo = options[i + 1]
        else:
            sys.exit(__doc__)
    logits = lambda n, v: '%dx1x1:uint8:0.0625:128=%s' % (n, v)
    ages = ','.join('1' if k == age else '0' for k in range(101))
    landmarks = ','.join('%g' % (((k * 37) % 101 - 50) / 64.0) for k in range(212))
    models = [
        ('face_attv2.1.nb', 224, ['101x1x1:uint8:0.00392156863:0=' + ages, logits(2, '-1,2'),
                                  logits(3, '0,0,2'), logits(2, '1,-1')]),
        ('face_maskdet.nb', 224, [logits(2, '1,-1')]),
        ('face_attv2_nd.nb', 52, [logits(2, '-1,1')]),
        ('face_stereo_v2.nb', 224, [logits(2, stereo)]),
        ('face_landmark_5.16.nb', 192, ['212x1x1:int8:0.0078125:0=' + landmarks]),
    ]
    for name, size, outputs in models:
        args = [mkmodel, os.path.join(model_dir, name), '--input', '3x%dx%d:uint8' % (size, size)]
        for o in outputs:
            args += ['--output', o]
        if subprocess.call(args) != 0:
            return 1
    return 0


def main(argv):
    if len(argv) < 5 or argv[3] not in ('v2', 'center', 'reid', 'attr'):
        sys.exit(__doc__)
    mkmodel, model_dir, kind, mode = argv[1], argv[2], argv[3], int(argv[4])
    if kind == 'reid':
        sys.exit(reid(mkmodel, model_dir, mode, argv[5:]))
    if kind == 'attr':
        sys.exit(attr(mkmodel, model_dir, mode, argv[5:]))
    scale, spikes, i, frames = 0.1, [], 5, None
    while i < len(argv):
        if argv[i] == '--scale':
            scale = float(argv[i + 1])
        elif argv[i] == '--frames' and kind == 'v2':
            frames = [int(v) for v in argv[i + 1].split(',')]
        elif argv[i] == '--spike':
            spikes.append([float(v) for v in argv[i + 1].split(',')])
        else:
            sys.exit(__doc__)
        i += 2
    tmp = tempfile.mkdtemp()
    outputs = []
    if kind == 'v2':
        w, h = {0: (512, 288), 2: (1024, 576)}.get(mode, (768, 448))
        name = {0: 'face_detect512_v2p0.nb', 2: 'face_detect1024_v2p0.nb'}.get(mode, 'face_detect768_v2p0.nb')
        for k, s in enumerate((8, 16, 32)):
            rows, cols = h // s, w // s
            n = rows * cols
            box = [0.0] * (15 * n)
            for a in range(3):
                for c in range(n):
                    box[(5 * a + 4) * n + c] = -10.0
            lm = [0.0] * (45 * n)
            for sp in spikes:
                if int(sp[0]) != k:
                    continue
                a, col, row = int(sp[1]), int(sp[2]), int(sp[3])
                cell = row * cols + col
                values = (sp[5:9] + [0.0] * 4)[:4] + [sp[4]]
                for f in range(5):
                    box[(5 * a + f) * n + cell] = values[f]
            if frames:
                empty = [-10.0 if (c // n) % 5 == 4 else 0.0 for c in range(15 * n)]
                box = [box] * frames[0] + [empty] * frames[1]
                lm = [lm] * (frames[0] + frames[1])
            outputs.append(('15x%dx%d' % (rows, cols), box))
            outputs.append(('45x%dx%d' % (rows, cols), lm))
    else:
        w, h = (1024, 576) if mode == 2 else (512, 288)
        name = 'face_detect1024.nb' if mode == 2 else 'face_detect512.nb'
        rows, cols = h // 4, w // 4
        n = rows * cols
        maps = [[0.0] * (c * n) for c in (1, 2, 2, 10)]
        for sp in spikes:
            cell = int(sp[1]) * cols + int(sp[0])
            extra = (sp[3:7] + [0.0] * 4)[:4]
            maps[0][cell] = sp[2]
            for c in range(2):
                maps[1][c * n + cell] = extra[c]
                maps[2][c * n + cell] = extra[2 + c]
        for c, m in zip((1, 2, 2, 10), maps):
            outputs.append(('%dx%dx%d' % (c, rows, cols), m))
    args = [mkmodel, os.path.join(model_dir, name), '--input', '3x%dx%d:uint8' % (h, w)]
    for t, (shape, values) in enumerate(outputs):
        path = os.path.join(tmp, 'out%d.txt' % t)
        with open(path, 'w') as f:
            runs = values if values and isinstance(values[0], list) else [values]
            text = {}  # a clip repeats the same few runs
            f.write('/'.join(text.setdefault(id(run), '\n'.join('%g' % v for v in run)) for run in runs))
        args += ['--output', '%s:int8:%g:0=@%s' % (shape, scale, path)]
    sys.exit(subprocess.call(args))


main(sys.argv)
