#!/usr/bin/env python3
"""Stamps the filter library with the CRC-32 of its own file (see filter/selfcheck.h).

The record is 16 marker bytes, then 'stamped' and 'crc' as little-endian 32-bit values. The CRC
covers the whole file with stamped = 1 and crc = 0.
"""
import struct
import sys
import zlib

MARKER = b"\x7fTvX-sElFcHeCk\x01\xfe"


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        sys.exit(f"{path}: expected exactly one self-check record")
    fields = at + len(MARKER)
    struct.pack_into("<II", data, fields, 1, 0)
    struct.pack_into("<I", data, fields + 4, zlib.crc32(bytes(data)) & 0xFFFFFFFF)
    with open(path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
