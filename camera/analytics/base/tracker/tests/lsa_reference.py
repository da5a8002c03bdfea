#!/usr/bin/python3
"""Minimum total cost of each cost matrix by scipy's linear_sum_assignment.

Input: a count, then per matrix "rows cols" followed by its values row by row.
Output: one total per matrix, in input order.
"""
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment


def main():
    tokens = open(sys.argv[1]).read().split()
    pos = 0
    count = int(tokens[pos]); pos += 1
    out = []
    for _ in range(count):
        r, c = int(tokens[pos]), int(tokens[pos + 1]); pos += 2
        m = np.array([float(v) for v in tokens[pos:pos + r * c]], dtype=np.float64).reshape(r, c); pos += r * c
        rows, cols = linear_sum_assignment(m)
        out.append("%.17g" % m[rows, cols].sum())
    print("\n".join(out))


if __name__ == "__main__":
    main()
