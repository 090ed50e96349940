#!/usr/bin/env bash
# hpfs-undelete and a mounted volume: an image whose loop device is
# mounted, and the mounted loop device itself, are refused (status 8) by
# the listing, the undelete and the application of an undo file, each with
# one line naming the mount; nothing is written. The mount is ext2 (the
# host kernel may have no HPFS driver). An HPFS image's loop device that
# nothing has mounted is listed, written and put back by its undo file.
# Needs root and loop devices.
. "$(dirname "$0")/lib.sh"
U="$HPFS_BIN/hpfs-undelete"
need "$U" losetup mount umount mkfs.ext2 md5sum zcat
[ "$(id -u)" = 0 ] || skip "needs root for loop devices and mounts"
cd "$W"
loop_devices

# An undo file of an HPFS volume, made while nothing was mounted.
zcat "$HPFS_SRC/tests/hpfs/fixtures/linux_deleted.img.gz" > d.img
"$U" -f 16834 --undo d.undo d.img > /dev/null
truncate -s 32M m.img && mkfs.ext2 -q -F m.img
attach ml m.img || skip "no loop devices here"
mount_at "$ml" "$W/m" 2>/dev/null || skip "cannot mount ext2 here"
sync
sum=$(md5sum < m.img)
refused() {
  local rc=0
  "$@" > out.txt 2> err.txt || rc=$?
  [ "$rc" = 8 ] && grep -q "is mounted on $W/m" err.txt && [ "$(wc -l < err.txt)" = 1 ] ||
    { echo "status $rc"; cat out.txt err.txt; return 1; }
}
check "image of a mounted loop device: listing refused" refused "$U" m.img
check "image of a mounted loop device: undelete refused" refused "$U" --all m.img
check "image of a mounted loop device: undo file refused" refused "$U" --apply-undo d.undo m.img
check "the mounted loop device: listing refused" refused "$U" "$ml"
check "the mounted loop device: undelete refused" refused "$U" --all --undo x.undo "$ml"
check "no undo file was started" [ ! -e x.undo ]
sync
check "the image unchanged" [ "$(md5sum < m.img)" = "$sum" ]

# A block device that nothing has mounted: listed, written (opened
# exclusively), and put back by its undo file.
zcat "$HPFS_SRC/tests/hpfs/fixtures/linux_deleted.img.gz" > b.img
bsum=$(md5sum < b.img)
attach bl b.img
rc=0; "$U" "$bl" > bl-list.txt 2>&1 || rc=$?
check "block device: listed" grep -qE '^ +16834 +1234 file recoverable +\\a\\b\\c\.txt$' bl-list.txt
rc=0; "$U" -f 16834 --undo bl.undo "$bl" > bl-run.txt 2>&1 || rc=$?
check "block device: undeleted" grep -qx '16834 \\a\\b\\c.txt: undeleted as \\a\\b\\c.txt' bl-run.txt
rc=0; "$U" --apply-undo bl.undo > bl-apply.txt 2>&1 || rc=$?
check "block device: put back by the undo file, which names the device" [ "$rc" = 0 ]
losetup -d "$bl"
check "block device: the image's checksum as before" [ "$(md5sum < b.img)" = "$bsum" ]
finish
