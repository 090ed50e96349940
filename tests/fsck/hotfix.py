#!/usr/bin/env python3
# hotfix.py IMAGE: puts a hot fix in use on a volume the Linux driver filled:
# the first data sector of the first file of the root is replaced by the
# first spare of the hot-fix list, which then holds its data.
import struct, sys
f = open(sys.argv[1], "r+b")
def rd(s, n=1): f.seek(s * 512); return f.read(512 * n)
def wr(s, data): f.seek(s * 512); f.write(data)
sp = bytearray(rd(17))
hotlist = struct.unpack_from("<I", sp, 12)[0]
slots = struct.unpack_from("<I", sp, 20)[0]
lst = bytearray(rd(hotlist, 4))
spare = struct.unpack_from("<I", lst, 4 * slots)[0]
root = struct.unpack_from("<I", rd(16), 12)[0]
# The first data sector of the first file with data found under the root's top dnode
top = struct.unpack_from("<I", rd(root), 72)[0]
d = rd(top, 4)
off = 20
target = None
while target is None:
    length, flags = struct.unpack_from("<HB", d, off)
    if flags & 8: break
    fn = struct.unpack_from("<I", d, off + 4)[0]
    fnode = rd(fn)
    if not flags & 1 and not fnode[55] & 1 and fnode[61] >= 1 and not fnode[56] & 0x80:
        target = struct.unpack_from("<I", fnode, 72)[0]
    off += length
assert target, "no file in the root"
wr(spare, rd(target))
struct.pack_into("<I", lst, 0, target)
wr(hotlist, bytes(lst))
struct.pack_into("<I", sp, 16, 1)
wr(17, bytes(sp))
