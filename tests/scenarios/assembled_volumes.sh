#!/bin/bash
# Volumes assembled the formatter's way, alone and as a partition of an
# sfdisk-made disk, handed to blkid and to the kernel's own driver: each is
# mounted with strict checking, gets directories and files written, read
# back after the page cache is dropped and compared by checksum, and is
# unmounted without a kernel complaint. The volume check runs on each image
# before and after. Two more volumes carry bad sectors where they move band
# bitmaps (band 0's by four sectors three times over, with the bad sector
# list behind it) and push the hot-fix replacements up.
#
#   assembled_volumes.sh ASSEMBLE_VOLUME_TOOL
. "$(dirname "$0")/lib.sh"
tool=${1:?usage: assembled_volumes.sh ASSEMBLE_VOLUME_TOOL}
need "$tool" blkid sfdisk
have_vm || skip "hpfs-vm is not available"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu is not available"

group=$(seq -s, 24 39)
# name  volume-sectors  partitioned  megabytes-of-the-big-file  bad-sectors
volumes="
d2880       2880     no  1   -
p2880       2880     yes 1   -
d30000      30000    no  10  -
p30000      30000    yes 10  -
d32768      32768    no  12  -
p32768      32768    yes 12  -
d1g         2097152  no  50  -
p1g         2095104  yes 50  -
d8g         16777216 no  50  -
p8g         16775168 yes 50  -
p30000bad   30000    yes 10  $group,76
d1gbad      2097152  no  50  25,29,1048577,1081343,96
"

guest_script() {  # $1: megabytes of the big file
  cat <<GUEST
set -e
mkdir -p dir1/sub dir2 "Long Directory Name"
dd if=/dev/urandom of=dir1/big.bin bs=1M count=$1 2>/dev/null
for i in 1 2 3 4 5 6 7 8 9 10; do
  dd if=/dev/urandom of=dir2/file\$i.dat bs=1k count=\$i 2>/dev/null
done
echo "a small file in a long-named directory" > "Long Directory Name/Read Me.txt"
echo hello > dir1/sub/hello.txt
md5sum dir1/big.bin dir2/*.dat "Long Directory Name/Read Me.txt" dir1/sub/hello.txt > /tmp/sums
sync
echo 3 > /proc/sys/vm/drop_caches
md5sum -c /tmp/sums
[ "\$(cat dir1/sub/hello.txt)" = hello ]
ls -la . dir1 dir2 > /dev/null
GUEST
}

while read -r name sectors partitioned mb badlist; do
  [ -n "$name" ] || continue
  img=$W/$name.img
  flags=() part=0 offset=0
  if [ "$partitioned" = yes ]; then flags+=(--partitioned); part=1 offset=$((2048 * 512)); fi
  if [ "$badlist" != - ]; then flags+=(--bad "$badlist"); fi
  if "$tool" make "$img" "$sectors" "${flags[@]}" --label "VOL$name" > "$W/make.log" 2>&1; then
    ok "$name assembled, CheckHPFS 0"
  else
    bad "$name assembly: $(cat "$W/make.log")"
    continue
  fi
  type=$(blkid -p -O "$offset" -s TYPE -o value "$img" 2>/dev/null || true)
  check "$name blkid TYPE is hpfs (got '$type')" [ "$type" = hpfs ]
  if vm "$img" "$(guest_script "$mb")" --rw --check strict --partition "$part" --timeout 600; then
    ok "$name mounted, files written and read back, unmounted cleanly"
  else
    bad "$name in the VM:"
    sed 's/^/    /' "$W/vm.log"
  fi
  if "$tool" check "$img" > "$W/check.log" 2>&1; then
    ok "$name CheckHPFS 0 after the VM"
  else
    bad "$name CheckHPFS after the VM: $(cat "$W/check.log")"
  fi
  rm -f "$img"
done <<< "$volumes"
finish
