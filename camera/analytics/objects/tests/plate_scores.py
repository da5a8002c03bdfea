#!/usr/bin/python3
"""Score maps of the plate recogniser (77 classes x 28 positions, class-major:
class k at position j is element k * 28 + j) for the tests.

Each line of standard input is one map; its tokens are positions in order:
  CODE or CODE:SCORE   that class wins the position (score 0.99 by default)
  -                    the blank (class 0) wins
  nan / neg            every class scores not-a-number / -1 there
A line starting with "plate" lists plate codes instead: each code is followed
by a blank position, so that repeated codes stay apart. Missing positions are
blanks. Every other class scores 0.001. One line of 2156 values is written
per map.
"""
import sys

CLASSES, POSITIONS = 77, 28


def positions(tokens):
    if tokens and tokens[0] == "plate":
        out = []
        for t in tokens[1:]:
            out += [t, "-"]
        return out
    return tokens


def score_map(tokens):
    cols = positions(tokens)
    if len(cols) > POSITIONS:
        raise SystemExit("more than 28 positions: %s" % " ".join(tokens))
    cols += ["-"] * (POSITIONS - len(cols))
    m = [0.001] * (CLASSES * POSITIONS)
    for j, t in enumerate(cols):
        if t in ("nan", "neg"):
            v = float("nan") if t == "nan" else -1.0
            for k in range(CLASSES):
                m[k * POSITIONS + j] = v
            continue
        code, _, score = t.partition(":")
        k = 0 if code == "-" else int(code)
        m[k * POSITIONS + j] = float(score) if score else 0.99
    return m


for line in sys.stdin:
    tokens = line.split()
    if tokens:
        print(" ".join(repr(v) for v in score_map(tokens)))
