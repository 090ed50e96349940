#!/usr/bin/env bash
# The formatter on a logical drive of a disk partitioned by sfdisk changes
# no byte outside the drive's extended boot record, hidden sectors and
# partition, and the kernel's driver mounts what it made.
source "$(dirname "$0")/../scenarios/lib.sh"
need sfdisk python3 "$HPFS_BIN/pelmark" "$HPFS_BIN/drivefacts"

disk=$W/disk.img
truncate -s 64M "$disk"
printf 'label: dos\nstart=2048, size=20480, type=6\nstart=22528, type=5\nstart=24576, size=40960, type=7\nstart=67584, size=20480, type=7\n' \
  | sfdisk -q "$disk"
# Mark every sector but the partition sectors, so a stray write shows.
python3 - "$disk" <<'PY'
import sys
path = sys.argv[1]
tables = {0, 22528, 65536}
with open(path, "r+b") as f:
    size = f.seek(0, 2)
    mark = bytes([0xC3]) * 512
    for s in range(size // 512):
        if s not in tables:
            f.seek(s * 512)
            f.write(mark)
PY
# outside FIRST END: digest of the disk without sectors FIRST..END-1.
outside() {
  python3 - "$disk" "$1" "$2" <<'PY'
import hashlib, sys
path, first, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
h = hashlib.sha256()
with open(path, "rb") as f:
    data = f.read()
h.update(data[:first * 512]); h.update(data[end * 512:])
print(h.hexdigest())
PY
}
# Partition 5: its extended boot record is at 22528, the volume at 24576.
before=$(outside 22528 $((24576 + 40960)))
ebr=$(sectors "$disk" 22528 1 | od -An -v -tx1 | tr -d ' \n')

"$HPFS_BIN/drivefacts" --drive L="$disk",part=5 L: > "$W/facts"
check "drivefacts sees partition 5" grep -q "partition 5, type 07, starts at medium sector 24576" "$W/facts"

printf 'y' | "$HPFS_BIN/pelmark" --drive L="$disk",part=5 L: /L:LOGICAL > "$W/format.out" 2>&1 || true
check "the format completes" grep -q "Format complete" "$W/format.out"
check "no byte outside the drive changed" [ "$(outside 22528 $((24576 + 40960)))" = "$before" ]
check "the boot record is on the volume's first sector" \
  [ "$(sectors "$disk" 24576 1 | dd bs=1 skip=54 count=4 status=none)" = HPFS ]
check "the other logical drive is untouched" \
  [ "$(sectors "$disk" 67584 1 | od -An -v -tx1 | tr -d ' \n' | cut -c1-8)" = c3c3c3c3 ]
after_ebr=$(sectors "$disk" 22528 1 | od -An -v -tx1 | tr -d ' \n')
check "only the entry's type byte of the extended boot record may change" \
  python3 -c "import sys; a,b=bytes.fromhex('$ebr'),bytes.fromhex('$after_ebr'); sys.exit(0 if [i for i in range(512) if a[i]!=b[i]] in ([],[446+4]) else 1)"

if have_vm; then
  check "the kernel mounts the logical drive" vm "$disk" 'set -e; echo data > f.txt; cat f.txt' --rw --check strict --partition 5 --timeout 300
  check "and the formatted drive alone changed" [ "$(outside 22528 $((24576 + 40960)))" = "$before" ]
else
  echo "(hpfs-vm not available: mount skipped)"
fi
finish
