#!/usr/bin/env bash
# ravelin on an HPFS partition formatted by pelmark, driven through a pipe
# as a user answers it: damaged boot records and a damaged partition entry
# are diagnosed, corrected and written after the questions; every check
# looks at what reached the disk byte for byte, the volume check passes
# afterwards and the kernel driver mounts the repaired volume strictly and
# finds the files it wrote before.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" "$HPFS_BIN/pelmark" "$HPFS_TEST_BIN/checkvolume" sfdisk cmp od
RAVELIN="$HPFS_BIN/ravelin"
cd "$W"

P=2048                       # first sector of the partition
B=$((P * 512))               # its boot record's byte offset in the image
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: TEST > format.log 2>&1 || { cat format.log; exit 1; }
DRIVE=(--drive D=disk.img,part=1)

if have_vm; then
  check "files written by the kernel driver" vm disk.img 'set -e; mkdir -p dir/sub; seq 1 20000 > dir/sub/seq.txt; echo hello > hello.txt'
fi
cp disk.img pristine.img
sectors pristine.img 0 1 $P > pristine0.bin
SPARE_STATUS=$(((P + 17) * 512 + 8))

# patch FILE BYTE-OFFSET PRINTF-TEXT
patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# The formatter leaves status 0x20 in the spareblock; every HPFS run of
# ravelin that gets past the first question clears it without asking.
check "the formatter left a spareblock status to clear" test "$(od -An -tx4 -j $SPARE_STATUS -N4 pristine.img | tr -d ' ')" = 00000020
cp pristine.img clean.img; patch clean.img $SPARE_STATUS '\0\0\0\0'
volume_sound() { "$HPFS_TEST_BIN/checkvolume" "${DRIVE[@]}" D: > check.out && grep -q '^check 00000 hpfs 1 boot 0 part 0$' check.out; }
# No sector but the listed ones (image sector numbers) differs between two
# images. A repair within the second of the format gives the serial number
# it had, and may leave the sector as it was before the damage.
only_changed() { local a=$1 b=$2; shift 2
  local got; got=$(cmp -l "$a" "$b" | awk '{print int(($1 - 1) / 512)}' | sort -un | tr '\n' ' ')
  local s; for s in $got; do case " $* " in *" $s "*) ;; *) echo "changed sectors: $got"; return 1 ;; esac; done; }
# The serial number the last table in OUT shows, as its four bytes on disk.
serial_bytes() { local s; s=$(grep -a 'volume serial number' "$1" | tail -1 | awk '{print $4}')
  printf '\\x%s\\x%s\\x%s\\x%s' "${s:7:2}" "${s:5:2}" "${s:2:2}" "${s:0:2}"; }
# The boot record FixOBR's HPFS form makes of pelmark's: a new serial number,
# the label kept when the damage left it whole (pelmark pads it with blanks),
# and, when the bootstrap was replaced, 0x180..0x1BF cleared; pelmark's
# identification block at 0x1C0..0x1FB stays where the damage left it.
expected_obr() { local out=$1 replaced=$2
  cp pristine0.bin expected.bin
  patch expected.bin 39 "$(serial_bytes "$out")"
  if ! grep -a 'volume label' "$out" | tail -1 | grep -q 'label          TEST'; then
    patch expected.bin 43 '\0\0\0\0\0\0\0\0\0\0\0'
  fi
  if [ "$replaced" = yes ]; then
    dd if=/dev/zero of=expected.bin bs=1 seek=384 count=64 conv=notrunc status=none
    cmp -s <(dd if=damaged0.bin bs=1 skip=448 count=60 status=none) <(dd if=pristine0.bin bs=1 skip=448 count=60 status=none) ||
      dd if=/dev/zero of=expected.bin bs=1 seek=448 count=60 conv=notrunc status=none
  fi
  return 0; }

# repair NAME REPLACED DAMAGE-COMMAND: damage the pristine copy, answer
# No, HPFS, Yes (correct it), No (no editing), Yes (write), No (table).
repair() { local name=$1 replaced=$2; shift 2
  cp pristine.img disk.img; "$@"; sectors disk.img 0 1 $P > damaged0.bin
  set +e; printf 'nhynyn' | "$RAVELIN" "${DRIVE[@]}" D: > "$name.out" 2>&1; local rc=$?; set -e
  check "$name: exit code 0" test "$rc" = 0
  check "$name: diagnosed as HPFS" grep -aq '^   Drive appears to have an HPFS format$' "$name.out"
  check "$name: found not good" grep -aq $'^\r   The OS/2 Boot Record is not good$' "$name.out"
  check "$name: corrected" grep -aq '^   The OS/2 Boot Record has been corrected$' "$name.out"
  check "$name: good before the write" bash -c "grep -a 'Boot Record is' '$name.out' | tail -1 | grep -q 'is good'"
  expected_obr "$name.out" "$replaced"
  check "$name: sector 0 as the repair makes it" cmp <(sectors disk.img 0 1 $P) expected.bin
  check "$name: nothing else written, the spareblock cleaned" only_changed disk.img clean.img $P
  check "$name: the volume check passes" volume_sound
  if have_vm; then
    check "$name: the kernel driver mounts it strictly and finds the files" \
      vm disk.img 'set -e; seq 1 20000 | cmp - dir/sub/seq.txt; grep -qx hello hello.txt' --ro --check strict
  fi
}

