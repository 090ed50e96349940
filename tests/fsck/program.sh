#!/usr/bin/env bash
# fsck.hpfs as a user and fsck(8) meet it, on images of the base volume:
# options, usage errors and exit codes; -n writes nothing (checksums);
# progress lines on a -C descriptor; a preen run on a clean, a dirty and
# a damaged volume; --undo; a mounted volume refused; fsck -t hpfs finding
# the checker through PATH; the questions answered at a terminal (tmux);
# and the problem table in docs/ as the program prints it.
. "$(dirname "$0")/../scenarios/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
FSCK="$HPFS_BIN/fsck.hpfs"
need "$FSCK" "$HPFS_BIN/hpfs-undelete" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/hpfs-put" "$HPFS_BIN/hpfs-get" "$HPFS_BIN/hpfs-mkdir" "$HPFS_BIN/hpfs-mv" "$HPFS_BIN/hpfs-rm" xz md5sum python3 sfdisk cmp
cd "$W"
base() { xz -dc "$HERE/base.img.xz" > "$1"; }
poke() { python3 "$HERE/poke.py" "$@"; }
status() { local rc=0; "$@" > out.txt 2> err.txt < /dev/null || rc=$?; echo $rc; }

# Options and usage.
check "--help exits 0 and shows the usage" bash -c "\"$FSCK\" --help | grep -q '^Usage: fsck.hpfs'"
check "--version" bash -c "\"$FSCK\" --version | grep -q '^fsck.hpfs (hpfs-tools)'"
check "no device: usage error 16" [ "$(status "$FSCK" -n)" = 16 ]
check "two modes: usage error 16" [ "$(status "$FSCK" -n -y x.img)" = 16 ]
check "an unknown option: usage error 16" [ "$(status "$FSCK" --frobnicate x.img)" = 16 ]
check "a bad partition number: usage error 16" [ "$(status "$FSCK" -n --partition 0 x.img)" = 16 ]
check "a missing image: operational error 8" [ "$(status "$FSCK" -n missing.img)" = 8 ]
truncate -s 2M zero.img
check "no HPFS volume: operational error 8" [ "$(status "$FSCK" -n zero.img)" = 8 ]
check "  ... said on stderr" grep -q 'holds no HPFS volume' err.txt
base sound.img
check "questions without a terminal: operational error 8" [ "$(status "$FSCK" sound.img)" = 8 ]
check "a sound volume: 0" [ "$(status "$FSCK" -n sound.img)" = 0 ]
check "  ... and its summary" grep -q '^sound.img: 11 directories, 342 files, 1595/16384 sectors used$' out.txt

# An image cut short (a copy that stopped): past its end is no damage to
# repair; -y and -p change nothing and say why.
base short.img; truncate -s 4M short.img; sum=$(md5sum < short.img)
check "an image shorter than its volume: -y refuses with 8" [ "$(status "$FSCK" -y short.img)" = 8 ]
check "  ... says why" grep -q 'the volume has 16384 sectors, but short.img holds only 8192' err.txt
check "  ... -p refuses too" [ "$(status "$FSCK" -p short.img)" = 8 ]
check "  ... and the image is unchanged" [ "$(md5sum < short.img)" = "$sum" ]

# A volume smaller than its partition, whose entry reaches into the next
# partition: the medium's size is no sector count to give the volume, or
# the space past its end would be freed and the next partition filled.
MKFS="$HPFS_BIN/mkfs.hpfs" PUT="$HPFS_BIN/hpfs-put"
rm -f two.img; truncate -s 40M two.img
printf 'start=2048, size=40000, type=7\nstart=42048, size=30000, type=7\n' | sfdisk -q two.img > /dev/null
"$MKFS" -q --partition 1 two.img && "$MKFS" -q --partition 2 two.img
head -c 3000000 /dev/urandom > next.bin; "$PUT" --partition 2 two.img next.bin /
python3 -c 'import struct,sys; f=open(sys.argv[1],"r+b"); f.seek(0x1BE+12); f.write(struct.pack("<I",44000))' two.img
status "$FSCK" -y --partition 1 two.img > /dev/null
check "a partition entry past the volume: the sector count stays" \
  [ "$(sectors two.img $((2048 + 16)) 1 | od -An -t u4 -j 16 -N 4 | tr -d ' ')" = 40000 ]
head -c 20000000 /dev/urandom > fill.bin; "$PUT" --partition 1 two.img fill.bin / 2> /dev/null || true
check "  ... and a volume filled after it leaves the next partition whole" \
  [ "$(status "$FSCK" -n --partition 2 two.img)" = 0 ]
