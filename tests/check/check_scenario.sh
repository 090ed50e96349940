#!/usr/bin/env bash
# The volume checks on volumes pelmark made: clean after the format, clean
# after the kernel's driver has written to them, and the right report for
# each structure damaged on disk.
. "${HPFS_SRC:?}/tests/scenarios/lib.sh"
need "$HPFS_BIN/pelmark" "$HPFS_TEST_BIN/checkvolume" sfdisk od
cd "$W"

# put32 IMAGE SECTOR BYTE VALUE [OFFSET]: a little-endian word into a sector.
put32() {
  local v=$4
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek=$(( (${5:-0} + $2) * 512 + $3 )) conv=notrunc status=none
}
put8() { printf "$(printf '\\x%02x' "$4")" | dd of="$1" bs=1 seek=$(( (${5:-0} + $2) * 512 + $3 )) conv=notrunc status=none; }
get32() { od -An -tu4 -j $(( (${4:-0} + $2) * 512 + $3 )) -N4 "$1" | tr -d ' '; }

# check_is WHAT IMAGE DRIVE-OPTIONS WANT-FIRST-LINE [REPORT-LINE...]
check_is() {
  local what=$1 img=$2 opts=$3 want=$4; shift 4
  local out
  out=$("$HPFS_TEST_BIN/checkvolume" --drive "C=$img$opts" C: 2>&1) || { bad "$what: checkvolume failed: $out"; return; }
  local expect=$want
  for line in "$@"; do expect+=$'\n'"   $line"; done
  if [ "$out" = "$expect" ]; then ok "$what"; else bad "$what"; printf 'got:\n%s\nwant:\n%s\n' "$out" "$expect"; fi
}

format_partition() {  # IMAGE SIZE-MB START SECTORS
  truncate -s "$2M" "$1"
  echo "start=$3, size=$4, type=7" | sfdisk -q "$1" >/dev/null
  printf 'y' | "$HPFS_BIN/pelmark" --drive "C=$1,part=1" C: > "$1.log" 2>&1 || { cat "$1.log"; exit 1; }
}

# --- freshly formatted volumes pass every check
P=2048
format_partition small.img 32 $P 30000
check_is "small partition is clean" small.img ,part=1 "check 00000 hpfs 1 boot 0 part 0"
format_partition large.img 110 $P 200000
check_is "large partition is clean" large.img ,part=1 "check 00000 hpfs 1 boot 0 part 0"
truncate -s 1440K floppy.img
if printf 'yyy' | "$HPFS_BIN/pelmark" --drive "C=floppy.img,removable" C: > floppy.log 2>&1; then
  check_is "diskette is clean" floppy.img ,removable "check 00000 hpfs 1 boot 0 part 0"
else
  bad "pelmark formats a diskette"; cat floppy.log
fi

# --- after the kernel driver has filled the root directory past one dnode
if have_vm; then
  cp small.img used.img
  check "kernel driver writes files and directories" vm used.img \
    'set -e; for i in $(seq 1 400); do echo $i > "a rather long file name number $i.txt"; done; mkdir -p d1/d2; seq 1 50000 > d1/d2/big.txt'
  check_is "volume written by the kernel driver is clean" used.img ,part=1 "check 00000 hpfs 1 boot 0 part 0"
fi

# --- each structure damaged in turn (on copies of the small volume)
damaged() { cp small.img dmg.img; }
ROOT=$(get32 small.img 16 12 $P)
BITMAPLIST=$(get32 small.img 16 24 $P)
BADLIST=$(get32 small.img 16 32 $P)
HOTFIX=$(get32 small.img 17 12 $P)

damaged; zero_sectors dmg.img 0 1 $P
check_is "zeroed boot record" dmg.img ,part=1 "check 00003 hpfs 1 boot 1 part 0" \
  "Boot Record does not show HPFS as format" "Boot Record shows incompatible sector size"

damaged; zero_sectors dmg.img 16 1 $P
check_is "zeroed superblock" dmg.img ,part=1 "check 01310 hpfs 0 boot 0 part 0" \
  "Incorrect Superblock signature" "Could not find Root Directory" "Bitmap List read failed" \
  "Bad Sector Map read failed"

