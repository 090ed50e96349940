#!/usr/bin/env bash
# A format over another file system leaves nothing that blkid takes for
# one: ext4 and FAT images, a FAT diskette, an ext4 partition beside a
# neighbour that keeps its own file system.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" blkid mkfs.ext4 mkfs.fat sfdisk
cd "$W"

run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
# only_hpfs [blkid options] IMAGE: blkid's low-level probe finds exactly
# one file system, HPFS, and no partition table. (Here-strings, not echo |
# grep -q: under pipefail a grep that stops at its match can fail the
# echo with SIGPIPE.)
only_hpfs() {
  local out rc; set +e; out=$(blkid -p -o export "$@" 2>&1); rc=$?; set -e
  grep -qx 'TYPE=hpfs' <<< "$out" && ! grep -q '^PTTYPE=' <<< "$out" && [ "$rc" = 0 ] ||
    { echo "blkid ($rc): $out"; return 1; }; }

for kind in ext4 fat32 fat16 ext4sm; do
  rm -f img; truncate -s 300M img
  case $kind in
    ext4) mkfs.ext4 -q -F img ;;
    ext4sm) rm -f img; truncate -s 40M img; mkfs.ext4 -q -F img ;;
    fat32) mkfs.fat -F 32 img >/dev/null ;;
    fat16) mkfs.fat -F 16 img >/dev/null ;;
  esac
  check "$kind image: blkid sees it before" bash -c "blkid -p -o value -s TYPE img | grep -qv hpfs"
  check "$kind image: quick format" run 0 y --drive E=img E: OVER$kind
  check "$kind image: sound" sound --drive E=img E:
  check "$kind image: blkid sees only hpfs" only_hpfs img
  check "$kind image: with the label" test "$(blkid -p -o value -s LABEL img)" = "OVER$kind"
done

rm -f fd.img; mkfs.fat -C fd.img 1440 >/dev/null
check "FAT diskette: format" run 0 yy --drive A=fd.img,removable A: FLOPPY
check "FAT diskette: blkid sees only hpfs" only_hpfs fd.img

# An ext4 partition between two others; the neighbours keep theirs.
rm -f disk.img; truncate -s 200M disk.img
printf 'start=2048, size=60000, type=83\nsize=60000, type=83\nsize=60000, type=83\n' | sfdisk -q disk.img >/dev/null
for n in 1 2 3; do
  start=$(sfdisk -d disk.img | sed -n "s|^disk.img$n : start= *\([0-9]*\),.*|\1|p")
  mkfs.ext4 -q -F -E offset=$((start * 512)) disk.img 30000k
done
start=$(sfdisk -d disk.img | sed -n "s|^disk.img2 : start= *\([0-9]*\),.*|\1|p")
check "ext4 partition: format" run 0 y --drive D=disk.img,part=2 D: MIDDLE
check "ext4 partition: blkid sees only hpfs there" only_hpfs -O $((start * 512)) -S $((60000 * 512)) disk.img
for n in 1 3; do
  s=$(sfdisk -d disk.img | sed -n "s|^disk.img$n : start= *\([0-9]*\),.*|\1|p")
  check "partition $n keeps its ext4" test "$(blkid -p -o value -s TYPE -O $((s * 512)) disk.img)" = ext4
done
finish
