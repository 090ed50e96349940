#!/usr/bin/env bash
# mkfs.hpfs, the mkfs-family front end: options, quiet runs, partitions,
# exit statuses, and `mkfs -t hpfs` finding it.
. "$(dirname "$0")/lib.sh"
MKFS="$HPFS_BIN/mkfs.hpfs"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$MKFS" "$AUDIT" sfdisk
cd "$W"
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }

status() { local want=$1; shift; set +e; "$@" > out.txt 2> err.txt < /dev/null; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
field() { sed -n "s/^$1=//p" audit.txt; }

truncate -s 100M img
check "a whole image" status 0 "$MKFS" -L MKFSVOL img
check "it says what it did" grep -q "Format complete" out.txt
check "no question is printed" bash -c '! grep -q "Do you want to continue" out.txt'
"$AUDIT" --drive C=img C: > audit.txt
check "sound" grep -qx sound=yes audit.txt
check "labelled" test "$(field label)" = MKFSVOL
check "quiet prints nothing" status 0 "$MKFS" -q -c img
check "quiet: stdout empty" test ! -s out.txt
check "quiet: stderr empty" test ! -s err.txt
check "-c kept a sound volume" sound --drive C=img C:
check "-w writes over the volume" status 0 "$MKFS" -q -w -LWIPED img
check "-w: the fill pattern" test "$(dd if=img bs=512 skip=150000 count=1 status=none | od -An -tx1 -N1 | tr -d ' ')" = f6
"$AUDIT" --drive C=img C: > audit.txt
check "-w: sound, label given joined to -L" test "$(field sound)/$(field label)" = yes/WIPED

truncate -s 128M disk.img
printf 'start=2048, size=60000, type=7\ntype=5\nsize=40000, type=83\n' | sfdisk -q disk.img >/dev/null
cp disk.img before.img
check "a partitioned image needs --partition" status 2 "$MKFS" disk.img
check "and says so" grep -q "partition table" err.txt
check "nothing written then" cmp -s disk.img before.img
check "--partition 5: the logical drive" status 0 "$MKFS" --partition 5 -L LOGICAL disk.img
check "partition 5 sound" sound --drive C=disk.img,part=5 C:
check "--partition=1" status 0 "$MKFS" -q --partition=1 disk.img
check "partition 1 sound" sound --drive C=disk.img,part=1 C:
check "a partition that is not there" status 7 "$MKFS" --partition 3 disk.img
check "a missing device" status 7 "$MKFS" nothere.img
check "no device: usage" status 2 "$MKFS"
check "an unknown option: usage" status 2 "$MKFS" -Z img
check "help" status 0 "$MKFS" --help
check "man page" test -s "$HPFS_SRC/format/mkfs.hpfs.8"

# Block devices: a loop device over a partitioned image, formatted through
# its partition node and through the whole disk with --partition.
if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && LOOP=$(losetup -f --show -P disk.img 2>/dev/null); then
  trap 'losetup -d "$LOOP" 2>/dev/null || true; rm -rf "$W"' EXIT
  for _ in $(seq 50); do [ -b "${LOOP}p1" ] && break; sleep 0.1; done
  if [ -b "${LOOP}p1" ]; then
    check "a partition node" status 0 "$MKFS" -L NODE "${LOOP}p1"
    check "blkid on the node" test "$(blkid -p -o value -s LABEL "${LOOP}p1")" = NODE
  fi
  check "the whole disk device, --partition 5" status 0 "$MKFS" --partition 5 -L LOOPLOG "$LOOP"
  check "blkid on the logical drive" test "$(blkid -p -o value -s LABEL -O $(( $(sfdisk -d disk.img | sed -n 's|^disk.img5 : start= *\([0-9]*\),.*|\1|p') * 512 )) "$LOOP")" = LOOPLOG
  losetup -d "$LOOP"
  trap 'rm -rf "$W"' EXIT
  check "partition 5 sound after the device run" sound --drive C=disk.img,part=5 C:
fi

if command -v mkfs >/dev/null; then
  truncate -s 50M viamkfs.img
  check "mkfs -t hpfs finds it" env PATH="$HPFS_BIN:$PATH" bash -c 'mkfs -t hpfs -L FAMILY viamkfs.img > out.txt 2>&1'
  "$AUDIT" --drive C=viamkfs.img C: > audit.txt
  check "through mkfs: sound and labelled" test "$(field sound)/$(field label)" = yes/FAMILY
fi
finish
