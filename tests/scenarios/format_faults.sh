#!/usr/bin/env bash
# Surface tests and bad sector lists: /V and /W over fault files, quick
# formats that keep an old list (also one that moves band 0's bitmap), a
# tested unpartitioned medium with bad sectors, a write-protected drive.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" sfdisk
cd "$W"

run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
audit() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
field() { sed -n "s/^$1=//p" audit.txt; }
seqlist() { seq -s, "$1" "$2"; }
# le32 IMAGE BYTE-OFFSET VALUE: store a 32-bit little-endian word.
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $3 & 255 )) $(( ($3 >> 8) & 255 )) $(( ($3 >> 16) & 255 )) $(( ($3 >> 24) & 255 )))" |
  dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
rd32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

P=2048
newdisk() { rm -f disk.img; truncate -s 64M disk.img; echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null; }
D=(--drive D=disk.img,part=1)

# --- /V with an unreadable sector at 24: its group 16..31 is recorded;
# band 0's bitmap moves off it to 32 and the list follows at 36.
newdisk
echo "24 verify 23" > f24.txt
check "/V over an unreadable sector 24" run 0 y --drive D=disk.img,part=1,faults=f24.txt D: /V
check "the surface test ran" grep -q "   Test completed$" out.txt
check "16 bad sectors found" grep -q "^   16 bad sectors found$" out.txt
check "the volume is sound" audit "${D[@]}" D:
check "the list holds exactly the group" test "$(field bad)" = "$(seqlist 16 31)"
check "band 0's bitmap moved to 32" test "$(field bitmap_of_band_0)" = 32+4
check "the list behind it at 36" test "$(field bad_sector_list)" = 36+4
check "the hot-fix list behind the list" test "$(field hot-fix_list)" = 40+4
cp audit.txt audit-v24.txt

# A quick format over the tested volume keeps its list.
check "quick format over the tested volume" run 0 y "${D[@]}" D:
check "it reports the 16" grep -q "^   16 bad sectors reported$" out.txt
check "still sound" audit "${D[@]}" D:
check "the same list" test "$(field bad)" = "$(seqlist 16 31)"
check "the same places" test "$(field bitmap_of_band_0)/$(field bad_sector_list)" = 32+4/36+4

# --- an old list of just 25, then of 25 and 29: the quick format keeps it,
# band 0's bitmap moves once (to 28) or twice (to 32), the list follows.
for old in "25" "25 29"; do
  newdisk
  run 0 y "${D[@]}" D: > /dev/null
  base=$((P * 512))
  list=$(rd32 disk.img $((base + 16 * 512 + 32)))
  i=1; for s in $old; do le32 disk.img $((base + list * 512 + 4 * i)) "$s"; i=$((i + 1)); done
  n=$(echo $old | wc -w)
  le32 disk.img $((base + 16 * 512 + 20)) "$n"
  want_bitmap=$((24 + 4 * n)); want_list=$((want_bitmap + 4))
  check "old list [$old]: quick format" run 0 y "${D[@]}" D:
  check "old list [$old]: reported" grep -q "^   $n bad sectors reported$" out.txt
  check "old list [$old]: sound" audit "${D[@]}" D:
  check "old list [$old]: kept exactly" test "$(field bad)" = "$(echo $old | tr ' ' ,)"
  check "old list [$old]: band 0's bitmap at $want_bitmap" test "$(field bitmap_of_band_0)" = $want_bitmap+4
  check "old list [$old]: the list at $want_list" test "$(field bad_sector_list)" = $want_list+4
  cp audit.txt "audit-old-${n}.txt"
done

# A verify that finds nothing over that volume: the old list is gone from
# the new one, every slot of it, and band 0's bitmap is back at 24.
check "/V over the old list finds nothing" run 0 y "${D[@]}" D: /V
check "/V: sound, and no old entry behind the count" audit "${D[@]}" D:
check "/V: the list is empty" test -z "$(field bad)"
check "/V: band 0's bitmap at 24 again" test "$(field bitmap_of_band_0)" = 24+4
check "/V: the list on disk is all zero" test "$(sectors disk.img $(field bad_sector_list | cut -d+ -f1) 4 $P | tr -d '\0' | wc -c)" = 0

# --- /W with failures where the hot-fix area and a bitmap would go.
newdisk
printf '45 write 29\n32770 any 23\n' > fw.txt
check "/W over failing sectors" run 0 y --drive D=disk.img,part=1,faults=fw.txt D: /W
check "/W: sound" audit "${D[@]}" D:
check "/W: both groups recorded" test "$(field bad)" = "$(seqlist 32 47),$(seqlist 32768 32783)"
check "/W: hot-fix list behind the failures" test "$(field hot-fix_list)" = 48+4
check "/W: band 2's bitmap moved up past the failures" test "$(field bitmap_of_band_2)" = 32784+4
check "/W: band 1's bitmap where it belongs" test "$(field bitmap_of_band_1)" = 32764+4
check "/W: the fill pattern reached the data area" test "$(sectors disk.img 60000 1 $P | od -An -tx1 -N1 | tr -d ' ')" = f6
cp audit.txt audit-w.txt

# --- /V and /W together, failing sectors in the middle of long runs.
newdisk
printf '70001 verify 23\n' > fm.txt
check "/W /V with a failure far into the surface" run 0 y --drive D=disk.img,part=1,faults=fm.txt D: /W /V
check "/W /V: the group of 70001" test "$(audit "${D[@]}" D: >/dev/null; field bad)" = "$(seqlist 70000 70015)"

# --- an unpartitioned removable medium with bad sectors: status 16.
rm -f zip.img; truncate -s 100M zip.img
echo "5000 verify 23" > fz.txt
check "a tested removable medium with a bad sector ends with 16" run 16 y --drive Z=zip.img,removable,faults=fz.txt Z: /V
check "with the message Disk bad" grep -q "^   Disk bad      $" out.txt
check "and the cannot continue line" grep -q "^   Pelmark cannot continue$" out.txt
check "the same medium without faults formats" run 0 y --drive Z=zip.img,removable Z: /V
check "and is sound" audit --drive Z=zip.img,removable Z:

# --- a write-protected drive: the first write is refused.
newdisk; cp disk.img wp-before.img
echo "-2147483648-2147483647 write 19" > fro.txt
check "a write-protected drive ends with status 1" run 1 y --drive D=disk.img,part=1,faults=fro.txt D:
check "the write error names the drive and the boot record" grep -q "^   Error writing to drive D:  code 0$" out.txt
check "nothing was written" cmp -s disk.img wp-before.img
rm -f fd.img; truncate -s 1440K fd.img
check "a write-protected diskette ends with status 1" run 1 y --drive A=fd.img,removable,faults=fro.txt A:
finish
