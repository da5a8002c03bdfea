#!/usr/bin/python3
"""WS-Discovery client for the discovery tests. "probe" sends one SOAP 1.2
Probe over UDP and prints one line per answer received within the wait:
  match <relates ok|bad> <MessageID> <Address> <Types> <XAddrs> |<Scopes>|
  fault <innermost subcode or ->
or "none". "listen" prints the Hello and Bye messages seen on the group.
"noise" sends random datagrams."""
import argparse
import os
import random
import socket
import struct
import sys
import time
import uuid
import xml.etree.ElementTree as ET

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
WSDD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
GROUP = "239.255.255.250"


def probe_envelope(msgid, types, scopes, matchby, wsa5):
    addr = "http://www.w3.org/2005/08/addressing" if wsa5 else WSA
    must = ' s:mustUnderstand="1"' if wsa5 else ""
    body = ""
    if types is not None:
        body += f'<d:Types xmlns:dp0="http://www.onvif.org/ver10/network/wsdl">{types}</d:Types>'
    if scopes is not None:
        mb = f' MatchBy="{matchby}"' if matchby else ""
        body += f"<d:Scopes{mb}>{scopes}</d:Scopes>"
    return (f'<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{SOAP}" xmlns:a="{addr}" '
            f'xmlns:d="{WSDD}"><s:Header><a:Action{must}>{WSDD}/Probe</a:Action>'
            f"<a:MessageID>{msgid}</a:MessageID><a:ReplyTo><a:Address>{addr}/role/anonymous</a:Address>"
            f"</a:ReplyTo><a:To{must}>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>"
            f"<s:Body><d:Probe>{body}</d:Probe></s:Body></s:Envelope>")


def text(root, path):
    e = root.find(path)
    return (e.text or "") if e is not None else ""


def describe(data, msgid):
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return "unreadable"
    fault = root.find(f".//{{{SOAP}}}Fault")
    if fault is not None:
        code, value = fault.find(f"{{{SOAP}}}Code"), "-"
        while code is not None:
            v = code.find(f"{{{SOAP}}}Value")
            if v is not None and code.tag.endswith("Subcode"):
                value = v.text
            code = code.find(f"{{{SOAP}}}Subcode")
        return f"fault {value}"
    rel = text(root, f".//{{{WSA}}}RelatesTo")
    m = root.find(f".//{{{WSDD}}}ProbeMatch")
    if m is None:
        return "other"
    return ("match {} {} {} {} {} |{}|".format(
        "ok" if rel == msgid else "bad", text(root, f".//{{{WSA}}}MessageID"),
        text(m, f".//{{{WSA}}}Address"), text(m, f"{{{WSDD}}}Types"), text(m, f"{{{WSDD}}}XAddrs"),
        text(m, f"{{{WSDD}}}Scopes")))


def probe(o):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    msgid = "urn:uuid:" + str(uuid.uuid4())
    env = probe_envelope(msgid, o.types, o.scopes, o.matchby, o.wsa5)
    s.sendto(env.encode(), (o.target, 3702))
    s.settimeout(o.wait)
    answers = []
    end = time.time() + o.wait
    while time.time() < end:
        try:
            data, _ = s.recvfrom(65536)
        except socket.timeout:
            break
        answers.append(data)
        end = min(end, time.time() + 0.3)  # a second answer would come at once
        s.settimeout(max(0.05, end - time.time()))
    if o.save and answers:
        open(o.save, "wb").write(answers[0])
    for a in answers:
        print(describe(a, msgid))
    if not answers:
        print("none")


def listen(o):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 3702))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
    s.settimeout(0.2)
    print("listening", flush=True)
    end = time.time() + o.wait
    while time.time() < end:
        try:
            data, _ = s.recvfrom(65536)
        except socket.timeout:
            continue
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            continue
        for kind in ("Hello", "Bye"):
            m = root.find(f".//{{{WSDD}}}{kind}")
            if m is not None:
                print("{:.3f} {} {} {}".format(time.time(), kind, text(m, f".//{{{WSA}}}Address"),
                                               text(m, f"{{{WSDD}}}XAddrs")), flush=True)


def noise(o):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rnd = random.Random(o.seed)
    for _ in range(o.count):
        n = rnd.randrange(0, 1400)
        s.sendto(bytes(rnd.randrange(256) for _ in range(n)), (o.target, 3702))


def main():
    a = argparse.ArgumentParser()
    a.add_argument("what", choices=["probe", "listen", "noise"])
    a.add_argument("--target", default=GROUP)
    a.add_argument("--types")
    a.add_argument("--scopes")
    a.add_argument("--matchby")
    a.add_argument("--wsa5", action="store_true", help="2005/08 addressing blocks marked mustUnderstand")
    a.add_argument("--wait", type=float, default=2.0)
    a.add_argument("--save", default="")
    a.add_argument("--count", type=int, default=1000)
    a.add_argument("--seed", type=int, default=1)
    o = a.parse_args()
    {"probe": probe, "listen": listen, "noise": noise}[o.what](o)


main()
