#!/usr/bin/python3
"""Independent factory test tool: builds the 288-byte packets from the wire layout
(little-endian header, CRC-32/JAMCRC checksums) and drives the camera's service.

usage: smtd_client.py HOST ROOT
Exits 0 when every check holds; prints the first failure otherwise."""
import json
import os
import socket
import struct
import sys
import time
import zlib

PORT = 6880
CMD = {"test": 0xABCDEF01, "okay": 0xABCDEF02, "noop": 0xABCDEF03, "result": 0xABCDEF04}
HEADER = struct.Struct("<I16sBBBBIIIII")  # command item version type result timeout id dlen dcheck total mcheck


def jamcrc(data):
    return zlib.crc32(data) ^ 0xFFFFFFFF


def data_part(entries):
    d = struct.pack("<i", len(entries))
    for name, value in entries:
        d += name.encode().ljust(12, b"\0")[:12] + value.encode().ljust(48, b"\0")[:48]
    return d.ljust(244, b"\0")


def packet(cmd, item, type_=1, result=0, timeout=2, entries=(), data_length=244, version=1,
           bad_msg=False, bad_data=False):
    data = data_part(list(entries))
    dcheck = jamcrc(data[:min(data_length, 244)]) ^ (1 if bad_data else 0)
    head = HEADER.pack(CMD.get(cmd, cmd) if isinstance(cmd, str) else cmd, item.encode(), version, type_,
                       result, timeout, 99, data_length, dcheck, 0, 0)[:40]
    mcheck = jamcrc(head) ^ (1 if bad_msg else 0)
    return head + struct.pack("<I", mcheck) + data


def parse(pkt):
    if len(pkt) != 288:
        raise AssertionError("reply of %d bytes" % len(pkt))
    f = HEADER.unpack(pkt[:44])
    if f[10] != jamcrc(pkt[:40]):
        raise AssertionError("reply msg_check wrong")
    if f[7] != 244 or f[8] != jamcrc(pkt[44:288]):
        raise AssertionError("reply data_length/data_check wrong")
    count = struct.unpack("<i", pkt[44:48])[0]
    entries = {}
    for i in range(max(0, min(count, 4))):
        e = pkt[48 + 60 * i:48 + 60 * (i + 1)]
        entries[e[:12].split(b"\0")[0].decode()] = e[12:].split(b"\0")[0].decode()
    return {"command": f[0], "item": f[1].split(b"\0")[0].decode(), "version": f[2], "type": f[3],
            "result": f[4], "timeout": f[5], "id": f[6], "total": f[9], "entries": entries, "data": pkt[44:]}


