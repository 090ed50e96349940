#!/usr/bin/env bash
# ravelin through a pipe on diskettes and FAT volumes made by mkfs.fat: the
# command line and its exit codes, the boot-through bootstrap a diskette
# gets (and keeps out of with /B), FAT boot records repaired to the FAT
# form that fsck.fat and mtools accept, and a write-protected diskette.
# Every check looks at what reached the image.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" mkfs.fat fsck.fat mcopy mdir sfdisk cmp od
RAVELIN="$HPFS_BIN/ravelin"
cd "$W"

patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
bytes() { dd if="$1" bs=1 skip="$2" count="$3" status=none | od -An -v -tx1 | tr -d ' \n'; }
run() { set +e; "$RAVELIN" "$@" > run.out 2>&1; rc=$?; set -e; }
fat_sound() { fsck.fat -n "$1" > fsck.out 2>&1 || { cat fsck.out; return 1; }; ! grep -qi 'differ\|fix\|error' fsck.out; }
lists() { mdir -i "$1" ::/ > mdir.out 2>&1 && grep -q 'HELLO *TXT' mdir.out && grep -q 'SEQ *TXT' mdir.out &&
  mtype -i "$1" ::/SEQ.TXT | cmp -s - seq.txt; }

echo hello > HELLO.TXT; seq 1 5000 > seq.txt; cp seq.txt SEQ.TXT
mkfs.fat -C -i 12345678 fd.img 1440 > /dev/null
mcopy -i fd.img HELLO.TXT SEQ.TXT ::/
cp fd.img fresh.img
FD=(--drive A=fd.img)

# --- the command line
usage_case() { run "${FD[@]}" "$@"; [ "$rc" = 0 ] && grep -q '^ To repare a Boot Record type:$' run.out &&
  grep -q '^           Ravelin d: \[/B\] \[/2880\] \[/1440\] \[/720\] \[/1200\] \[/360\]$' run.out &&
  grep -q '^                           OS/2 Boot Record Repare$' run.out; }
check "no argument: banner and usage, exit 0" usage_case
check "C is usage" usage_case C
check "CC: is usage" usage_case CC:
check "1: is usage" usage_case 1:
check "/B before the drive is usage" usage_case /B A:
run Q: < /dev/null
check "an unbound letter is no local drive, exit 1" test "$rc" = 1
check "the drive-not-found message" grep -q '^  drive not found  rc = 15$' run.out
check "then the cannot-continue line" grep -q '^   Ravelin cannot continue$' run.out
run --drive A=missing.img A: < /dev/null
check "a drive that cannot be opened: exit 2" test "$rc" = 2
check "the in-use message" grep -q '^   Drive A: is in use by another process$' run.out
check "usage leaves the image alone" cmp -s fd.img fresh.img

# --- through a pipe the screen comes out as the lines a person reads on it
printf 'y' | "$RAVELIN" "${FD[@]}" A: > screen.out 2>&1
cat > screen.want <<'WANT'

                           OS/2 Boot Record Repare

                    The current Boot Record on drive A:

  Operating System      mkfs.fat     total sectors on volume            2880
  volume serial number  1234:5678    bytes per sector                    512
  volume label          NO NAME      sectors per track                    18
  format                FAT12        number of heads                       2
                                     hidden sectors                        0
                                     reserved sectors                      1
                                     media descriptor byte                F0
                                     extended boot record signature       29
                                     sectors per cluster                   1
                                     number of FATs                        2
                                     sectors per FAT                       9
                                     maximum root directory entries      224

   Please indicate whether the above information is
   correct for drive A:

     Please type Y or N

WANT
check "the first screen through a pipe, line for line" cmp screen.out screen.want
check "Y to the first question writes nothing on FAT" cmp -s fd.img fresh.img

# --- a good diskette: the boot-through bootstrap goes into the copy
# without a question, onto the disk only after Y.
printf 'nfnn' | "$RAVELIN" "${FD[@]}" a: > good-no.out 2>&1
check "good diskette: diagnosed as FAT" grep -q '^   Drive appears to have a FAT format$' good-no.out
check "good diskette: good" grep -q $'^\r   The OS/2 Boot Record is good$' good-no.out
check "good diskette: bootstrap added unasked" grep -q '^   Ravelin has added the boot-through bootstrap program$' good-no.out
check "good diskette: no correction question" bash -c "! grep -q 'Do you want Ravelin to modify' good-no.out"
check "diskette: no partition table question" bash -c "! grep -q 'Partition Table' good-no.out"
check "good diskette: N to the write leaves the disk" cmp -s fd.img fresh.img
printf 'nfny' | "$RAVELIN" "${FD[@]}" A: > good-yes.out 2>&1
check "good diskette: jump to the new bootstrap" test "$(bytes fd.img 0 3)" = eb4e90
check "good diskette: parameter block kept" test "$(bytes fd.img 11 25)" = "$(bytes fresh.img 11 25)"
# The extended block mkfs.fat wrote (drive number, signature 29, its label
# and type name) is the volume's own and stays under the new jump.
check "good diskette: its extended block kept under the new jump" test "$(bytes fd.img 36 3)$(bytes fd.img 43 19)" = "$(bytes fresh.img 36 3)$(bytes fresh.img 43 19)"
check "good diskette: signature 29" test "$(bytes fd.img 38 1)" = 29
check "good diskette: OEM name blank" test "$(dd if=fd.img bs=1 skip=3 count=8 status=none)" = "        "
check "good diskette: BIOS signature" test "$(bytes fd.img 510 2)" = 55aa
check "good diskette: messages area past the code cleared" test "$(bytes fd.img 384 124)" = "$(printf '00%.0s' $(seq 124))"
check "good diskette: only sector 0 changed" cmp -s <(dd if=fd.img bs=512 skip=1 status=none) <(dd if=fresh.img bs=512 skip=1 status=none)
check "good diskette: fsck.fat finds nothing" fat_sound fd.img
check "good diskette: mtools lists the files" lists fd.img
sectors fd.img 0 1 > boot-through.bin

