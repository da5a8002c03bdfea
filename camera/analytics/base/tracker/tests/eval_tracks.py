#!/usr/bin/python3
"""Identity switches and fragmentations of a tracker run against ground truth.

Input: CSV lines "frame,gt_id,track_id", one per detection handed to the
tracker, with the id of the confirmed track it joined (-1 when none: such a
detection reports no identity).
For each ground-truth object, in frame order, every change of its track id is
  - an identity switch when the new id had already been given to another
    object (the tracker confused two objects), or
  - a fragmentation when the id is new (the object's track was lost and a
    fresh one started).
Prints "switches=S fragmentations=F objects=N frames=M".
"""
import csv
import sys


def main():
    per_gt = {}
    frames = set()
    with open(sys.argv[1]) as f:
        for frame, gt, trk in csv.reader(f):
            frames.add(int(frame))
            per_gt.setdefault(int(gt), []).append((int(frame), int(trk)))
    owner = {}  # track id -> the object it was first given to
    switches = fragmentations = 0
    events = []
    # Walk frames in order across all objects so "already given" is causal.
    rows = sorted((fr, gt, trk) for gt, seq in per_gt.items() for fr, trk in seq)
    current = {}
    for fr, gt, trk in rows:
        if trk < 0:
            continue
        prev = current.get(gt)
        first_owner = owner.setdefault(trk, gt)
        if prev is not None and prev != trk:
            if first_owner != gt:
                switches += 1
                events.append("frame %d: object %d took track %d of object %d" % (fr, gt, trk, first_owner))
            else:
                fragmentations += 1
                events.append("frame %d: object %d restarted as track %d" % (fr, gt, trk))
        elif prev is None and first_owner != gt:
            switches += 1
            events.append("frame %d: object %d started on track %d of object %d" % (fr, gt, trk, first_owner))
        current[gt] = trk
    for e in events[:10]:
        print(e)
    print("switches=%d fragmentations=%d objects=%d frames=%d" % (switches, fragmentations, len(per_gt), len(frames)))


if __name__ == "__main__":
    main()
