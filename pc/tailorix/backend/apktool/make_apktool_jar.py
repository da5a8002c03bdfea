#!/usr/bin/python3
"""Writes a jar that runs Debian's apktool: a manifest naming its main class
and, as its class path, every jar of Debian's apktool folder."""
import os
import sys
import zipfile


def wrapped(line):
    # Manifest lines hold at most 72 bytes; the rest continues after a blank.
    data = line.encode()
    out = [data[:72]]
    data = data[72:]
    while data:
        out.append(b" " + data[:71])
        data = data[71:]
    return b"\r\n".join(out) + b"\r\n"


def main(folder, target):
    jars = sorted(n for n in os.listdir(folder) if n.endswith(".jar"))
    if not any(n.startswith("apktool-cli") for n in jars):
        sys.exit("no apktool jars in " + folder)
    paths = " ".join(os.path.join(folder, n) for n in jars)
    manifest = (wrapped("Manifest-Version: 1.0") + wrapped("Main-Class: brut.apktool.Main") +
                wrapped("Class-Path: " + paths) + b"\r\n")
    tmp = target + ".tmp"
    with zipfile.ZipFile(tmp, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", manifest)
    os.replace(tmp, target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
