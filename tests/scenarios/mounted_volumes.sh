#!/usr/bin/env bash
# Mounted volumes are never written: an image whose loop device is mounted,
# the loop device itself, a second loop device of the same image, and a
# mounted partition of a disk, whether the disk is bound as an image, as
# its loop device or by the partition's own node. A whole disk whose only
# mounted partition lies elsewhere is still formatted, partition by
# partition. And a loop device and its image are one volume to the locks.
# The mounts are ext2 (the host kernel may have no HPFS driver); blkid is
# the judge of what survived. Needs root and loop devices.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
RAVELIN="$HPFS_BIN/ravelin"
CASTELLA="$HPFS_BIN/castella"
FACTS="$HPFS_BIN/drivefacts"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$MKFS" "$RAVELIN" "$CASTELLA" "$FACTS" "$AUDIT" losetup mount umount mkfs.ext2 blkid sfdisk partx
[ "$(id -u)" = 0 ] || skip "needs root for loop devices and mounts"
cd "$W"

loop_devices

truncate -s 8M probe.img && mkfs.ext2 -q -F probe.img
attach probe probe.img || skip "no loop devices here"
mount_at "$probe" "$W/probe" 2>/dev/null || skip "cannot mount ext2 here"

# fstype IMAGE [FIRST_SECTOR]: what blkid's low-level probe finds there,
# read from the image file itself (a loop device's page cache may hold
# older sectors than the file).
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
fstype() { blkid -p -O $(( ${2:-0} * 512 )) -o value -s TYPE "$1" 2>/dev/null || true; }
# run WANT_STATUS INPUT PROGRAM ARGS...
run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
# says_mounted MOUNTPOINT: one stderr line that names the mount and says what to do.
says_mounted() { [ "$(wc -l < err.txt)" = 1 ] && grep -q "is mounted on $1" err.txt && grep -q "unmount it" err.txt ||
  { echo "stderr:"; cat err.txt; return 1; }; }
pel_fail7() { printf '\n                         OS/2 HPFS Format Utility\n\n   Could not access drive C:  20\n   Pelmark cannot continue\n\n' > want.txt
  cmp -s out.txt want.txt || { cat -A out.txt; return 1; }; }

# --- an image with a mounted loop device
truncate -s 32M m.img && mkfs.ext2 -q -F m.img
attach ml m.img
mount_at "$ml" "$W/m"
sync  # what the mount wrote is in the file before the sectors are kept
attach second m.img   # a second loop device of the same image, not mounted
printf 'saved' > CASTELLA.CDR && truncate -s 10240 CASTELLA.CDR
sectors m.img 0 20 > m-head.bin

# name | program and arguments | its status | input
while IFS='|' read -r name status input args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  eval "set -- $args"
  check "$name: refused with $status" run "$status" "$input" "$@"
  check "$name: stderr says where it is mounted" says_mounted "$W/m"
  check "$name: still ext2" test "$(fstype m.img)" = ext2
  check "$name: its first 20 sectors unchanged" bash -c "cmp -s <(dd if=m.img bs=512 count=20 status=none) m-head.bin"
done <<EOF
mkfs.hpfs on the image|7||"$MKFS" m.img
mkfs.hpfs on its loop device|7||"$MKFS" "$ml"
pelmark on the image|7|y|"$PELMARK" --drive C=m.img C:
pelmark on its loop device|7|y|"$PELMARK" --drive C="$ml" C:
pelmark on a second loop device of the image|7|y|"$PELMARK" --drive C="$second" C:
ravelin on the image|2|nfyyyy|"$RAVELIN" --drive C=m.img C:
ravelin on its loop device|2|nfyyyy|"$RAVELIN" --drive C="$ml" C:
castella restore onto the image|0|cyy|"$CASTELLA" --drive C=m.img C: /R
EOF
check "pelmark keeps its numbered message" bash -c "printf y | '$PELMARK' --drive C=m.img C: > out.txt 2>/dev/null; true"
check "pelmark: the message byte for byte" pel_fail7
check "castella says it could not access the drive" bash -c "printf c | '$CASTELLA' --drive C=m.img C: /R 2>/dev/null | grep -q '^   Could not access drive C:$'"
check "no backup was made by the refused restore" test ! -e OLDCSTLA.CDR
check "drivefacts shows the mount" bash -c "'$FACTS' --drive C=m.img C: | grep -q '^   Mounted           .*is mounted on $W/m'"
check "castella save may still read the mounted image" bash -c "'$CASTELLA' --drive C=m.img C: /S 2>&1 | grep -q 'is not a valid HPFS volume'"
check "drivefacts still reads the mounted image" bash -c "'$FACTS' --drive C=m.img C: > /dev/null"

