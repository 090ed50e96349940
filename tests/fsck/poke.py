#!/usr/bin/env python3
# poke.py IMAGE KIND SECTOR OFFSET VALUE: writes one little-endian field
# (u8, u16, u32) or bytes (hex) into an image, for the damage of a case.
import struct
import sys

image, kind, sector, offset, value = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4], 0), sys.argv[5]
if kind == "bytes":
    data = bytes.fromhex(value)
else:
    data = struct.pack({"u8": "<B", "u16": "<H", "u32": "<I"}[kind], int(value, 0))
with open(image, "r+b") as f:
    f.seek(sector * 512 + offset)
    f.write(data)
