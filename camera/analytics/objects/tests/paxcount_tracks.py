#!/usr/bin/python3
"""Track CSV for the passenger-count tests: "frame,id,x,y,w,h" lines in
frame fractions, grouped by frame. usage: paxcount_tracks.py SCENARIO

Line scenarios use the line y = 0.5 drawn left to right (positive side
below) and boxes 0.1 x 0.25 whose reference point (ratio 0.5) lies at
y + 0.125; s is that point's side value, ref_y - 0.5."""
import sys

BOX_W, BOX_H = 0.1, 0.25


def line_box(s):
    """Box whose reference point has side value s."""
    return 0.45, 0.5 + s - BOX_H / 2


def zigzag(frames, start, turns):
    """Side values stepping 0.01 a frame from start, reversing at each turn."""
    out, s, step = [], start, 0.01
    for f in range(frames):
        out.append(s)
        if f + 1 in turns:
            step = -step
        s += step
    return out


def line_track(tid, sides, first=0):
    return [(first + f, tid) + line_box(s) + (BOX_W, BOX_H) for f, s in enumerate(sides)]


def scenario(name):
    rows = []
    if name == "cross_once":
        # Above the line on the first sighting only: crossings every later one.
        rows = line_track(1, [-1 / 256] + [(2 * f - 1) / 256 for f in range(1, 14)])
    elif name == "zigzag":
        # Down across the line, back up, down again: turns after frames 19 and 38.
        rows = line_track(1, zigzag(55, -0.095, {20, 39}))
    elif name == "on_line":
        # Track 1 starts exactly on the line and goes below; track 2 ends on it.
        rows = line_track(1, [f / 64 for f in range(14)])
        rows += line_track(2, [-1 / 64] * 8 + [0.0] * 6)
    elif name == "ignored":
        rows = [(f, -1) + line_box(-0.095 + 0.01 * f) + (BOX_W, BOX_H) for f in range(20)]
    elif name in ("absent100", "absent101"):
        gap = 100 if name == "absent100" else 101
        rows = line_track(1, [-0.095 + 0.01 * f for f in range(20)])
        rows += line_track(1, [-0.095 + 0.01 * f for f in range(20)], first=20 + gap)
    elif name == "region_enter":
        # Region (0.25..0.75) x (0.375..0.875), boxes 1/8 square, inside from the start.
        rows = [(f, 1, 0.4375, 0.5 + f / 64, 0.125, 0.125) for f in range(6)]
    elif name == "region_leave_up":
        rows = [(f, 1, 0.4375, 0.5 - f / 32, 0.125, 0.125) for f in range(12)]
    elif name == "region_slow_steep":
        # 1: down 1/128 a frame (3/128 < 0.025 over three updates); 2: down 1/64;
        # 3: down 1/64 but right 1/16 (14 degrees to the top edge).
        for f in range(6):
            rows.append((f, 1, 0.3125, 0.4375 + f / 128, 0.125, 0.125))
            rows.append((f, 2, 0.4375, 0.4375 + f / 64, 0.125, 0.125))
            rows.append((f, 3, 0.28125 + f / 16, 0.4375 + f / 64, 0.125, 0.125))
    elif name == "walk_right":
        # One person walking left to right across the middle of the frame.
        rows = [(f, 5, 0.1 + 0.02 * f, 0.4, 0.1, 0.3) for f in range(36)]
    else:
        sys.exit("unknown scenario " + name)
    rows.sort(key=lambda r: r[0])
    for r in rows:
        print("%d,%d,%r,%r,%r,%r" % r)


scenario(sys.argv[1])