rm -f got.bin; "$HPFS_BIN/hpfs-get" --partition 2 two.img /next.bin got.bin 2> /dev/null
check "  ... its file as it was" cmp -s got.bin next.bin
rm -f two.img next.bin fill.bin got.bin

# Directories past the library's usual list of 65000 bytes: one of 2500
# long names is written again without the entry whose fnode is damaged;
# one of 20000 (past the checker's own bound) is left as it is, and then
# no sector its names still reach is freed as lost space.
big_dir() { # IMAGE COUNT: /big holding COUNT files of 70-byte entries
  rm -rf bigsrc "$1"; mkdir bigsrc
  (cd bigsrc && seq -f 'file-with-a-rather-long-name-number-%06g.txt' 1 "$2" | xargs touch)
  truncate -s 64M "$1"; "$MKFS" -q "$1"
  "$HPFS_BIN/hpfs-mkdir" "$1" /big && "$PUT" "$1" bigsrc/* /big/
}
fnode_of() { # IMAGE NAME: the sector of the fnode of that name (its first 15 bytes)
  python3 -c '
import sys
d = open(sys.argv[1], "rb").read(); want = sys.argv[2].encode()[:15]
for s in range(len(d) // 512):
    b = d[s * 512:s * 512 + 512]
    if b[:4] == bytes.fromhex("ae0ae4f7") and b[12] == len(sys.argv[2]) and b[13:13 + len(want)] == want: print(s)' "$@" | tail -n 1
}
zero_signature() { python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])*512); f.write(bytes(4))' "$@"; }
big_dir big.img 2500
zero_signature big.img "$(fnode_of big.img file-with-a-rather-long-name-number-002079.txt)"
check "a directory of 2500 long names with a damaged fnode: -y fixes it (1)" [ "$(status "$FSCK" -y big.img)" = 1 ]
check "  ... by writing it again" bash -c "! grep -q 'Writing directory /big failed' out.txt"
check "  ... a second run finds nothing" [ "$(status "$FSCK" -y big.img)" = 0 ]
check "  ... and lists the other 2499" [ "$("$HPFS_BIN/hpfs-ls" big.img /big | wc -l)" = 2499 ]
big_dir big.img 20000
zero_signature big.img "$(fnode_of big.img file-with-a-rather-long-name-number-012345.txt)"
sum=$(md5sum < big.img)
check "a directory of 20000 long names with a damaged fnode: -y leaves it (4)" [ "$(status "$FSCK" -y big.img)" = 4 ]
check "  ... saying so" grep -q 'Writing directory /big failed' out.txt
check "  ... and frees nothing its entry still names" [ "$sum" = "$(md5sum < big.img)" ]
rm -rf bigsrc big.img

# A file moved out of a directory that was removed after: the removed
# directory's fnode and dnode still name it, and the file's Parent
# (damaged) names that directory. Its one name in use is kept, the Parent
# set; it is not taken off /a and brought back at the root.
rm -f moved.img; truncate -s 8M moved.img; "$MKFS" -q moved.img
head -c 5000 /dev/urandom > moved.bin
"$HPFS_BIN/hpfs-mkdir" moved.img /p /a && "$PUT" moved.img moved.bin /p/f && cp moved.img before.img
"$HPFS_BIN/hpfs-mv" moved.img /p/f /a/f && "$HPFS_BIN/hpfs-rm" -r moved.img /p
python3 - moved.img before.img <<'PY'
import struct, sys
now, before = open(sys.argv[1], "r+b"), open(sys.argv[2], "rb")
def rd(f, s, n=1): f.seek(s * 512); return f.read(512 * n)
def entries(top):
    d, off = rd(before, top, 4), 20
    while True:
        length, flags = struct.unpack_from("<HB", d, off)
        if flags & 8: return
        yield d[off + 31:off + 31 + d[off + 30]], struct.unpack_from("<I", d, off + 4)[0]
        off += length
top = lambda fnode: struct.unpack_from("<I", rd(before, fnode), 72)[0]
p = dict(entries(top(struct.unpack_from("<I", rd(before, 16), 12)[0])))[b"p"]
f = dict(entries(top(p)))[b"f"]
for s, n in ((p, 1), (top(p), 4)): now.seek(s * 512); now.write(rd(before, s, n))
now.seek(f * 512 + 28); now.write(struct.pack("<I", p))
PY
check "a moved file whose removed directory names it: fixed, 1" [ "$(status "$FSCK" -y moved.img)" = 1 ]
check "  ... its Parent set, not its entry removed" grep -q "Set the parent? yes" out.txt
rm -f got.bin; "$HPFS_BIN/hpfs-get" moved.img /a/f got.bin 2> /dev/null || true
check "  ... it stays /a/f" cmp -s got.bin moved.bin
check "  ... and nothing is left" [ "$(status "$FSCK" -n moved.img)" = 0 ]
rm -f moved.img before.img moved.bin got.bin

# -n writes nothing, on a volume with fixable damage of every pass.
base damaged.img
poke damaged.img bytes 24 1500 00000000     # lost space
poke damaged.img u32 975 28 8209            # an fnode's parent
poke damaged.img u32 17 8 0x21              # the dirty flag
sum=$(md5sum < damaged.img)
check "-n on damage: problems left, 4" [ "$(status "$FSCK" -n damaged.img)" = 4 ]
check "-n answers no" grep -q 'Set the parent? no' out.txt
check "-n leaves every byte as it was" [ "$sum" = "$(md5sum < damaged.img)" ]
chmod a-w damaged.img
if [ "$(id -u)" != 0 ]; then
  check "-n on a read-only image" [ "$(status "$FSCK" -n damaged.img)" = 4 ]
  check "-y on a read-only image: operational error 8" [ "$(status "$FSCK" -y damaged.img)" = 8 ]
fi
chmod u+w damaged.img

# --undo: every sector changed is saved first, and hpfs-undelete puts
# them back.
UNDELETE="$HPFS_BIN/hpfs-undelete"
base undo.img; poke undo.img u32 975 28 8209; poke undo.img bytes 24 1500 00000000
sum=$(md5sum < undo.img)
check "-y --undo: fixed, 1" [ "$(status "$FSCK" -y --undo fixes.undo undo.img)" = 1 ]
check "  ... the volume changed" [ "$sum" != "$(md5sum < undo.img)" ]
check "  ... the undo file is kept private" [ "$(stat -c %a fixes.undo)" = 600 ]
rc=0; "$UNDELETE" --apply-undo fixes.undo undo.img > apply.txt 2>&1 || rc=$?
check "  ... put back by hpfs-undelete --apply-undo" [ "$rc" = 0 ]
check "  ... byte for byte" [ "$sum" = "$(md5sum < undo.img)" ]
check "--undo with -n: usage error 16" [ "$(status "$FSCK" -n --undo x.undo undo.img)" = 16 ]
check "--undo into the image itself: operational error 8, nothing written" \
  [ "$(status "$FSCK" -y --undo undo.img undo.img)" = 8 ] && [ "$sum" = "$(md5sum < undo.img)" ]

# Progress lines on a descriptor: pass, done, total, device.
rc=0; "$FSCK" -n -C 3 sound.img > /dev/null 3> progress.txt || rc=$?
check "-C 3: exit 0" [ "$rc" = 0 ]
check "-C 3: lines of pass 2 and 3" bash -c "grep -qE '^2 [0-9]+ [0-9]+ sound.img$' progress.txt && grep -qE '^3 1 1 sound.img$' progress.txt"
check "-C on a closed descriptor: usage error 16" [ "$(status "$FSCK" -n -C 9 sound.img)" = 16 ]

# Preen: a clean volume is passed over, a dirty one checked and cleaned,
# a damaged one given up.
check "-p on a clean volume: 0" [ "$(status "$FSCK" -p sound.img)" = 0 ]
check "  ... says clean" grep -q '^sound.img: clean, 16384 sectors$' out.txt
base dirty.img; poke dirty.img u32 17 8 0x21; poke dirty.img bytes 24 1500 00000000
check "-p on a dirty volume with lost space: fixed, 1" [ "$(status "$FSCK" -p dirty.img)" = 1 ]
check "  ... one line per fix" bash -c "grep -q '^dirty.img: Sectors 12000-12031 .*MARKED FREE.$' out.txt && grep -q 'DIRTY FLAG CLEARED' out.txt"
check "  ... and clean after" [ "$(status "$FSCK" -p dirty.img)" = 0 ]
base preen.img; poke preen.img u32 17 8 0x21; poke preen.img u32 975 28 8209
check "-p on a damaged fnode: gives up, 4" [ "$(status "$FSCK" -p preen.img)" = 4 ]
check "  ... UNEXPECTED INCONSISTENCY" grep -q 'UNEXPECTED INCONSISTENCY; RUN fsck.hpfs MANUALLY' out.txt
check "  ... the dirty flag stays set" [ "$(sectors preen.img 17 1 | od -An -t u4 -j 8 -N 4 | tr -d ' ')" = 33 ]
check "-f -p checks a clean volume" [ "$(status "$FSCK" -f -p sound.img)" = 0 ] && ! grep -q clean out.txt
check "-y then fixes it, 1" [ "$(status "$FSCK" -y preen.img)" = 1 ]
check "  ... and nothing is left" [ "$(status "$FSCK" -n preen.img)" = 0 ]

# fsck(8) finds fsck.hpfs through PATH and passes its exit status on.
if command -v fsck > /dev/null; then
  base fsck.img
  rc=0; PATH="$HPFS_BIN:$PATH" fsck -t hpfs -n "$W/fsck.img" > fsck.out 2>&1 || rc=$?
  check "fsck -t hpfs -n on a sound volume: 0" [ "$rc" = 0 ]
  check "  ... ran fsck.hpfs" grep -q "$W/fsck.img: 11 directories" fsck.out
  poke fsck.img bytes 24 1500 00000000
  rc=0; PATH="$HPFS_BIN:$PATH" fsck -t hpfs -n "$W/fsck.img" > fsck.out 2>&1 || rc=$?
  check "fsck -t hpfs -n on lost space: 4" [ "$rc" = 4 ]
  rc=0; PATH="$HPFS_BIN:$PATH" fsck -t hpfs -a -f "$W/fsck.img" > fsck.out 2>&1 || rc=$?
  check "fsck -t hpfs -a -f fixes it: 1" [ "$rc" = 1 ]
else
  echo "SKIP: fsck(8) not available"
fi

# The questions at a terminal: n leaves the first problem, y fixes the
# second, and the run ends with both counted.
if command -v tmux > /dev/null; then
  base ask.img; poke ask.img u32 975 28 8209; poke ask.img bytes 24 1500 00000000
  sock="$W/tmux.sock"
  tmux -S "$sock" new-session -d -x 200 -y 50 "\"$FSCK\" ask.img; echo \"rc=\$?\"; sleep 30"
  waitfor() { for _ in $(seq 100); do tmux -S "$sock" capture-pane -p | grep -q "$1" && return 0; sleep 0.1; done; return 1; }
  check "the first question on the terminal" waitfor 'Set the parent<y>?'
  tmux -S "$sock" send-keys n Enter
  check "the second question" waitfor 'Mark them free<y>?'
  tmux -S "$sock" send-keys y Enter
  check "answered: problems fixed and left, 5" waitfor 'rc=5'
  tmux -S "$sock" capture-pane -p > screen.txt
  tmux -S "$sock" kill-server 2> /dev/null || true
  check "  ... the fnode kept its parent" [ "$(sectors ask.img 975 1 | od -An -t u4 -j 28 -N 4 | tr -d ' ')" = 8209 ]
  check "  ... the lost space freed" [ "$(status "$FSCK" -n ask.img)" = 4 ] && ! grep -q 'Sectors 12000' out.txt
else
  echo "SKIP: tmux not available"
fi

# A mounted volume is never opened for writing (the mount is ext2: the
# host kernel may have no HPFS driver; the refusal comes before any read).
if [ "$(id -u)" = 0 ] && command -v losetup > /dev/null && command -v mkfs.ext2 > /dev/null; then
  loop_devices
  truncate -s 8M mounted.img && mkfs.ext2 -q -F mounted.img
  if attach ml mounted.img && mount_at "$ml" "$W/mnt" 2> /dev/null; then
    sync; sum=$(md5sum < mounted.img)
    check "-y on a mounted image: operational error 8" [ "$(status "$FSCK" -y mounted.img)" = 8 ]
    check "  ... says it is mounted" grep -q "is mounted on $W/mnt" err.txt
    check "-p on its loop device: 8" [ "$(status "$FSCK" -p "$ml")" = 8 ]
    check "  ... nothing written" [ "$sum" = "$(md5sum < mounted.img)" ]
  else
    echo "SKIP: cannot mount a loop device here"
  fi
else
  echo "SKIP: mounted volumes need root, losetup and mkfs.ext2"
fi

# The problem table of docs/ is the program's.
check "docs/fsck-problems.md is the table fsck.hpfs prints" bash -c "\"$FSCK\" --list-problems | diff - \"$HPFS_SRC/docs/fsck-problems.md\""
finish
