#!/usr/bin/python3
"""Reference results for the CPU kernel tests, computed with numpy/scipy.

Usage: kernel_reference.py CASE DIR. DIR holds args.txt ("input NAME DTYPE
DIMS" lines and "NAME VALUE" parameters) and NAME.bin raw inputs; the result
is written to DIR/ref.bin as float64.
"""
import sys

import numpy as np
from scipy import special


def load(d):
    inputs, params = {}, {}
    with open(d + "/args.txt") as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "input":
                name, dtype = parts[1], parts[2]
                dims = [int(x) for x in parts[3].split(",")] if len(parts) > 3 else []
                inputs[name] = np.fromfile(d + "/" + name + ".bin", dtype=dtype).reshape(dims)
            else:
                params[parts[0]] = float(parts[1])
    return inputs, params


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def quantize(y, scale, zp, lo, hi):
    return np.clip(round_half_away(y / scale) + zp, lo, hi)


def softmax(x, axis, beta):
    e = np.exp((x - x.max(axis=axis, keepdims=True)) * beta)
    return e / e.sum(axis=axis, keepdims=True)


def resize_bilinear(img, out_h, out_w, align, half):
    n, in_h, in_w, c = img.shape

    def coords(out, inn):
        scale = (inn - 1) / (out - 1) if align and out > 1 else inn / out
        v = np.arange(out, dtype=np.float64)
        s = (v + 0.5) * scale - 0.5 if half else v * scale
        lo = np.maximum(np.floor(s), 0).astype(int)
        hi = np.minimum(np.ceil(s), inn - 1).astype(int)
        return lo, hi, s - lo

    y0, y1, dy = coords(out_h, in_h)
    x0, x1, dx = coords(out_w, in_w)
    dy = dy[None, :, None, None]
    dx = dx[None, None, :, None]
    top = img[:, y0][:, :, x0] * (1 - dx) + img[:, y0][:, :, x1] * dx
    bottom = img[:, y1][:, :, x0] * (1 - dx) + img[:, y1][:, :, x1] * dx
    return top * (1 - dy) + bottom * dy


def nms(boxes, scores, max_out, iou_threshold, score_threshold):
    y1 = np.minimum(boxes[:, 0], boxes[:, 2])
    y2 = np.maximum(boxes[:, 0], boxes[:, 2])
    x1 = np.minimum(boxes[:, 1], boxes[:, 3])
    x2 = np.maximum(boxes[:, 1], boxes[:, 3])
    area = (y2 - y1) * (x2 - x1)
    order = [i for i in np.argsort(-scores, kind="stable") if scores[i] > score_threshold]
    selected = []
    for i in order:
        if len(selected) == max_out:
            break
        keep = True
        for j in selected:
            if area[i] <= 0 or area[j] <= 0:
                continue
            ih = max(min(y2[i], y2[j]) - max(y1[i], y1[j]), 0)
            iw = max(min(x2[i], x2[j]) - max(x1[i], x1[j]), 0)
            inter = ih * iw
            if inter / (area[i] + area[j] - inter) >= iou_threshold:
                keep = False
                break
        if keep:
            selected.append(i)
    return np.array(selected + [0] * (max_out - len(selected)), dtype=np.float64)


def gelu(h, approximate):
    if approximate:
        return 0.5 * h * (1 + np.tanh(np.sqrt(2 / np.pi) * (h + 0.044715 * h ** 3)))
    return 0.5 * h * (1 + special.erf(h / np.sqrt(2)))


def run(case, i, p):
    x = i.get("x")
    if case == "softmax":
        return softmax(x.astype(np.float64), int(p["axis"]), p["beta"])
    if case == "softmax_u8":
        real = (x.astype(np.float64) - p["zp_in"]) * p["s_in"]
        return quantize(softmax(real, int(p["axis"]), p["beta"]), p["s_out"], p["zp_out"], 0, 255)
    if case == "log_softmax":
        y = x.astype(np.float64)
        return y - y.max(axis=-1, keepdims=True) - np.log(np.exp(y - y.max(axis=-1, keepdims=True)).sum(axis=-1, keepdims=True))
    if case == "l2":
        y = x.astype(np.float64)
        return y / np.maximum(np.sqrt((y * y).sum(axis=-1, keepdims=True)), 1e-6)
    if case == "l2_q":
        y = x.astype(np.float64) - p["zp_in"]
        unit = y / np.sqrt((y * y).sum(axis=-1, keepdims=True))
        return np.clip(round_half_away(unit * 128) + p["zp_out"], p["lo"], p["hi"])
    if case == "lrn":
        y = x.astype(np.float64)
        r = int(p["radius"])
        sq = y * y
        acc = np.zeros_like(y)
        c = y.shape[-1]
        for j in range(c):
            acc[..., j] = sq[..., max(0, j - r):min(c, j + r + 1)].sum(axis=-1)
        return y * (p["bias"] + p["alpha"] * acc) ** (-p["beta"])
    if case == "gelu_q":
        real = (x.astype(np.float64) - p["zp_in"]) * p["s_in"]
        return quantize(gelu(real, p["approximate"] != 0), p["s_out"], p["zp_out"], p["lo"], p["hi"])
    if case == "resize":
        return resize_bilinear(x.astype(np.float64), int(p["out_h"]), int(p["out_w"]), p["align"] != 0, p["half"] != 0)
    if case == "quantize":
        return quantize(x.astype(np.float64), p["s_out"], p["zp_out"], p["lo"], p["hi"])
    if case == "dequantize":
        return (x.astype(np.float64) - p["zp_in"]) * p["s_in"]
    if case == "nms":
        return nms(i["boxes"].astype(np.float64), i["scores"].astype(np.float64), int(p["max_out"]), p["iou"], p["score"])
    binary = {
        "sub": np.subtract, "mul": np.multiply, "div": np.divide, "pow": np.power,
        "floor_div": lambda a, b: np.floor(a / b), "floor_mod": np.mod,
    }
    if case in binary:
        return binary[case](x.astype(np.float64), i["y"].astype(np.float64))
    unary = {
        "sqrt": np.sqrt, "rsqrt": lambda v: 1 / np.sqrt(v), "exp": np.exp, "log": np.log, "sin": np.sin,
        "cos": np.cos, "erf": lambda v: special.erf(v / np.sqrt(2)), "ceil": np.ceil, "floor": np.floor,
        "round": np.round, "elu": lambda v: np.where(v < 0, np.expm1(v), v),
    }
    return unary[case](x.astype(np.float64))


def main():
    case, d = sys.argv[1], sys.argv[2]
    inputs, params = load(d)
    np.asarray(run(case, inputs, params), dtype=np.float64).ravel().tofile(d + "/ref.bin")


if __name__ == "__main__":
    main()
