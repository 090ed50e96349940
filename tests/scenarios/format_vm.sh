#!/usr/bin/env bash
# Volumes pelmark writes, taken by the Linux kernel's HPFS driver with
# check=strict: a diskette, a whole image, a primary and a logical
# partition, a 64 GiB sparse disk and volumes whose band 0 bitmap moved off
# bad sectors. Each gets nested directories, a thousand files and a 50 MB
# file where it holds them, long names and deletes, a clean unmount, and a
# second, read-only mount that must show the same checksums. The driver
# ignores the boot record, the sector count, the bad sector list, the user
# ID table and the code page data, so format-audit checks those first.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }

# The guest's work: FILES small files, a BIG MB file, nested and long
# names, deletes; then the checksums of everything that is left.
workload() { cat <<EOF
set -e
mkdir -p nest/one/two/three/four
i=1; while [ \$i -le $1 ]; do echo "file \$i of the thousand" > nest/one/f\$i.txt; i=\$((i + 1)); done
[ $2 -gt 0 ] && dd if=/dev/urandom of=big.bin bs=1M count=$2 2>/dev/null
L="A directory whose name is long, with spaces, Mixed Case and dots.d"
mkdir "\$L"
echo payload > "\$L/a file name of well over sixty-four characters, so that it is surely long.txt"
echo gone > nest/one/two/three/four/deleted.txt
rm nest/one/two/three/four/deleted.txt
i=1; while [ \$i -le $(( $1 / 10 )) ]; do rm nest/one/f\$i.txt; i=\$((i + 1)); done
rmdir nest/one/two/three/four
echo "--- sums"
find . -type f | sort | while IFS= read -r f; do sha256sum "\$f"; done
echo "--- dirs"
find . -type d | sort
EOF
}
listing() { sed -n '/^--- sums/,/^--- umount/p' "$1" | grep -v '^--- umount'; }
# exercise NAME IMAGE FILES BIG [hpfs-vm options]: rw run, then ro run.
exercise() {
  local name=$1 img=$2 files=$3 big=$4; shift 4
  workload "$files" "$big" > "$W/work.sh"
  hpfs_vm --check strict "$@" "$img" "$W/work.sh" > "rw-$name.log" 2>&1 || { tail -30 "rw-$name.log"; return 1; }
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "rw-$name.log" || { tail -30 "rw-$name.log"; return 1; }
  sed -n '/^echo "--- sums"/,$p' "$W/work.sh" > "$W/ro.sh"
  hpfs_vm --ro --check strict "$@" "$img" "$W/ro.sh" > "ro-$name.log" 2>&1 || { tail -30 "ro-$name.log"; return 1; }
  listing "rw-$name.log" > rw.sums; listing "ro-$name.log" > ro.sums
  [ -s rw.sums ] && cmp -s rw.sums ro.sums || { diff rw.sums ro.sums | head; return 1; }
  grep -q "kernel hpfs messages: 0" "ro-$name.log"
}

for kb in 360 720 1200 1440 2880; do
  files=$(( kb / 12 ))
  rm -f fd$kb.img
  check "$kb KB diskette: format" run 0 y --drive A=fd$kb.img,removable A: /$kb FLOPPY$kb
  check "$kb KB diskette: audit" sound --drive A=fd$kb.img,removable A:
  check "$kb KB diskette: strict mount, $files files, read-only again" exercise floppy$kb fd$kb.img $files 0
done

truncate -s 300M whole.img
check "whole image: format" run 0 y --drive E=whole.img E: WHOLE
check "whole image: audit" sound --drive E=whole.img E:
check "whole image: strict mount, files, read-only again" exercise whole whole.img 1000 50

truncate -s 400M disk.img
printf 'start=2048, size=200000, type=7\ntype=5\nsize=300000, type=7\n' | sfdisk -q disk.img >/dev/null
check "primary partition: format" run 0 y --drive D=disk.img,part=1 D: PRIMARY
check "logical partition: /V format" run 0 y --drive D=disk.img,part=5 D: LOGICAL /V
check "primary: audit" sound --drive D=disk.img,part=1 D:
check "logical: audit" sound --drive D=disk.img,part=5 D:
check "primary: strict mount, files, read-only again" exercise primary disk.img 1000 50 --partition 1
check "logical: strict mount, files, read-only again" exercise logical disk.img 1000 50 --partition 5

# Small sfdisk-made disks: 32 MiB (the large layout just begins) and
# 12 MiB (the small layout on a partition).
for size in 32 12; do
  rm -f small.img; truncate -s ${size}M small.img
  echo "start=2048, type=7" | sfdisk -q small.img >/dev/null
  check "$size MiB disk: format" run 0 y --drive D=small.img,part=1 D: SMALL$size
  check "$size MiB disk: audit" sound --drive D=small.img,part=1 D:
  check "$size MiB disk: strict mount, files, read-only again" exercise small$size small.img 1000 $(( size / 4 )) --partition 1
done

rm -f big.img; truncate -s 64G big.img
echo "start=2048, type=7" | sfdisk -q big.img >/dev/null
check "64 GiB disk: format" run 0 y --drive D=big.img,part=1 D: HUGE
check "64 GiB disk: audit" sound --drive D=big.img,part=1 D:
check "64 GiB disk: strict mount, files, read-only again" exercise huge big.img 1000 50 --partition 1

# Band 0's bitmap moved by bad sectors: a /V over an unreadable sector 24,
# and a quick format keeping an old list of 25 and 29.
rm -f bad.img; truncate -s 100M bad.img
echo "start=2048, type=7" | sfdisk -q bad.img >/dev/null
echo "24 verify 23" > f24.txt
check "bad 24: /V format" run 0 y --drive D=bad.img,part=1,faults=f24.txt D: /V
check "bad 24: audit" sound --drive D=bad.img,part=1 D:
check "bad 24: band 0's bitmap at 32" grep -qx "bitmap_of_band_0=32+4" audit.txt
check "bad 24: strict mount, files, read-only again" exercise bad24 bad.img 300 10 --partition 1
base=$((2048 * 512))
rm -f old.img; truncate -s 100M old.img
echo "start=2048, type=7" | sfdisk -q old.img >/dev/null
run 0 y --drive D=old.img,part=1 D: > /dev/null
list=$(od -An -tu4 -j $((base + 16 * 512 + 32)) -N4 old.img | tr -d ' ')
printf '\x19\0\0\0\x1d\0\0\0' | dd of=old.img bs=1 seek=$((base + list * 512 + 4)) conv=notrunc status=none
printf '\x02\0\0\0' | dd of=old.img bs=1 seek=$((base + 16 * 512 + 20)) conv=notrunc status=none
check "old list 25, 29: quick format" run 0 y --drive D=old.img,part=1 D: KEPT
check "old list 25, 29: audit" sound --drive D=old.img,part=1 D:
check "old list 25, 29: kept, bitmap at 32" bash -c 'grep -qx "bad=25,29" audit.txt && grep -qx "bitmap_of_band_0=32+4" audit.txt'
check "old list 25, 29: strict mount, files, read-only again" exercise old2529 old.img 300 10 --partition 1
finish
