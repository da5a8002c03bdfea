#!/usr/bin/python3
"""An RTSP client of recorded streams over interleaved TCP, for the replay
tests. Prints one result per line.

  pause URL   plays, pauses (RTP packets later than 0.5 s after the reply are
              counted), resumes with "Range: npt=10-" and reports the reply's
              Range and the NAL types of the first video frame after it
  hold URL    plays until standard input closes, then tears down
  audio URL S plays video and audio for S seconds and lists the audio
              packets: "audio TIMESTAMP PAYLOAD-BYTES"
"""
import select
import socket
import sys
import time


class Client:
    def __init__(self, url):
        self.url = url
        self.sock = socket.create_connection(("127.0.0.1", 554), timeout=30)
        self.buf = b""
        self.cseq = 0
        self.session = None

    def fill(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("closed")
        self.buf += data
        return True

    def next_item(self, timeout):
        """("rtp", channel, bytes) or ("reply", text), or None on time-out."""
        end = time.monotonic() + timeout
        while True:
            if self.buf[:1] == b"$" and len(self.buf) >= 4:
                n = int.from_bytes(self.buf[2:4], "big")
                if len(self.buf) >= 4 + n:
                    item = ("rtp", self.buf[1], self.buf[4:4 + n])
                    self.buf = self.buf[4 + n:]
                    return item
            elif self.buf[:1] not in (b"", b"$"):
                end_of_head = self.buf.find(b"\r\n\r\n")
                if end_of_head >= 0:
                    text = self.buf[:end_of_head + 4].decode("latin-1")
                    length = 0
                    for line in text.split("\r\n"):
                        if line.lower().startswith("content-length:"):
                            length = int(line.split(":", 1)[1])
                    if len(self.buf) >= end_of_head + 4 + length:
                        body = self.buf[end_of_head + 4:end_of_head + 4 + length].decode("latin-1")
                        self.buf = self.buf[end_of_head + 4 + length:]
                        return ("reply", text + body)
            left = end - time.monotonic()
            if left <= 0 or not self.fill(left):
                return None

    def request(self, method, url=None, extra=""):
        self.cseq += 1
        msg = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, url or self.url, self.cseq)
        if self.session:
            msg += "Session: %s\r\n" % self.session
        self.sock.sendall((msg + extra + "\r\n").encode())
        packets = []
        while True:
            item = self.next_item(30)
            if item is None:
                raise TimeoutError(method)
            if item[0] == "rtp":
                packets.append(item)
                continue
            text = item[1]
            for line in text.split("\r\n"):
                if line.startswith("Session:"):
                    self.session = line.split(":", 1)[1].strip().split(";")[0]
            return text, time.monotonic(), packets

    def play(self, tracks):
        text, _, _ = self.request("DESCRIBE", extra="Accept: application/sdp\r\n")
        if not text.startswith("RTSP/1.0 200"):
            print("describe " + text.split("\r\n")[0])
            sys.exit(1)
        for t in range(tracks):
            self.request("SETUP", "%s/trackID=%d" % (self.url, t),
                         "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n" % (2 * t, 2 * t + 1))
        text, _, _ = self.request("PLAY")
        return text


def h264_nal(payload):
    t = payload[0] & 0x1F
    if t == 28:  # FU-A: the type of the fragment's NAL
        return payload[1] & 0x1F
    return t


def pause(url):
    c = Client(url)
    c.play(1)
    end = time.monotonic() + 2
    while time.monotonic() < end:
        c.next_item(0.2)
    _, replied, _ = c.request("PAUSE")
    late = 0
    end = replied + 2
    while time.monotonic() < end:
        item = c.next_item(0.1)
        if item and item[0] == "rtp" and item[1] == 0 and time.monotonic() > replied + 0.5:
            late += 1
    print("late %d" % late)
    text, _, packets = c.request("PLAY", extra="Range: npt=10-\r\n")
    for line in text.split("\r\n"):
        if line.startswith("Range:"):
            print(line)
    first_ts = None
    nals = []
    while len(nals) < 64:
        item = packets.pop(0) if packets else c.next_item(10)
        if item is None:
            break
        if item[0] != "rtp" or item[1] != 0:
            continue
        rtp = item[2]
        ts = int.from_bytes(rtp[4:8], "big")
        if first_ts is None:
            first_ts = ts
        if ts != first_ts:
            break
        nals.append(h264_nal(rtp[12:]))
    print("first-frame " + ",".join(str(n) for n in sorted(set(nals))))
    c.request("TEARDOWN")


def hold(url):
    c = Client(url)
    print("play " + c.play(1).split("\r\n")[0], flush=True)
    while True:
        r, _, _ = select.select([sys.stdin, c.sock], [], [])
        if sys.stdin in r and not sys.stdin.readline():
            break
        if c.sock in r:
            c.fill(0)
            c.buf = b""
    c.request("TEARDOWN")
    print("teardown", flush=True)


def audio(url, seconds):
    c = Client(url)
    c.play(2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        item = c.next_item(0.5)
        if item and item[0] == "rtp" and item[1] == 2:
            rtp = item[2]
            print("audio %d %d" % (int.from_bytes(rtp[4:8], "big"), len(rtp) - 12))
    c.request("TEARDOWN")


if __name__ == "__main__":
    mode, url = sys.argv[1], sys.argv[2]
    if mode == "pause":
        pause(url)
    elif mode == "hold":
        hold(url)
    else:
        audio(url, float(sys.argv[3]))
