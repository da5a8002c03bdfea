#!/usr/bin/env python3
"""Checks `rec-tool demux FILE` against ffprobe: every video frame's size, key
flag and timestamp - 1 us equal ffprobe's packets; constant-size audio reads
stay inside one chunk of at most 1024 samples and add up to the track's bytes.
Prints the first mismatch and exits 1."""
import struct
import subprocess
import sys


def boxes(d, start, end):
    while start + 8 <= end:
        size, typ = struct.unpack(">I4s", d[start:start + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", d[start + 8:start + 16])[0], 16
        elif size == 0:
            size = end - start
        if size < head or start + size > end:
            return
        yield typ, start + head, start + size
        start += size


def child(d, box, path):
    for name in path.split("/"):
        box = next(((s, e) for t, s, e in boxes(d, box[0], box[1]) if t == name.encode()), None)
        if box is None:
            return None
    return box


def sound_chunks(path):
    """(constant sample size, [samples per chunk]) of the sound track, read
    from its "stsc", "stsz" and "stco"/"co64"; None without one."""
    d = open(path, "rb").read()
    moov = child(d, (0, len(d)), "moov")
    for t, s, e in boxes(d, moov[0], moov[1]):
        if t != b"trak":
            continue
        hdlr = child(d, (s, e), "mdia/hdlr")
        if hdlr is None or d[hdlr[0] + 8:hdlr[0] + 12] != b"soun":
            continue
        stbl = child(d, (s, e), "mdia/minf/stbl")
        stsc, stsz = child(d, stbl, "stsc"), child(d, stbl, "stsz")
        co = child(d, stbl, "stco") or child(d, stbl, "co64")
        chunks = struct.unpack(">I", d[co[0] + 4:co[0] + 8])[0]
        size = struct.unpack(">I", d[stsz[0] + 4:stsz[0] + 8])[0]
        n = struct.unpack(">I", d[stsc[0] + 4:stsc[0] + 8])[0]
        runs = [struct.unpack(">III", d[stsc[0] + 8 + 12 * i:stsc[0] + 20 + 12 * i]) for i in range(n)]
        per = []
        for i, (first, spc, _) in enumerate(runs):
            last = runs[i + 1][0] - 1 if i + 1 < n else chunks
            per += [spc] * (last - first + 1)
        return size, per
    return None


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-show_streams", "-of", "compact", path],
                         check=True, capture_output=True, text=True).stdout
    streams, packets = {}, []
    for line in out.splitlines():
        kv = dict(f.split("=", 1) for f in line.split("|")[1:] if "=" in f)
        if line.startswith("stream|"):
            streams[kv["index"]] = kv
        elif line.startswith("packet|"):
            packets.append(kv)
    return streams, packets


def main():
    tool, path = sys.argv[1], sys.argv[2]
    lines = subprocess.run([tool, "demux", path], check=True, capture_output=True, text=True).stdout.splitlines()
    frames = [tuple(int(x) for x in l.split()) for l in lines if l[:2] in ("1 ", "2 ")]
    streams, packets = probe(path)
    video = [p for p in packets if p["codec_type"] == "video"]
    audio = [p for p in packets if p["codec_type"] == "audio"]
    got_v = [f for f in frames if f[0] == 1]
    got_a = [f for f in frames if f[0] == 2]
    # ffprobe leaves out frames behind the edit list's end; the demuxer reads
    # every sample of the table, so trailing extra frames are accepted.
    if len(got_v) < len(video) or (len(got_v) > len(video) and not video):
        print(f"video frames {len(got_v)} != ffprobe {len(video)}")
        return 1
    for i, (g, p) in enumerate(zip(got_v, video)):
        tb = streams[p["stream_index"]]
        num, den = (int(x) for x in tb["time_base"].split("/"))
        dts_us = int(p["dts"]) * 1000000 * num // den
        key = 2 if p["flags"].startswith("K") else 4
        if "D" in p["flags"]:
            continue
        if (g[1], g[2], g[3] - 1) != (key, int(p["size"]), max(dts_us, 0)):
            print(f"video frame {i}: got {g[1:]} want {(key, int(p['size']), dts_us + 1)}")
            return 1
    # Samples wholly before the edit list's media start are not read.
    audio = [p for p in audio if int(p["dts"]) + int(p.get("duration", "0") or 0) > 0]
    audio_bytes = sum(int(p["size"]) for p in audio)
    for s in streams.values():
        if s["codec_type"] == "audio" and s["codec_name"].startswith("pcm_"):
            limit = 1024 * int(s["channels"]) * max(int(s.get("bits_per_sample", "8") or 8), 8) // 8
            big = [f for f in got_a if f[2] > limit]
            if big:
                print(f"audio read of {big[0][2]} bytes, more than 1024 samples")
                return 1
    # Constant-size audio: each read lies inside one chunk, and its
    # timestamp is the time of its first sample (the reads run to the end).
    sound = sound_chunks(path)
    pcm = [s for s in streams.values() if s["codec_type"] == "audio" and s["codec_name"].startswith("pcm_")]
    if sound and sound[0] and pcm and got_a:
        rate = int(pcm[0]["sample_rate"])
        each = int(pcm[0]["channels"]) * max(int(pcm[0].get("bits_per_sample", "8") or 8), 8) // 8
        unit = sound[0] if sound[0] != 1 else each  # bytes of one table sample
        ends, total = [], 0
        for n in sound[1]:
            total += n
            ends.append(total)
        k = total - sum(f[2] for f in got_a) // unit
        num, den = (int(x) for x in streams[audio[0]["stream_index"]]["time_base"].split("/"))
        first_us = max(int(audio[0]["dts"]) * 1000000 * num // den, 0)
        if got_a[0][3] - 1 != first_us:
            print(f"first audio read at {got_a[0][3]} want {first_us + 1}")
            return 1
        done = 0
        for f in got_a:
            n = f[2] // unit
            chunk_end = next((e for e in ends if e > k), None)
            if chunk_end is None or k + n > chunk_end:
                print(f"audio read of samples {k}..{k + n} crosses the chunk ending at {chunk_end}")
                return 1
            want = first_us + done // each * 1000000 // rate
            if abs(f[3] - 1 - want) > 1:
                print(f"audio read at sample {k}: timestamp {f[3]} want {want + 1}")
                return 1
            k += n
            done += f[2]
    else:
        # One sample per read: ffprobe's times, clamped at 0 by the edit list.
        for i, (g, p) in enumerate(zip(got_a, audio)):
            num, den = (int(x) for x in streams[p["stream_index"]]["time_base"].split("/"))
            dts_us = int(p["dts"]) * 1000000 * num // den
            if (g[2], g[3] - 1) != (int(p["size"]), max(dts_us, 0)):
                print(f"audio read {i}: got {g[2:]} want {(int(p['size']), max(dts_us, 0) + 1)}")
                return 1
    # Where the edit list ends before the tables (the writer's recordings keep
    # up to a few frames behind it), ffprobe lists less than is read.
    behind_edit = len(got_v) > len(video)
    got_bytes = sum(f[2] for f in got_a)
    if got_bytes < audio_bytes or (got_bytes > audio_bytes and not behind_edit):
        print(f"audio bytes {sum(f[2] for f in got_a)} != ffprobe {audio_bytes}")
        return 1
    print(f"ok {len(got_v)} video {len(got_a)} audio reads")
    return 0


if __name__ == "__main__":
    sys.exit(main())
