#!/usr/bin/env bash
# Volumes whose size is a whole number of bands and whose band count is odd
# (16384 and 49152 sectors), and one of two bands whose last bitmap a bad
# sector moves: formatted by pelmark, alone and as a partition of an
# sfdisk-made disk, then filled to the last free sector by the Linux
# kernel's driver. A driver that reaches the volume's last sector asks for
# the bitmap of the band behind it; the volume must never offer that sector
# as free data. Each image gets one VM run, which must end without a kernel
# complaint (the volume stays writable), and format-audit must find the
# filled volume sound before and after.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" sfdisk
have_vm || skip "hpfs-vm not available"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu is not available"
cd "$W"

run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
field() { sed -n "s/^$1=//p" audit.txt; }

# Megabyte files until the volume is full; the last one takes whatever is
# left. Then the free space the driver reports, which must be (almost) 0.
fill='i=0; while dd if=/dev/urandom of=f$i bs=64k count=16 2>/dev/null; do i=$((i+1)); done
sync
df -k . | tail -1'

# filled NAME IMAGE PARTITION: the one VM run on the image.
filled() {
  vm "$2" "$fill" --rw --check strict --partition "$3" --timeout 600 ||
    { echo "$1 in the VM:"; sed 's/^/    /' "$W/vm.log"; return 1; }
  grep -q "kernel hpfs messages: 0" "$W/vm.log" || { sed 's/^/    /' "$W/vm.log"; return 1; }
  # The volume really was filled: df's available kilobytes close to 0.
  local avail; avail=$(awk '$NF == "/mnt" { print $4 }' "$W/vm.log")
  [ -n "$avail" ] && [ "$avail" -lt 64 ] || { echo "$1: $avail KB left free"; sed 's/^/    /' "$W/vm.log"; return 1; }
}

# name  image-bytes  partition-sectors (- for the image alone)  a bad sector
# the old volume lists, kept by a quick format (- for none). Such a sector
# at the end of a volume of two bands moves the last bitmap down off the
# volume's last sector.
volumes="
whole16384    8M   -      -
whole49152    24M  -      -
part49152     32M  49152  -
part32768bad  24M  32768  32766
"

# put32 IMAGE OFFSET VALUE: a little-endian 32-bit word at a byte offset.
put32() { local v=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

while read -r name bytes psize badsector; do
  [ -n "$name" ] || continue
  img=$name.img
  rm -f "$img"; truncate -s "$bytes" "$img"
  drive="D=$img" part=0 want=$(( ${bytes%M} * 2048 )) base=0
  if [ "$psize" != - ]; then
    echo "start=2048, size=$psize, type=7" | sfdisk -q "$img" >/dev/null
    drive="D=$img,part=1" part=1 want=$psize base=$((2048 * 512))
  fi
  check "$name: format" run 0 y --drive "$drive" D: BANDEND
  if [ "$badsector" != - ]; then
    # One listed bad sector (BadSectors at superblock offset 20, the list's
    # first sector at offset 32), then a quick format that keeps it.
    list=$(od -An -tu4 -j $((base + 16 * 512 + 32)) -N4 "$img" | tr -d ' ')
    put32 "$img" $((base + list * 512 + 4)) "$badsector"
    put32 "$img" $((base + 16 * 512 + 20)) 1
    check "$name: quick format keeping bad sector $badsector" run 0 y --drive "$drive" D: BANDEND
  fi
  check "$name: audit of the new volume" sound --drive "$drive" D:
  check "$name: $want sectors (got $(field total))" [ "$(field total)" = "$want" ]
  [ "$badsector" = - ] || check "$name: $badsector listed bad" grep -qx "bad=$badsector" audit.txt
  check "$name: filled by the kernel's driver without a complaint" filled "$name" "$img" "$part"
  check "$name: audit of the filled volume" sound --drive "$drive" D:
  rm -f "$img"
done <<< "$volumes"
finish
