#!/usr/bin/python3
"""Checks measured equaliser magnitudes against scipy's freqz of the designs.

Input file, one design per line:
  rate b0 b1 b2 a1 a2 f1 dB1 f2 dB2 ...
with the feedback coefficients a1, a2 carrying the sign that is added
(y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2). Prints each mismatch beyond
0.1 dB and exits with 1 when there is one.
"""
import sys

import numpy as np
from scipy import signal


def main(path):
    bad = 0
    with open(path) as f:
        for line_no, line in enumerate(f, 1):
            v = [float(t) for t in line.split()]
            if not v:
                continue
            rate, b, a = v[0], v[1:4], [1.0, -v[4], -v[5]]
            pairs = np.array(v[6:]).reshape(-1, 2)
            _, h = signal.freqz(b, a, worN=pairs[:, 0], fs=rate)
            want = 20 * np.log10(np.maximum(np.abs(h), 1e-30))
            for (freq, got), w in zip(pairs, want):
                if w > -40 and abs(got - w) > 0.1:
                    print(f"design {line_no}: {freq:.1f} Hz measured {got:.3f} dB, freqz {w:.3f} dB")
                    bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