# --- a disk with two partitions, the first mounted
truncate -s 64M d.img
printf 'label: dos\nstart=2048, size=40000, type=83\nstart=43008, type=7\n' | sfdisk -q d.img
attach dl -P d.img
[ -b "${dl}p2" ] || partx -a "$dl" 2>/dev/null || true
[ -b "${dl}p1" ] && [ -b "${dl}p2" ] || skip "the kernel shows no partitions of $dl"
mkfs.ext2 -q "${dl}p1"
mount_at "${dl}p1" "$W/p1"
sync

while IFS='|' read -r name args; do
  [ -n "$name" ] || continue
  eval "set -- $args"
  check "$name: refused" run 7 y "$@"
  check "$name: stderr says where it is mounted" says_mounted "$W/p1"
  check "$name: the mounted partition is still ext2" test "$(fstype d.img 2048)" = ext2
done <<EOF
pelmark on the image, part=1|"$PELMARK" --drive C=d.img,part=1 C:
pelmark on the loop device, part=1|"$PELMARK" --drive C="$dl",part=1 C:
pelmark on the partition node|"$PELMARK" --drive C="${dl}p1" C:
mkfs.hpfs --partition 1 of the image|"$MKFS" --partition 1 d.img
EOF

# The other partition of the same disk is free to be formatted.
while IFS='|' read -r name args; do
  [ -n "$name" ] || continue
  eval "set -- $args"
  check "$name: formatted" run 0 y "$@"
  check "$name: partition 2 is HPFS" test "$(fstype d.img 43008)" = hpfs
  check "$name: partition 1 is still ext2" test "$(fstype d.img 2048)" = ext2
  check "$name: the volume is sound" sound --drive C=d.img,part=2 C:
  zero_sectors d.img 0 20 43008
done <<EOF
pelmark on the image, part=2|"$PELMARK" --drive C=d.img,part=2 C: OTHER
pelmark on the loop device, part=2|"$PELMARK" --drive C="$dl",part=2 C: OTHER
pelmark on the partition node p2|"$PELMARK" --drive C="${dl}p2" C: OTHER
mkfs.hpfs --partition 2 of the image|"$MKFS" --partition 2 d.img
mkfs.hpfs --partition 2 of the loop device|"$MKFS" --partition 2 "$dl"
EOF
check "ravelin on the mounted partition: exit 2" run 2 nfyyyy "$RAVELIN" --drive C=d.img,part=1 C:
check "ravelin: the partition is still ext2" test "$(fstype d.img 2048)" = ext2

# --- a partition mounted through a loop device with an offset into the
# disk image (mount -o loop,offset=...): only that stretch is taken.
truncate -s 64M o.img
printf 'label: dos\nstart=2048, size=40000, type=83\nstart=43008, type=7\n' | sfdisk -q o.img
attach ol -o $((2048 * 512)) --sizelimit $((40000 * 512)) o.img
mkfs.ext2 -q "$ol"
mount_at "$ol" "$W/o"
sync
check "offset loop: part=1 refused" run 7 y "$PELMARK" --drive C=o.img,part=1 C:
check "offset loop: stderr says where it is mounted" says_mounted "$W/o"
check "offset loop: part=1 still ext2" test "$(fstype o.img 2048)" = ext2
check "offset loop: part=2 formatted" run 0 y "$PELMARK" --drive C=o.img,part=2 C:
check "offset loop: part=2 is HPFS" test "$(fstype o.img 43008)" = hpfs
check "offset loop: part=1 is still ext2" test "$(fstype o.img 2048)" = ext2

# --- a loop device and its image are one volume to the locks: while one
# pelmark waits at its question with the drive locked, the other way in
# is refused.
truncate -s 32M f.img
attach fl f.img
hold() {
  rm -f q; mkfifo q
  "$PELMARK" --drive C="$1" C: < q > holder.txt 2>&1 & holder=$!
  exec 3> q
  for _ in $(seq 100); do grep -q "Please type Y or N" holder.txt && return 0; sleep 0.1; done
  echo "the holder never asked"; cat holder.txt; return 1
}
release() { printf n >&3; exec 3>&-; wait "$holder" || true; }
for pair in "f.img $fl" "$fl f.img"; do
  set -- $pair
  check "$1 held: the holder waits at its question" hold "$1"
  check "$1 held: $2 is refused" run 7 y "$PELMARK" --drive C="$2" C:
  check "$1 held: stderr says another process has it" grep -q "locked by another process" err.txt
  release
  check "$1 held: nothing was written to it" cmp -s <(head -c 1M f.img) <(head -c 1M /dev/zero)
done
check "once free, the image formats" run 0 y "$PELMARK" --drive C=f.img C:

finish
