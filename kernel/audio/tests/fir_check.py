#!/usr/bin/python3
"""Checks the FIR tables tools/gen_tables.py writes: every low-pass table,
decoded from its 24-bit words, must pass its pass band flat and stop the
band that would fold back after its down-sampling. scipy's freqz is the
reference. Usage: fir_check.py GEN_TABLES.py"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

# Down-sampling after each table (mode 20's filter 1 is a pass-through).
DECIM = {"lpf1_mode20": 1, "lpf2_osr25": 1, "lpf2_osr50": 1, "lpf3_mode13": 5, "lpf3_mode20": 5}
LENGTHS = {"lpf1_mode0": 110, "lpf1_mode1": 87, "lpf1_mode2": 87, "lpf1_mode3": 65, "lpf1_mode4": 43,
           "lpf1_mode13": 28, "lpf1_mode20": 1, "lpf3_mode0": 147, "lpf3_mode1": 117, "lpf3_mode2": 66,
           "lpf3_mode3": 49, "lpf3_mode4": 32, "lpf3_mode13": 162, "lpf3_mode20": 162}
for osr in (25, 50, 64, 96, 128, 192, 256, 384):
    LENGTHS["lpf2_osr%d" % osr] = 33


def decode(words):
    v = np.array([w & 0xFFFFFF for w in words], dtype=np.int64)
    v[v >= 1 << 23] -= 1 << 24
    return v / float((1 << 23) - 1)


def main():
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "tables.c")
        subprocess.run(["/usr/bin/python3", sys.argv[1], out], check=True)
        text = open(out).read()
    tables = {m.group(1): [int(x, 16) for x in re.findall(r"0x([0-9A-F]+)u", m.group(2))]
              for m in re.finditer(r"const u32 (lpf\w+)\[\d+\] = \{(.*?)\};", text, re.S)}
    failed = []
    if set(tables) != set(LENGTHS):
        failed.append("tables %s, expected %s" % (sorted(tables), sorted(LENGTHS)))
    for name, words in sorted(tables.items()):
        if len(words) != LENGTHS.get(name):
            failed.append("%s: %d words" % (name, len(words)))
            continue
        h = decode(words)
        w, resp = signal.freqz(h, worN=4096)
        mag = np.abs(resp)
        f = w / np.pi  # 1 = the input's Nyquist frequency
        dc = 20 * np.log10(abs(np.sum(h)))
        if abs(dc) > 0.1:
            failed.append("%s: gain %.2f dB at DC" % (name, dc))
        decim = DECIM.get(name, 2)
        if decim == 1 or len(h) == 1:
            continue
        # Transition width of a Hamming window: about 3.3 / taps of the sample rate.
        trans = 2 * 3.3 / len(h)
        cut = 0.9 / decim
        pass_edge, stop_edge = cut - trans / 2, cut + trans / 2
        ripple = np.max(np.abs(20 * np.log10(mag[f <= pass_edge])))
        stop = 20 * np.log10(np.max(mag[f >= stop_edge]) + 1e-12)
        if ripple > 0.5:
            failed.append("%s: pass band ripple %.2f dB up to %.3f" % (name, ripple, pass_edge))
        if stop > -40:
            failed.append("%s: stop band %.1f dB from %.3f" % (name, stop, stop_edge))
        # What folds back onto the pass band after the down-sampling is stopped.
        if stop_edge > 2.0 / decim - pass_edge + 1e-9:
            failed.append("%s: transition folds onto the pass band" % name)
    for f in failed:
        print("FAIL", f)
    print("%d tables checked" % len(tables))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
