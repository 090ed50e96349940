#!/usr/bin/env bash
# A volume keeps its label and blkid's view of it through a boot record
# repair (ravelin, through a pipe) and through a bootblock restore that
# repairs the boot record (castella): HPFS partitions and diskettes made by
# pelmark, a FAT diskette made by mkfs.fat. Only the serial number, blkid's
# UUID, may change: a repair gives the volume a new one.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" "$HPFS_BIN/castella" "$HPFS_BIN/pelmark" sfdisk blkid
RAVELIN="$HPFS_BIN/ravelin"
CASTELLA="$HPFS_BIN/castella"
cd "$W"

patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# view IMAGE [BYTE-OFFSET]: what blkid -p reports, but the UUID.
view() { blkid -p -o export ${2:+-O "$2"} "$1" | grep -v -e '^UUID=' -e '^DEVNAME=' | sort; }
# same_view NAME BEFORE-FILE IMAGE [BYTE-OFFSET]: the label, the type, no
# partition table, and nothing else of blkid's view changed.
same_view() { local name=$1 before=$2; shift 2
  view "$@" > "$name.after"
  check "$name: blkid names the same type" grep -qx "$(grep '^TYPE=' "$before")" "$name.after"
  check "$name: blkid shows the label" grep -qx "$(grep '^LABEL=' "$before")" "$name.after"
  check "$name: blkid sees no partition table" bash -c "! grep -q '^PTTYPE=' '$name.after'"
  check "$name: blkid's view is unchanged" cmp -s "$before" "$name.after"; }

# --- an HPFS partition: ravelin corrects a corrupt jump
P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: KEEPME > format.log 2>&1 || { cat format.log; exit 1; }
view disk.img $((P * 512)) > part.before
check "partition: blkid shows pelmark's label" grep -qx 'LABEL=KEEPME' part.before
cp disk.img pristine.img
patch disk.img $((P * 512)) '\xE9\x00\x00'
# No, HPFS, Yes (correct it), No (no editing), Yes (write), No (table).
printf 'nhynyn' | "$RAVELIN" --drive D=disk.img,part=1 D: > part.out 2>&1
check "partition: corrected" grep -aq '^   The OS/2 Boot Record has been corrected$' part.out
check "partition: the label in the corrected table" grep -aq '^  volume label          KEEPME ' part.out
same_view "ravelin on a partition" part.before disk.img $((P * 512))

# --- the same partition copied to another disk where it starts elsewhere,
# its boot sectors lost, its bootblock restored by castella: the saved boot
# record names the old place, so the restore repairs it
cp pristine.img disk.img
"$HPFS_BIN/castella" --drive D=disk.img,part=1 D: /S > save.out
Q=4096
truncate -s 64M moved.img
echo "start=$Q, size=100000, type=7" | sfdisk -q moved.img >/dev/null
dd if=disk.img of=moved.img bs=512 skip=$P seek=$Q count=100000 conv=notrunc status=none
head -c $((20 * 512)) /dev/zero | tr '\0' '\366' | dd of=moved.img bs=512 seek=$Q conv=notrunc status=none
"$CASTELLA" --drive D=moved.img,part=1 D: /R CASTELLA.DDR > moved.out 2>&1
check "moved partition: restored" grep -q '^   Restore successful$' moved.out
check "moved partition: the boot record names the new place" \
  test "$(od -An -tu4 -j $((Q * 512 + 28)) -N4 moved.img | tr -d ' ')" = $Q
same_view "castella on a moved partition" part.before moved.img $((Q * 512))
rm -f OLDCSTLA.*

# --- an HPFS diskette: ravelin adds the boot-through bootstrap
truncate -s 1440K fd.img
printf 'yy' | "$HPFS_BIN/pelmark" --drive A=fd.img A: DISKETTE > fdformat.log 2>&1 || { cat fdformat.log; exit 1; }
view fd.img > fd.before
check "diskette: blkid shows pelmark's label" grep -qx 'LABEL=DISKETTE' fd.before
cp fd.img fd-pristine.img
# No, HPFS, (good: the bootstrap is added unasked) No (no editing), Yes (write).
printf 'nhny' | "$RAVELIN" --drive A=fd.img A: > fd.out 2>&1
check "diskette: the bootstrap was added" grep -aq '^   Ravelin has added the boot-through bootstrap program$' fd.out
check "diskette: the boot-through jump on disk" test "$(od -An -tx1 -N3 fd.img | tr -d ' ')" = eb4e90
same_view "ravelin on an HPFS diskette" fd.before fd.img

# --- the diskette's bootblock restored from a save whose jump is corrupt:
# castella repairs the boot record it wrote
cp fd-pristine.img fd.img
"$CASTELLA" --drive A=fd.img A: /S > fdsave.out
patch CASTELLA.ADR 0 '\xE9\x00\x00'
printf 'y' | "$CASTELLA" --drive A=fd.img A: /R > fdrestore.out 2>&1
check "diskette restore: restored" grep -q '^   Restore successful$' fdrestore.out
check "diskette restore: the boot record repaired" test "$(od -An -tx1 -N3 fd.img | tr -d ' ')" = eb4e90
same_view "castella on an HPFS diskette" fd.before fd.img
rm -f OLDCSTLA.*

# --- a FAT diskette with a label: ravelin keeps its extended block
if command -v mkfs.fat >/dev/null; then
  rm -f fat.img; mkfs.fat -C -n FATLABEL -i 1234ABCD fat.img 1440 > /dev/null
  view fat.img > fat.before
  check "FAT diskette: blkid shows the label in the boot record" grep -qx 'LABEL_FATBOOT=FATLABEL' fat.before
  printf 'nfny' | "$RAVELIN" --drive A=fat.img A: > fat.out 2>&1
  check "FAT diskette: the bootstrap was added" grep -aq '^   Ravelin has added the boot-through bootstrap program$' fat.out
  view fat.img > fat.after
  check "FAT diskette: blkid's view is unchanged" cmp -s fat.before fat.after
  check "FAT diskette: no partition table" bash -c "! grep -q '^PTTYPE=' fat.after"
fi
finish
