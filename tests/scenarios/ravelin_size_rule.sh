#!/usr/bin/env bash
# One size rule for the boot record: its 16-bit sector count, or the 32-bit
# one when the 16-bit one is 0. A boot record whose 16-bit count was set to
# 0x1234 (4660) beside the sound 32-bit total of a 612352-sector partition
# is read by that rule on every path that sizes the volume, each compared
# with the same path on the sound record:
#   the drive binding and drivefacts size the volume by its partition
#   entry, whatever the count says, so the stray count changes neither;
#   the volume check of castella's save knows the device's size and passes;
#   the display shows the 4660 sectors the record now claims;
#   the boot record check calls that wrong, in ravelin and in castella's
#   restore, and both repairs write 0 and 612352.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" "$HPFS_BIN/castella" "$HPFS_BIN/pelmark" "$HPFS_BIN/drivefacts" sfdisk od
cd "$W"

P=2048
N=612352
B=$((P * 512))
truncate -s $(((P + N) * 512)) disk.img
echo "start=$P, size=$N, type=7" | sfdisk -q disk.img >/dev/null
feed y "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: SIZES > format.log 2>&1 || { cat format.log; exit 1; }
cp disk.img sound.img
cp disk.img stray.img
printf '\x34\x12' | dd of=stray.img bs=1 seek=$((B + 19)) conv=notrunc status=none

u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# Each path prints what it makes of the volume in $1 (sound or stray); the
# paths that write work on a copy.
DRIVE=(--drive D=work.img,part=1)
fresh() { cp "$1.img" work.img; }
binding() { fresh "$1"; "$HPFS_BIN/drivefacts" "${DRIVE[@]}" D: | sed -n 's/^   Total sectors *//p'; }
saved() { fresh "$1"; rm -f CASTELLA.DDR
  "$HPFS_BIN/castella" "${DRIVE[@]}" D: /S > save.out 2>&1 || true
  if grep -qx "   Create CASTELLA.DDR successful" save.out; then echo saved; else echo refused; fi; }
# The current boot record's display, left at the H/F question unanswered:
# nothing is written.
show() { feed n "$HPFS_BIN/ravelin" "${DRIVE[@]}" D: > show.out 2>&1 || true
  grep -a -m1 'total sectors on volume' show.out | awk '{ print $NF }'; }
display() { fresh "$1"; show; }
# No, HPFS, then the end of input: the check's verdict, nothing corrected.
verdict() { fresh "$1"
  feed nh "$HPFS_BIN/ravelin" "${DRIVE[@]}" D: > check.out 2>&1 || true
  if grep -aqx $'\r   The OS/2 Boot Record is good' check.out; then echo good
  elif grep -aqx $'\r   The OS/2 Boot Record is not good' check.out; then echo "not good"
  else echo none; fi; }
# No, HPFS, Yes (correct it), No (no editing), Yes (write), No (table):
# the two counts on disk afterwards.
repaired() { fresh "$1"
  feed nhynyn "$HPFS_BIN/ravelin" "${DRIVE[@]}" D: > repair.out 2>&1 || echo "exit $?"
  echo "$(u16 work.img $((B + 19))) $(u32 work.img $((B + 32)))"; }
# The volume's own bootblock saved and restored (the FDISK warning answered
# yes): the restore checks the boot record it wrote and repairs it.
restored() { fresh "$1"; rm -f CASTELLA.DDR OLDCSTLA.*
  "$HPFS_BIN/castella" "${DRIVE[@]}" D: /S > save.out 2>&1
  feed y "$HPFS_BIN/castella" "${DRIVE[@]}" D: /R > restore.out 2>&1 || echo "exit $?"
  grep -qx "   Restore successful" restore.out || echo "no success"
  echo "$(u16 work.img $((B + 19))) $(u32 work.img $((B + 32)))"; }

#    path       sound record         stray 16-bit count
rows=(
  "binding   | $N                  | $N"
  "saved     | saved                | saved"
  "display   | $N                  | 4660"
  "verdict   | good                 | not good"
  "repaired  | 0 $N                | 0 $N"
  "restored  | 0 $N                | 0 $N"
)
for row in "${rows[@]}"; do
  IFS='|' read -r path sound stray <<< "$row"
  path=$(echo $path); sound=$(echo $sound); stray=$(echo $stray)
  got=$($path sound | tr '\n' ' ' | sed 's/ $//')
  check "$path, sound record: $sound" test "$got" = "$sound"
  got=$($path stray | tr '\n' ' ' | sed 's/ $//')
  check "$path, stray 16-bit count: $stray (got $got)" test "$got" = "$stray"
done
# The repairs of the stray count keep the rest of the record's view.
fresh stray
feed nhynyn "$HPFS_BIN/ravelin" "${DRIVE[@]}" D: > repair.out 2>&1
check "the repair keeps the label" test "$(dd if=work.img bs=1 skip=$((B + 43)) count=5 status=none)" = SIZES
check "the repaired record then shows the volume's size" test "$(show)" = "$N"
finish