# /B keeps the bootstrap; arguments after a size switch are not looked at.
keeps() { cp fresh.img fd.img; printf 'nfny' | "$RAVELIN" "${FD[@]}" "$@" > keep.out 2>&1
  ! grep -q 'has added the boot-through' keep.out && [ "$(bytes fd.img 0 3)" = "$(bytes fresh.img 0 3)" ] &&
  [ "$(bytes fd.img 62 446)" = "$(bytes fresh.img 62 446)" ]; }
adds() { cp fresh.img fd.img; printf 'nfny' | "$RAVELIN" "${FD[@]}" "$@" > add.out 2>&1
  grep -q 'has added the boot-through' add.out && [ "$(bytes fd.img 0 3)" = eb4e90 ]; }
check "/B keeps the bootstrap" keeps A: /B
check "/b keeps it" keeps A: /b
check "-b keeps it" keeps A: -b
check "A: /B /1440 uses both" keeps A: /B /1440
check "A: /1440 /B ignores /B" adds A: /1440 /B
check "/B2 is ignored" adds A: /B2
check "-1440 is the size switch" adds A: -1440 /B

# --- a zeroed FAT12 boot record: rebuilt in the FAT form
cp fresh.img fd.img; zero_sectors fd.img 0 1
printf 'nfynyn' | "$RAVELIN" "${FD[@]}" A: > fat12.out 2>&1
check "FAT12 zeroed: not formatted" grep -q '^   Drive does not appear to be formatted$' fat12.out
check "FAT12 zeroed: the FAT check lines" grep -q '^   Boot record does not show FAT as format$' fat12.out
check "FAT12 zeroed: the signature line" grep -q '^   Incorrect Extended Boot Record signature$' fat12.out
check "FAT12 zeroed: corrected" grep -q '^   The OS/2 Boot Record has been corrected$' fat12.out
check "FAT12 zeroed: good before the write" bash -c "grep 'Boot Record is' fat12.out | tail -1 | grep -q 'is good'"
check "FAT12 zeroed: the diskette parameter block is back" test "$(bytes fd.img 11 25)" = "$(bytes fresh.img 11 25)"
check "FAT12 zeroed: FAT form fields" test "$(bytes fd.img 38 1)$(dd if=fd.img bs=1 skip=43 count=19 status=none)" = "29NO NAME    FAT     "
check "FAT12 zeroed: bootstrap as on the good diskette" test "$(bytes fd.img 80 428)" = "$(bytes boot-through.bin 80 428)"
check "FAT12 zeroed: only sector 0 changed" cmp -s <(dd if=fd.img bs=512 skip=1 status=none) <(dd if=fresh.img bs=512 skip=1 status=none)
check "FAT12 zeroed: fsck.fat finds nothing" fat_sound fd.img
check "FAT12 zeroed: mtools lists the files" lists fd.img

# --- a write-protected diskette
cp fresh.img fd.img; echo "0 write 19" > protect.faults
set +e; printf 'nfny' | "$RAVELIN" --drive A=fd.img,faults=protect.faults A: > protected.out 2>&1; rc=$?; set -e
check "write-protected: exit code 4" test "$rc" = 4
check "write-protected: the message" grep -q '^   Write to boot record failed.  Disk is Write Protected.$' protected.out
check "write-protected: nothing written" cmp -s fd.img fresh.img

# --- FAT16 on a partition: damaged jump, type and partition entry
P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=6" | sfdisk -q disk.img > /dev/null
mkfs.fat -F 16 --offset $P -h $P -i 0badcafe disk.img 50000 > /dev/null 2>&1
mcopy -i disk.img@@$((P * 512)) HELLO.TXT SEQ.TXT ::/
cp disk.img fresh16.img
part() { dd if="$1" of="$2" bs=512 skip=$P count=100000 status=none; }
B=$((P * 512))
patch disk.img $B '\x00\x00\x00'; patch disk.img $((B + 54)) 'XXXXXXXX'; patch disk.img 450 '\x83'
printf 'nfynyy' | "$RAVELIN" --drive E=disk.img,part=1 E: > fat16.out 2>&1
check "FAT16: diagnosed as FAT" grep -q '^   Drive appears to have a FAT format$' fat16.out
check "FAT16: the type line" grep -q '^   Boot record does not show FAT as format$' fat16.out
check "FAT16: corrected" grep -q '^   The OS/2 Boot Record has been corrected$' fat16.out
check "FAT16: partition table question asked" grep -q '^   Do you want to write the Partition Table to disk?$' fat16.out
check "FAT16: entry type back to 6" test "$(bytes disk.img 450 1)" = 06
check "FAT16: parameter block kept" test "$(bytes disk.img $((B + 11)) 25)" = "$(bytes fresh16.img $((B + 11)) 25)"
check "FAT16: FAT form fields" test "$(dd if=disk.img bs=1 skip=$((B + 43)) count=19 status=none)" = "NO NAME    FAT     "
check "FAT16: jump to the partition stub" test "$(bytes disk.img $B 3)" = eb4e90
check "FAT16: nothing else written" cmp -s <(dd if=disk.img bs=512 skip=$((P + 1)) status=none) <(dd if=fresh16.img bs=512 skip=$((P + 1)) status=none)
part disk.img p16.img
check "FAT16: fsck.fat finds nothing" fat_sound p16.img
check "FAT16: mtools lists the files" lists disk.img@@$B
finish
