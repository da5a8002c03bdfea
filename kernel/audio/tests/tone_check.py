#!/usr/bin/python3
"""Checks a captured s16le stereo stream against the tone that was played.

usage: tone_check.py CAPTURE TONE RATE FREQ
Skips the first 0.2 s of the capture, then requires the strongest frequency
within 1% of FREQ and the RMS level within 1 dB of the tone's.
"""
import sys

import numpy as np


def load(path):
    data = np.fromfile(path, dtype="<i2").astype(np.float64)
    return data.reshape(-1, 2)


def main():
    capture, tone = load(sys.argv[1]), load(sys.argv[2])
    rate, freq = int(sys.argv[3]), float(sys.argv[4])
    skip = int(0.2 * rate)
    span = int(1.5 * rate)
    cap = capture[skip : skip + span, 0]
    ref = tone[skip : skip + span, 0]
    if len(cap) < span:
        print(f"capture too short: {len(capture)} frames")
        return 1
    window = np.hanning(len(cap))
    spectrum = np.abs(np.fft.rfft(cap * window))
    peak = np.argmax(spectrum[1:]) + 1
    found = peak * rate / len(cap)
    rms_cap = np.sqrt(np.mean(cap**2))
    rms_ref = np.sqrt(np.mean(ref**2))
    db = 20 * np.log10(rms_cap / rms_ref) if rms_cap > 0 else -999.0
    print(f"peak {found:.1f} Hz, level {db:+.2f} dB")
    if abs(found - freq) > 0.01 * freq or abs(db) > 1.0:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