# The whole boot record zeroed: the bootstrap comes back, and the parameter
# block from the device.
repair zeroed yes zero_sectors disk.img 0 1 $P
check "zeroed: the checks named the damage" grep -aq '^   Boot Record does not show HPFS as format$' zeroed.out
check "zeroed: the corrected table shows the parameters" grep -aq '^                                     hidden sectors                     2048$' zeroed.out
repair jump yes patch disk.img $B '\xE9\x00\x00'
repair parameters no patch disk.img $((B + 24)) '\x00\x00\x00\x00\x00\x00\x00\x00'
check "parameters: the damaged table was shown" grep -aq '^  volume label          TEST         sectors per track                     0$' parameters.out
repair label no patch disk.img $((B + 43)) 'T\x01\x1b[2J\x07\t'
check "label: shown with its control characters made safe" grep -aq $'^  volume label          T\u263a \\[2J\\.      sectors per track' label.out
check "label: no escape character reached the output" bash -c "! grep -aq $'\x1b' label.out"

# A wrong jump answered No to the correction and to the write: untouched.
cp clean.img disk.img; patch disk.img $B '\xE9\x00\x00'; cp disk.img damaged.img
printf 'nhnnn' | "$RAVELIN" "${DRIVE[@]}" D: > declined.out 2>&1
check "declined: nothing written" cmp -s disk.img damaged.img
check "declined: not good after the questions" bash -c "grep -a 'Boot Record is' declined.out | tail -1 | grep -q 'not good'"

# The partition entry's type byte damaged: corrected and written on Yes.
cp clean.img disk.img; patch disk.img 450 '\x83'
printf 'nhnny' | "$RAVELIN" "${DRIVE[@]}" D: > parttype.out 2>&1
check "part type: the table question is asked" grep -aq '^   Do you want to write the Partition Table to disk?$' parttype.out
check "part type: the boot record was good" grep -aq $'^\r   The OS/2 Boot Record is good$' parttype.out
check "part type: the disk is as before the damage" cmp -s disk.img clean.img
cp clean.img disk.img; patch disk.img 450 '\x83'; cp disk.img damaged.img
printf 'nhnnn' | "$RAVELIN" "${DRIVE[@]}" D: > parttype-no.out 2>&1
check "part type: No leaves the table as it was" cmp -s disk.img damaged.img

# Yes to the first question on a volume with a dirty spareblock: only the
# spareblock's status word is written.
cp clean.img disk.img; patch disk.img $SPARE_STATUS '\x01\x01\x00\x00'
set +e; printf 'y' | "$RAVELIN" "${DRIVE[@]}" D: > dirty.out 2>&1; rc=$?; set -e
check "dirty: exit code 0" test "$rc" = 0
check "dirty: no other question" bash -c "[ \$(grep -ac 'Please type' dirty.out) = 1 ]"
check "dirty: the disk equals the clean one" cmp -s disk.img clean.img

# The whole repair, then editing a field, written: the edited value is on disk.
cp pristine.img disk.img; zero_sectors disk.img 0 1 $P
# One answer a line: the line end after a key belongs to the key.
{ printf 'n\nh\ny\ny\n'; printf '\n%.0s' $(seq 9); printf '32\n16\n\n\n\n\nWORK\n\n'; printf 'y\nn\n'; } |
  "$RAVELIN" "${DRIVE[@]}" D: > edit.out 2>&1
check "edit: the modified table is shown" grep -aq '^   Modified OBR:$' edit.out
check "edit: label on disk" test "$(sectors disk.img 0 1 $P | dd bs=1 skip=43 count=11 status=none | od -An -c | tr -s ' ')" = " W O R K \0 \0 \0 \0 \0 \0 \0"
check "edit: geometry on disk" test "$(od -An -tu2 -j $((B + 24)) -N4 disk.img | tr -s ' ')" = " 32 16"
check "edit: the volume check passes" volume_sound

# A write-protected partition: the message, the run goes on, exit code 4
# (a write failed).
cp pristine.img disk.img; zero_sectors disk.img 0 1 $P; cp disk.img damaged.img
echo "0 write 19" > protect.faults
set +e; printf 'nhynyy' | "$RAVELIN" --drive D=disk.img,part=1,faults=protect.faults D: > protected.out 2>&1; rc=$?; set -e
check "protected: exit code 4" test "$rc" = 4
check "protected: the write-protect message" grep -aq '^   Write to boot record failed.  Disk is Write Protected.$' protected.out
check "protected: the table question still follows" grep -aq '^   Do you want to write the Partition Table to disk?$' protected.out
check "protected: boot record not written" cmp <(sectors disk.img 0 1 $P) <(sectors damaged.img 0 1 $P)

# The other write failures, each reported and passed over; the run ends
# with exit code 4.
write_fails() { local rule=$1 text=$2
  cp clean.img disk.img; zero_sectors disk.img 0 1 $P
  echo "$rule" > fail.faults
  set +e; printf 'nhynyy' | "$RAVELIN" --drive D=disk.img,part=1,faults=fail.faults D: > fail.out 2>&1; local rc=$?; set -e
  [ "$rc" = 4 ] && grep -aqxF -- "$text" fail.out; }
check "sector not found at the boot record" write_fails "0 write 27" "   Write to boot record failed.  Sector not found."
check "another failure at the boot record" write_fails "0 write 29" "   Write to boot record failed.  Return Code 29"
check "a failed partition table write" write_fails "-$P write 29" "   Write to partition table failed rc = 29"
finish