damaged; zero_sectors dmg.img 17 1 $P
check_is "zeroed spareblock" dmg.img ,part=1 "check 08020 hpfs 0 boot 0 part 0" \
  "Incorrect Spareblock signature" "Hot-Fix Map read failed"

damaged; put32 dmg.img 16 16 29996 $P
check_is "superblock size short of the volume" dmg.img ,part=1 "check 00080 hpfs 1 boot 0 part 0" \
  "Superblock lists incorrect total sectors on volume"

damaged; zero_sectors dmg.img "$BITMAPLIST" 4 $P
check_is "zeroed bitmap list" dmg.img ,part=1 "check 00400 hpfs 1 boot 0 part 0" "Invalid entry in Bitmap List"

damaged; put32 dmg.img "$BITMAPLIST" 4 3 $P
check_is "bitmap list entry in the bootblock" dmg.img ,part=1 "check 00400 hpfs 1 boot 0 part 0" \
  "Invalid entry in Bitmap List"

damaged; put32 dmg.img 16 24 4000000000 $P
check_is "bitmap list outside the volume" dmg.img ,part=1 "check 00200 hpfs 1 boot 0 part 0" "Bitmap List read failed"

damaged; put32 dmg.img 16 20 3000 $P
check_is "more than 2040 bad sectors" dmg.img ,part=1 "check 02800 hpfs 1 boot 0 part 0" \
  "Superblock lists more than 2040 bad sectors" "Bad Sector Map has invalid sectors listed"

damaged; put32 dmg.img 16 32 29999 $P
check_is "bad sector list past the end" dmg.img ,part=1 "check 01000 hpfs 1 boot 0 part 0" "Bad Sector Map read failed"

damaged; put32 dmg.img "$BADLIST" 4 31000 $P; put32 dmg.img 16 20 1 $P
check_is "bad sector outside the volume" dmg.img ,part=1 "check 02000 hpfs 1 boot 0 part 0" \
  "Bad Sector Map has invalid sectors listed"

damaged; put32 dmg.img "$BADLIST" 8 777 $P
check_is "bad sector list longer than counted" dmg.img ,part=1 "check 04000 hpfs 1 boot 0 part 0" \
  "Bad Sector Map has too many sectors listed"

damaged; zero_sectors dmg.img "$HOTFIX" 4 $P
check_is "zeroed hot-fix list" dmg.img ,part=1 "check 10000 hpfs 1 boot 0 part 0" "Invalid Hot-Fix Map"

damaged; put32 dmg.img 17 20 500 $P
check_is "hot-fix maximum above 100" dmg.img ,part=1 "check 18000 hpfs 1 boot 0 part 0" \
  "Hot-Fix Map read failed" "Invalid Hot-Fix Map"

damaged; zero_sectors dmg.img "$ROOT" 1 $P
check_is "zeroed root fnode" dmg.img ,part=1 "check 00100 hpfs 1 boot 0 part 0" "Could not find Root Directory"

damaged; put8 dmg.img 0 450 6
check_is "partition entry of FAT type" dmg.img ,part=1 "check 00000 hpfs 1 boot 0 part 1"

damaged; put32 dmg.img 0 28 12 $P
check_is "boot record hidden sectors of another place" dmg.img ,part=1 "check 00000 hpfs 1 boot 8 part 0"

# A truncated image: the partition runs past the end of the disk file,
# which the binding also says on stderr.
damaged; truncate -s $(( (P + 25000) * 512 )) dmg.img
check_is "truncated image" dmg.img ,part=1 \
  "checkvolume: warning: dmg.img: partition 1 runs past the end of the medium: sectors 2048 to 32047, the medium has 27048 sectors"$'\n'"check 004C0 hpfs 1 boot 9 part 0" \
  "Could not find entry in Partition Table" "Superblock lists incorrect total sectors on volume" \
  "Invalid entry in Bitmap List"

finish