class Conn:
    def __init__(self, host):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.s = socket.create_connection((host, PORT), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def recv(self, timeout):
        self.s.settimeout(timeout)
        while len(self.buf) < 288:
            try:
                chunk = self.s.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                raise EOFError
            self.buf += chunk
        pkt, self.buf = self.buf[:288], self.buf[288:]
        return parse(pkt)

    def ask(self, pkt, timeout=20):
        self.s.sendall(pkt)
        r = self.recv(timeout)
        if r is None:
            raise AssertionError("no answer to %r" % pkt[4:20])
        return r

    def probe(self, pkt, item):
        """Sends pkt until it is answered (a retry covers a send merged with an earlier one)."""
        for _ in range(20):
            self.s.sendall(pkt)
            r = self.recv(2)
            if r is not None:
                check(r["item"] == item, "unexpected answer for %s" % r["item"])
                return r
        raise AssertionError("probe never answered")

    def until_done(self, item, type_):
        deadline = time.monotonic() + 30
        while True:
            r = self.ask(packet("result", item, type_=type_))
            if r["result"] != 4 or time.monotonic() > deadline:
                return r
            time.sleep(0.1)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_for(cond, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def main(host, root):
    c = Conn(host)

    # url: answered at once as running, then with the stream address.
    r = c.ask(packet("test", "url"))
    check(r["command"] == CMD["okay"] and r["result"] == 4 and r["type"] == 1 and r["version"] == 1,
          "url CMD_TEST answer %r" % r)
    r = c.until_done("url", 1)
    check(r["command"] == CMD["result"] and r["result"] == 1, "url result %r" % r)
    check(r["entries"].get("urlpath") == "rtsp://%s/stream0" % host, "urlpath %r" % r["entries"])

    # Bad frames: never answered, and the connection stays usable.
    bad = [
        packet("test", "tftest", version=2),
        packet("test", "tftest", bad_msg=True),
        packet("test", "tftest", bad_data=True),
        packet("test", "tftest", data_length=245),
        packet(0xABCDEF09, "tftest"),
        packet("test", "tfte"),
        packet("test", "tftest")[:40],
        packet("test", "tftest")[:200],
        os.urandom(288),
        b"\xff" * 288,
    ]
    for b in bad:
        c.s.sendall(b)
        time.sleep(0.05)
        c.probe(packet("result", "url"), "url")

    # data_length 0 is accepted whatever data_check says.
    r = c.ask(packet("test", "agingstatus", data_length=0, bad_data=True))
    check(r["item"] == "agingstatus" and r["type"] == 3, "data_length 0 answer %r" % r)

    # Two packets in one write: only the first is handled.
    c.s.sendall(packet("test", "closeaging") + packet("test", "tftest"))
    r = c.recv(20)
    check(r is not None and r["item"] == "closeaging", "back-to-back first answer %r" % r)
    r = c.until_done("closeaging", 2)
    check(r["item"] == "closeaging" and r["result"] == 1, "closeaging result %r" % r)

    # openaging with 90 minutes, then agingstatus reports the marker.
    r = c.ask(packet("test", "openaging", type_=2, entries=[("agingtime", "90")]))
    r = c.until_done("openaging", 2)
    check(r["result"] == 1, "openaging result %r" % r)
    check(read(root + "/data/aging_test").strip() == b"5400", "aging marker %r" % read(root + "/data/aging_test"))
    c.ask(packet("test", "agingstatus", type_=3))
    r = c.until_done("agingstatus", 3)
    check(r["entries"].get("aging_status") == "1", "aging_status %r" % r["entries"])
    r = c.ask(packet("test", "openaging", type_=2, entries=[("time", "90")]))
    r = c.until_done("openaging", 2)
    check(r["result"] == 2, "openaging with a wrong entry name %r" % r)

    # whitelight: the operator's verdict switches the light off and marks it passed.
    gpio = root + "/sys/class/gpio/gpio502/value"
    r = c.ask(packet("test", "whitelight", type_=4))
    check(r["type"] == 4 and r["result"] == 4, "whitelight answer %r" % r)
    wait_for(lambda: read(gpio).strip() == b"1", "white light never on")
    r = c.ask(packet("result", "whitelight", type_=4, result=1))
    check(r["command"] == CMD["okay"] and r["result"] == 1, "whitelight verdict answer %r" % r)
    wait_for(lambda: read(gpio).strip() == b"0", "white light never off")
    doc = json.loads(read(root + "/etc/test_result.json"))
    wl = [e for e in doc["test_result"] if e["name"] == "whitelight"][0]
    check(wl["result"] == 1 and wl["info"] == "Success", "result file %r" % wl)

    # devinfo: both names carry the readable MAC key.
    c.ask(packet("test", "devinfo", entries=[("mac", ""), ("usid", "")]))
    r = c.until_done("devinfo", 1)
    check(r["result"] == 1 and r["entries"] == {"mac": "AA:BB:CC:00:11:22", "usid": "AA:BB:CC:00:11:22"},
          "devinfo %r" % r["entries"])

    # getresult: total_length, then the file in 244-byte chunks.
    want = read(root + "/etc/test_result.json")
    r = c.ask(packet("test", "getresult"))
    check(r["result"] == 1 and r["total"] == len(want), "getresult start %r" % r)
    got = b""
    while len(got) < len(want):
        r = c.ask(packet("result", "getresult"))
        check(r["command"] == CMD["result"] and r["result"] == 1, "getresult chunk %r" % r)
        got += r["data"][:min(244, len(want) - len(got))]
    check(got == want, "transferred result file differs")

    # Self-judged tests: SD card present, key pressed, light sensor covered.
    for item, want in (("tftest", 1), ("keytest", 1)):
        r = c.ask(packet("test", item, type_=3))
        check(r["result"] == 4 and r["type"] == 3, "%s answer %r" % (item, r))
        r = c.until_done(item, 3)
        check(r["result"] == want, "%s result %r" % (item, r))
    r = c.ask(packet("test", "ldrtest", type_=3, entries=[("timeout", "3")]))
    check(r["timeout"] == 3, "ldrtest timeout from the entry %r" % r)
    r = c.until_done("ldrtest", 3)
    check(r["result"] == 1 and r["entries"] == {"normal": "800ohm", "cover": "50ohm"}, "ldrtest %r" % r)

    # exittest: answered once, then the connection closes and the port stops answering.
    r = c.ask(packet("test", "exittest", type_=5))
    check(r["command"] == CMD["okay"] and r["type"] == 0, "exittest answer %r" % r)
    try:
        extra = c.recv(20)
        raise AssertionError("answer after exittest %r" % extra)
    except EOFError:
        pass

    def refused():
        try:
            socket.create_connection((host, PORT), timeout=2).close()
            return False
        except OSError:
            return True
    wait_for(refused, "port still answers after exittest")
    print("smtd client: all checks passed")


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, EOFError, OSError) as e:
        print("smtd client: FAILED: %r" % e)
        sys.exit(1)
