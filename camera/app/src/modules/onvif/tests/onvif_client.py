#!/usr/bin/python3
"""A small ONVIF client for the gate tests: sends one SOAP 1.2 request with
HTTP Basic, HTTP Digest or a WS-Security UsernameToken and prints
"<http status> <fault subcode or ->" (the innermost Subcode value)."""
import argparse
import base64
import time
import datetime
import hashlib
import http.client
import os
import re
import sys
import xml.etree.ElementTree as ET

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST_TYPE = ("http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
TEXT_TYPE = ("http://docs.oasis-open.org/wss/2004/01/"
             "oasis-200401-wss-username-token-profile-1.0#PasswordText")


NS = {"tds": "http://www.onvif.org/ver10/device/wsdl", "trt": "http://www.onvif.org/ver10/media/wsdl",
      "tptz": "http://www.onvif.org/ver20/ptz/wsdl", "timg": "http://www.onvif.org/ver20/imaging/wsdl",
      "tev": "http://www.onvif.org/ver10/events/wsdl", "wsnt": "http://docs.oasis-open.org/wsn/b-2",
      "tr2": "http://www.onvif.org/ver20/media/wsdl"}


def envelope(op, header="", inner=""):
    prefix, name = op.split(":") if ":" in op else ("tds", op)
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<s:Envelope xmlns:s="{SOAP}" xmlns:x="{NS[prefix]}" xmlns:tt="http://www.onvif.org/ver10/schema">'
            f'<s:Header>{header}</s:Header><s:Body><x:{name}>{inner}</x:{name}></s:Body></s:Envelope>')


def security(user, password, created_offset, nonce, with_nonce, with_created, text):
    created = (datetime.datetime.now(datetime.timezone.utc) +
               datetime.timedelta(seconds=created_offset)).strftime("%Y-%m-%dT%H:%M:%SZ")
    raw = base64.b64decode(nonce) if nonce else os.urandom(16)
    if text:
        pw, ptype = password, TEXT_TYPE
    else:
        pw = base64.b64encode(hashlib.sha1(raw + created.encode() + password.encode()).digest()).decode()
        ptype = DIGEST_TYPE
    parts = [f"<wsse:Username>{user}</wsse:Username>",
             f'<wsse:Password Type="{ptype}">{pw}</wsse:Password>']
    if with_nonce:
        parts.append(f"<wsse:Nonce>{base64.b64encode(raw).decode()}</wsse:Nonce>")
    if with_created:
        parts.append(f"<wsu:Created>{created}</wsu:Created>")
    return (f'<wsse:Security s:mustUnderstand="1" xmlns:wsse="{WSSE}" xmlns:wsu="{WSU}">'
            f'<wsse:UsernameToken>{"".join(parts)}</wsse:UsernameToken></wsse:Security>')


def subcode(body):
    """The innermost fault subcode; "no-method" for gSOAP's answer to an
    operation it has no binding for (the request passed the gate)."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return "unreadable"
    reason = root.find(f".//{{{SOAP}}}Reason/{{{SOAP}}}Text")
    if reason is not None and "not implemented" in (reason.text or ""):
        return "no-method"
    code = root.find(f".//{{{SOAP}}}Fault/{{{SOAP}}}Code")
    value = "-"
    while code is not None:
        v = code.find(f"{{{SOAP}}}Value")
        if v is not None and code.tag.endswith("Subcode"):
            value = v.text.strip()
        code = code.find(f"{{{SOAP}}}Subcode")
    return value


HOST = ["127.0.0.1"]


def post(port, body, headers, source=""):
    c = http.client.HTTPConnection(HOST[0], port, timeout=20, source_address=(source, 0) if source else None)
    h = {"Content-Type": "application/soap+xml; charset=utf-8"}
    h.update(headers)
    c.request("POST", "/onvif/device_service", body=body.encode(), headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, r.getheader("WWW-Authenticate") or "", data


def digest_line(user, password, realm_override, challenge, body_uri="/onvif/device_service", nc=1, nonce=""):
    f = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    if nonce:
        f["nonce"] = nonce
    realm = realm_override or f["realm"]
    cnonce = os.urandom(8).hex()
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
    ha2 = hashlib.md5(f"POST:{body_uri}".encode()).hexdigest()
    ncs = f"{nc:08x}"
    resp = hashlib.md5(f"{ha1}:{f['nonce']}:{ncs}:{cnonce}:auth:{ha2}".encode()).hexdigest()
    return (f'Digest username="{user}", realm="{realm}", nonce="{f["nonce"]}", uri="{body_uri}", '
            f'qop=auth, nc={ncs}, cnonce="{cnonce}", response="{resp}", opaque="{f.get("opaque", "")}"')


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--port", type=int, default=8005)
    a.add_argument("--op", default="GetDeviceInformation", help="tds:OP, or PREFIX:OP of another service")
    a.add_argument("--mode", choices=["none", "basic", "digest", "wsse"], default="none")
    a.add_argument("--user", default="admin")
    a.add_argument("--password", default="qelto")
    a.add_argument("--realm", default="")
    a.add_argument("--repeat", action="store_true", help="send the same request twice, print the second")
    a.add_argument("--repeat-after", type=float, default=0.0, help="seconds between the two of --repeat")
    a.add_argument("--repeat-op", default="", help="the second of --repeat asks this operation, same token")
    a.add_argument("--repeat-from", default="", help="the second of --repeat comes from this address")
    a.add_argument("--created-offset", type=int, default=0)
    a.add_argument("--nonce", default="")
    a.add_argument("--digest-nonce", default="", help="answer the challenge with this nonce instead")
    a.add_argument("--no-nonce", action="store_true")
    a.add_argument("--no-created", action="store_true")
    a.add_argument("--text", action="store_true")
    a.add_argument("--print-body", action="store_true")
    a.add_argument("--inner", default="", help="children of the operation element (prefixes tt and x bound)")
    a.add_argument("--inner-file", default="", help="read --inner from this file (texts with quotes)")
    a.add_argument("--host", default="127.0.0.1")
    a.add_argument("--save", default="", help="also write the request body sent to this file")
    a.add_argument("--save-only", action="store_true", help="write the body to --save, send nothing")
    o = a.parse_args()
    HOST[0] = o.host
    if o.inner_file:
        with open(o.inner_file) as f:
            o.inner = f.read()

    header = ""
    if o.mode == "wsse":
        header = security(o.user, o.password, o.created_offset, o.nonce, not o.no_nonce, not o.no_created, o.text)
    body = envelope(o.op, header, o.inner)
    if o.save:
        with open(o.save, "w") as f:
            f.write(body)
        if o.save_only:
            return
    headers = {}
    if o.mode == "basic":
        headers["Authorization"] = "Basic " + base64.b64encode(f"{o.user}:{o.password}".encode()).decode()
    if o.mode == "digest":
        status, challenge, _ = post(o.port, envelope(o.op), {})
        if status != 401 or not challenge.startswith("Digest"):
            print(f"{status} no-challenge")
            return
        headers["Authorization"] = digest_line(o.user, o.password, o.realm, challenge, nonce=o.digest_nonce)
    status, challenge, data = post(o.port, body, headers)
    if o.repeat:
        time.sleep(o.repeat_after)
        again = envelope(o.repeat_op, header, "") if o.repeat_op else body
        status, challenge, data = post(o.port, again, headers, o.repeat_from)
    if o.print_body:
        sys.stdout.write(data.decode())
        return
    print(f"{status} {subcode(data)}{' challenge' if challenge.startswith('Digest') else ''}")


main()
