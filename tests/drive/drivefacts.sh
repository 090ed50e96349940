#!/usr/bin/env bash
# drivefacts on real images, as a user runs it: disks partitioned by
# sfdisk (primary and logical), diskettes, unpartitioned images, and the
# bindings it must refuse.
source "$(dirname "$0")/../scenarios/lib.sh"
need sfdisk "$HPFS_BIN/drivefacts"
df="$HPFS_BIN/drivefacts"

disk=$W/disk.img
truncate -s 64M "$disk"
printf 'label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=100000, type=5\nstart=24576, size=20480, type=7\nstart=47104, size=20480, type=6\n' \
  | sfdisk -q "$disk"

# field NAME: the value of one line of the last output.
field() { sed -n "s/^   $1 *//p" "$W/out"; }
run() { "$df" "$@" > "$W/out" 2>&1; }

run --drive C="$disk" C:
check "default picks partition 1" grep -q "Partitioned       yes: partition 1, type 07, starts at medium sector 2048" "$W/out"
check "partTableSector of a primary" [ "$(field partTableSector)" = -2048 ]
check "hidden sectors of a primary" [ "$(field 'Hidden sectors')" = 2048 ]
check "size of a primary" [ "$(field 'Total sectors')" = 20480 ]

run --drive d="$disk",part=6 d:
check "logical drive 6" grep -q "partition 6, type 06, starts at medium sector 47104" "$W/out"
check "partTableSector of a logical drive" [ "$(field partTableSector)" = -2048 ]
check "not removable" [ "$(field Removable)" = no ]

fl=$W/floppy.img
truncate -s 1440K "$fl"
run --drive A="$fl" A:
check "a 1.44 MB image is a diskette" [ "$(field Removable)" = "yes, diskette drive of 1440 KB" ]
check "diskettes are not partitioned" [ "$(field Partitioned)" = no ]
check "diskette geometry" [ "$(field Geometry)" = "2 heads, 18 sectors per track, 80 cylinders" ]

plain=$W/plain.img
truncate -s 10M "$plain"
run --drive X="$plain" x
check "an unpartitioned image" [ "$(field Partitioned)" = no ]
check "its size" [ "$(field 'Total sectors')" = 20480 ]

# Refusals: a clear message and a nonzero exit, never a crash; a malformed
# --drive is 64, as in every program.
refuse() {
  local what=$1 code=$2 text=$3; shift 3
  local rc=0
  "$df" "$@" > "$W/out" 2>&1 || rc=$?
  if [ "$rc" = "$code" ] && grep -q -- "$text" "$W/out"; then ok "$what"; else bad "$what (rc $rc)"; cat "$W/out"; fi
}
refuse "missing image" 2 "No such file" --drive X="$W/none.img" X:
refuse "unbound letter" 2 "not bound" --drive X="$plain" Y:
refuse "bound twice" 64 "bound twice" --drive X="$plain" --drive x="$disk" X:
refuse "unknown option" 64 "unknown drive option" --drive X="$plain",partition=1 X:
refuse "no such partition" 2 "partition 3 does not exist" --drive X="$disk",part=3 X:
refuse "part= on an unpartitioned image" 2 "no partition table" --drive X="$plain",part=1 X:

# A partition entry that runs past the end of the disk: drivefacts opens
# the lenient way and says so.
cp "$disk" "$W/long.img"
printf '\x00\x00\x10\x00' | dd of="$W/long.img" bs=1 seek=$((446 + 12)) conv=notrunc status=none
run --drive X="$W/long.img" X:
check "an entry past the end is reported" grep -q "Truncated         the entry gives 1048576 sectors" "$W/out"
check "and the volume ends with the disk" [ "$(field 'Total sectors')" = $((131072 - 2048)) ]

finish
