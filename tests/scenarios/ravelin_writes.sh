#!/usr/bin/env bash
# ravelin through a pipe: a write counts only once it is on stable storage
# (a flush that fails is reported like a failed write, for the boot record,
# the partition table and the spareblock); a boot record whose 16-bit
# sector count contradicts its 32-bit one is not good and gets corrected;
# the editor stores a number beyond 32 bits as 4294967295. A run with a
# failed write or flush ends with exit code 4 (a read-only image too), a
# sound run with 0.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" "$HPFS_BIN/pelmark" sfdisk cmp od
RAVELIN="$HPFS_BIN/ravelin"
cd "$W"

P=2048
B=$((P * 512))
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: WRITES > format.log 2>&1 || { cat format.log; exit 1; }
cp disk.img pristine.img
SPARE_STATUS=$(((P + 17) * 512 + 8))

patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# run NAME ANSWERS [FAULT-RULE]: ravelin on D: with the answers piped in;
# a run with a fault rule must end with 4 (a write failed), one without
# with 0.
run() { local name=$1 answers=$2 rule=${3:-} want=0
  local opts=disk.img,part=1
  if [ -n "$rule" ]; then echo "$rule" > "$name.faults"; opts=$opts,faults=$name.faults; want=4; fi
  local rc=0; feed "$answers" "$RAVELIN" --drive D=$opts D: > "$name.out" 2>&1 || rc=$?
  check "$name: exit code $want" test "$rc" = "$want"; }
says() { grep -aqxF -- "$2" "$1.out"; }

# --- writes whose flush fails are reported with the flush's code
cp pristine.img disk.img; patch disk.img $B '\xE9\x00\x00'
# No, HPFS, Yes (correct), No (no editing), Yes (write), No (table).
run obr-flush nhynyn "0 flush 29"
check "boot record flush fails: reported" says obr-flush "   Write to boot record failed.  Return Code 29"
cp pristine.img disk.img; patch disk.img 450 '\x83'
# No, HPFS, (good) No (no editing), No (boot record), Yes (table).
run table-flush nhnny "-$P flush 29"
check "partition table flush fails: reported" says table-flush "   Write to partition table failed rc = 29"
check "partition table flush fails: the boot record was good" says table-flush $'\r   The OS/2 Boot Record is good'
cp pristine.img disk.img
run spare-flush y "17 flush 29"
check "spareblock flush fails: reported" says spare-flush "   Write to spareblock failed rc = 29"
cp pristine.img disk.img
run spare-write y "17 write 29"
check "spareblock write fails: reported" says spare-write "   Write to spareblock failed rc = 29"
check "spareblock write fails: its status word stays" test "$(u32 disk.img $SPARE_STATUS)" = 32
# The same runs with nothing failing say nothing of the kind.
cp pristine.img disk.img; patch disk.img $B '\xE9\x00\x00'
run obr-ok nhynyn
check "a sound write: no failure reported" bash -c "! grep -aq 'failed' obr-ok.out"
check "a sound write: the jump on disk" test "$(od -An -tx1 -j $B -N3 disk.img | tr -d ' ')" = eb4e90
# A failure of the boot record write itself, with the partition table
# written soundly after it: still 4.
cp pristine.img disk.img; patch disk.img $B '\xE9\x00\x00'
run obr-write nhynyy "0 write 29"
check "boot record write fails: reported" says obr-write "   Write to boot record failed.  Return Code 29"
check "boot record write fails: the table still written" bash -c "! grep -aq 'partition table failed' obr-write.out"
# A sound spareblock clean on the yes path ends with 0.
cp pristine.img disk.img
run spare-ok y
check "a sound spareblock clean: the status word cleared" test "$(u32 disk.img $SPARE_STATUS)" = 0
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # An image nobody may write to, repaired by a user who is not root (from
  # inside its directory: the scratch directory is closed to others): the
  # drive opens read-only and every write is refused as write protected.
  mkdir -p ro && cp pristine.img ro/disk.img && patch ro/disk.img $B '\xE9\x00\x00'
  chmod 444 ro/disk.img && chmod 755 ro && cp ro/disk.img ro-before.img
  rc=0; ( cd ro && feed nhynyn setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$RAVELIN" --drive D=disk.img,part=1 D: ) > readonly.out 2>&1 || rc=$?
  check "a read-only image: exit code 4" test "$rc" = 4
  check "a read-only image: reported as write protected" says readonly "   Write to boot record failed.  Disk is Write Protected."
  check "a read-only image: unchanged" cmp -s ro/disk.img ro-before.img
fi

# --- a stray 16-bit sector count beside the sound 32-bit one: the volume
# would read as 4660 sectors; the check says not good and the repair clears it
cp pristine.img disk.img; patch disk.img $((B + 19)) '\x34\x12'
run short-count nhynyn
check "stray 16-bit count: not good" says short-count $'\r   The OS/2 Boot Record is not good'
check "stray 16-bit count: corrected" says short-count "   The OS/2 Boot Record has been corrected"
check "stray 16-bit count: good before the write" bash -c "grep -a 'Boot Record is' short-count.out | tail -1 | grep -q 'is good'"
check "stray 16-bit count: 0 on disk" test "$(u16 disk.img $((B + 19)))" = 0
check "stray 16-bit count: the 32-bit count on disk" test "$(u32 disk.img $((B + 32)))" = 100000
check "stray 16-bit count: the label kept" test "$(dd if=disk.img bs=1 skip=$((B + 43)) count=6 status=none)" = WRITES

# --- the editor: a serial number typed beyond 32 bits is stored as the
# conversion's largest result
cp pristine.img disk.img; patch disk.img $B '\xE9\x00\x00'
# One answer a line: No, HPFS, Yes (correct), Yes (edit), 14 fields kept,
# the serial number, label and type kept, Yes (write), No (table).
{ printf 'n\nh\ny\ny\n'; printf '\n%.0s' $(seq 14); printf '99999999999\n\n\n'; printf 'y\nn\n'; } > edit.in
rc=0; "$RAVELIN" --drive D=disk.img,part=1 D: < edit.in > edit.out 2>&1 || rc=$?
check "edit: exit code 0" test "$rc" = 0
check "edit: the edited table shows FFFF:FFFF" grep -aq 'FFFF-FFFF\|FFFF:FFFF' edit.out
check "edit: 4294967295 on disk" test "$(u32 disk.img $((B + 39)))" = 4294967295
finish
