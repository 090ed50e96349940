#!/usr/bin/env bash
# pelmark decides before its first write, through a pipe: an unpartitioned
# medium whose old bad sector list (quick format) or verify finds bad
# sectors, and a size switch on a removable medium that is no diskette, are
# refused with the medium untouched; and a run whose hot-fix replacement
# sectors cannot be written ends with status 12, code 11, instead of
# "Format complete".
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
need "$PELMARK" sfdisk cmp od
cd "$W"

# run WANT-EXIT ANSWERS ARGS...: pelmark's output in out.txt.
run() { local want=$1 input=$2; shift 2; set +e; printf '%s' "$input" | "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
says() { tr '\r' '\n' < out.txt | grep -qxF -- "$1"; }
# le32 IMAGE BYTE-OFFSET VALUE: store a 32-bit little-endian word.
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $3 & 255 )) $(( ($3 >> 8) & 255 )) $(( ($3 >> 16) & 255 )) $(( ($3 >> 24) & 255 )))" |
  dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
rd32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# --- an unpartitioned removable medium (100 MiB) formatted once
truncate -s 100M zip.img
check "a removable medium formats" run 0 y --drive Z=zip.img,removable Z: ZIP
cp zip.img formatted.img

# Its old list made to hold one bad sector: a quick format counts it and
# must refuse before writing anything.
list=$(rd32 zip.img $((16 * 512 + 32)))
le32 zip.img $((list * 512 + 4)) 5000
le32 zip.img $((16 * 512 + 20)) 1
cp zip.img listed.img
check "quick format with an old bad sector: status 16" run 16 y --drive Z=zip.img,removable Z:
check "quick format with an old bad sector: it was counted" says "   1 bad sectors reported"
check "quick format with an old bad sector: Disk bad" says "   Disk bad      "
check "quick format with an old bad sector: nothing written" cmp -s zip.img listed.img

# A verify that finds a bad sector: refused untouched too.
cp formatted.img zip.img
echo "5000 verify 23" > verify.faults
check "verify with a bad sector: status 16" run 16 y --drive Z=zip.img,removable,faults=verify.faults Z: /V
check "verify with a bad sector: Disk bad" says "   Disk bad      "
check "verify with a bad sector: nothing written" cmp -s zip.img formatted.img

# --- a size switch on that removable medium, which is no diskette drive
for size in 1440 720 2880; do
  cp formatted.img zip.img
  check "/$size on a removable disk: status 8" run 8 yy --drive Z=zip.img,removable Z: /$size
  check "/$size on a removable disk: Invalid format" says "   Invalid format specified"
  check "/$size on a removable disk: nothing written" cmp -s zip.img formatted.img
done
rm -f blank.img; truncate -s 100M blank.img
check "/1440 on a blank removable disk: status 8" run 8 yy --drive Z=blank.img,removable Z: /1440
check "/1440 on a blank removable disk: still blank" test -z "$(tr -d '\0' < blank.img | head -c 1)"
# A diskette drive still takes it.
rm -f fd.img
check "/1440 on a diskette drive formats" run 0 yy --drive A=fd.img,removable A: /1440
check "/1440 on a diskette drive: complete" says "   Format complete                       "

# --- a hot-fix replacement sector that cannot be written (a 64 MiB disk,
# one partition: the list at 32, the replacements from 36 on)
P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
check "the partition formats" run 0 y --drive D=disk.img,part=1 D:
for s in 36 40 135; do
  echo "$s write 29" > spare.faults
  check "spare $s unwritable: status 12" run 12 y --drive D=disk.img,part=1,faults=spare.faults D:
  check "spare $s unwritable: code 11" says "   Could not complete format      code 11     "
  check "spare $s unwritable: not complete" bash -c "! grep -q 'Format complete' out.txt"
done
finish
