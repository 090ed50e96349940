#!/usr/bin/env bash
# Partitions of sfdisk-made disks: primary and logical ones, each formatted
# without changing a byte outside it; sparse disks from 32 MiB to 64 GiB;
# every volume sound, and recognised by blkid with its label and serial.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" sfdisk cmp
cd "$W"

run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
audit() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
field() { sed -n "s/^$1=//p" audit.txt; }
# start and size (sectors) of partition N of a disk, from sfdisk's dump.
part_start() { sfdisk -d "$1" | sed -n "s|^$1$2 : start= *\([0-9]*\),.*|\1|p"; }
part_size() { sfdisk -d "$1" | sed -n "s|^$1$2 : .*size= *\([0-9]*\),.*|\1|p"; }
# blkid's view of a volume: TYPE, LABEL and UUID as NAME=value lines.
probe() { blkid -p -o export -O $(( $2 * 512 )) -S $(( $3 * 512 )) "$1" 2>/dev/null | grep -E '^(TYPE|LABEL|UUID)=' | sort; }
serial_uuid() { local s=$1; echo "${s:0:4}-${s:4:4}"; }
blkid_sees() { # IMAGE START SIZE LABEL
  local got; got=$(probe "$1" "$2" "$3")
  local want; want=$(printf 'LABEL=%s\nTYPE=hpfs\nUUID=%s\n' "$4" "$(serial_uuid "$(field serial)")" | sort)
  [ "$got" = "$want" ] || { echo "blkid: $got"; echo "wanted: $want"; return 1; }; }
# outside_same A B START SIZE: the images differ nowhere outside the range,
# except in the system indicator bytes given as further arguments.
outside_same() {
  local a=$1 b=$2 start=$3 size=$4
  cmp -s <(head -c $((start * 512)) "$a") <(head -c $((start * 512)) "$b") &&
  cmp -s <(tail -c +$(( (start + size) * 512 + 1 )) "$a") <(tail -c +$(( (start + size) * 512 + 1 )) "$b"); }

# --- one disk, three primaries and two logicals, filled with noise first.
truncate -s 256M disk.img
dd if=/dev/urandom of=disk.img bs=1M count=256 conv=notrunc status=none
sfdisk -q disk.img >/dev/null <<'EOF'
label: dos
start=2048, size=65536, type=7
size=40000, type=7
size=30000, type=83
type=5
size=50000, type=7
size=40000, type=7
EOF
for n in 1 2 3 5 6; do
  start=$(part_start disk.img $n); size=$(part_size disk.img $n)
  cp disk.img before.img
  # The one byte outside that may change: the entry's system indicator.
  [ "$(sfdisk --part-type disk.img $n | tr -d ' ')" = 7 ] || sfdisk -q --part-type before.img $n 7 2>/dev/null
  check "partition $n: format" run 0 y --drive D=disk.img,part=$n D: PART$n
  check "partition $n: sound" audit --drive D=disk.img,part=$n D:
  check "partition $n: labelled" test "$(field label)" = PART$n
  check "partition $n: nothing outside it changed" outside_same disk.img before.img "$start" "$size"
  if command -v blkid >/dev/null; then
    check "partition $n: blkid sees hpfs with label and serial" blkid_sees disk.img "$start" "$size" PART$n
  fi
done
# Partition 3 was type 83: its entry now says 7 (HPFS); the other entries stay.
check "the formatted partition's entry says HPFS" test "$(sfdisk --part-type disk.img 3 | tr -d ' ')" = 7
check "the whole table still lists five partitions" test "$(sfdisk -d disk.img | grep -c '^disk.img[0-9]')" = 6
# JAZ mode takes the sector count from the partition's own entry.
check "/JAZ on a logical partition" run 0 y --drive D=disk.img,part=6 D: /JAZ JAZDRIVE
check "/JAZ: sound, the entry's size" bash -c "'$AUDIT' --drive D=disk.img,part=6 D: > audit.txt && grep -qx total=$(( $(part_size disk.img 6) / 4 * 4 )) audit.txt"
# Formatting one partition again leaves its neighbours' volumes intact.
check "partition 1 still sound after its neighbours" audit --drive D=disk.img,part=1 D:

# --- disks of 32 MiB to 64 GiB, sparse, one partition each; large ones
# also get the large layout and several bitmap list sectors.
for size in 32M 200M 1G 8G 64G; do
  rm -f big.img; truncate -s $size big.img
  echo "start=2048, type=7" | sfdisk -q big.img >/dev/null
  start=$(part_start big.img 1); sectors=$(part_size big.img 1)
  check "$size disk: format" run 0 y --drive D=big.img,part=1 D: "SIZE$size"
  check "$size disk: sound" audit --drive D=big.img,part=1 D:
  check "$size disk: the whole partition is the volume" test "$(field total)" = $(( sectors / 4 * 4 ))
  if command -v blkid >/dev/null; then
    check "$size disk: blkid sees hpfs" blkid_sees big.img "$start" "$sectors" "SIZE$size"
  fi
  check "$size disk: still sparse" test "$(du -k big.img | cut -f1)" -lt 65536
done

# --- an unpartitioned sparse image: the whole file is the volume.
rm -f whole.img; truncate -s 2G whole.img
check "a whole 2 GiB image" run 0 y --drive W=whole.img W: WHOLE
check "whole image sound" audit --drive W=whole.img W:
if command -v blkid >/dev/null; then
  check "blkid sees the whole image as hpfs" test "$(blkid -p -o value -s TYPE whole.img)" = hpfs
fi
finish
