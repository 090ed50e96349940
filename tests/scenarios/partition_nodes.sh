#!/usr/bin/env bash
# Partition device nodes of a loop device (/dev/loopNpM), as a user formats
# /dev/sdb1: mkfs.hpfs and mkfs -t hpfs take a primary or logical partition
# node of an MBR disk and a partition node of a GPT disk, the man page's
# example works, and neither the container's node nor the whole disk is
# ever formatted. Needs root and loop devices; skipped without them.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/pelmark" "$HPFS_BIN/drivefacts" "$HPFS_TEST_BIN/format-audit" \
  sfdisk losetup partx python3 sha256sum
[ "$(id -u)" = 0 ] || skip "not root"
cd "$W"

loops=()
trap 'for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done; rm -rf "$W"' EXIT
# attach IMAGE: a loop device with its partition nodes, in $LOOP.
attach() {
  local l; l=$(losetup -f --show -P "$1" 2>/dev/null) || skip "no loop devices here"
  loops+=("$l")
  partx -a "$l" 2>/dev/null || true   # the kernel may not scan by itself
  for _ in $(seq 50); do [ -b "${l}p1" ] && break; sleep 0.1; done
  [ -b "${l}p1" ] || skip "no partition nodes for $l"
  LOOP=$l
}
run() { local want=$1; shift; set +e; "$@" < /dev/null > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
outside() {
  python3 - "$@" <<'PY'
import hashlib, sys
path, first, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    data = f.read()
print(hashlib.sha256(data[:first * 512] + data[end * 512:]).hexdigest())
PY
}
digest() { sha256sum "$1" | cut -d' ' -f1; }
sound() { "$HPFS_TEST_BIN/format-audit" "$@" > audit.txt || { cat audit.txt; return 1; }; }
label_of() { sound "$@" && sed -n 's/^label=//p' audit.txt; }

truncate -s 64M mbr.img
sfdisk -q mbr.img >/dev/null <<'EOF'
label: dos
start=2048, size=20480, type=7
start=22528, type=5
size=20480, type=7
size=20480, type=7
EOF
attach mbr.img; L=$LOOP
sync

# A primary partition's node, as the man page names /dev/sdb1.
before=$(outside mbr.img 2048 $((2048 + 20480)))
check "mkfs.hpfs on ${L}p1" run 0 "$HPFS_BIN/mkfs.hpfs" -q -L PRIMARY "${L}p1"
check "nothing outside partition 1 changed" test "$(outside mbr.img 2048 $((2048 + 20480)))" = "$before"
check "partition 1 is sound and labelled" test "$(label_of --drive C=mbr.img,part=1 C:)" = PRIMARY
"$HPFS_BIN/drivefacts" --drive C="${L}p1" C: > facts.txt 2>&1 || true
check "the node gets its partition sector from the disk" grep -q "^   partTableSector   -2048$" facts.txt

# The man page's example, through the mkfs front end, on a logical drive.
if command -v mkfs >/dev/null; then
  before=$(outside mbr.img 24576 $((24576 + 20480)))
  check "mkfs -t hpfs -L OS2 ${L}p5" run 0 env PATH="$HPFS_BIN:$PATH" mkfs -t hpfs -L OS2 "${L}p5"
  check "nothing outside logical drive 5 changed" test "$(outside mbr.img 24576 $((24576 + 20480)))" = "$before"
  check "logical drive 5 is sound and labelled" test "$(label_of --drive C=mbr.img,part=5 C:)" = OS2
fi
check "pelmark on ${L}p6" bash -c "printf y | '$HPFS_BIN/pelmark' --drive 'C=${L}p6' C: SIX > out.txt 2>&1"
check "logical drive 6 is sound and labelled" test "$(label_of --drive C=mbr.img,part=6 C:)" = SIX

# The container's node and the whole disk are refused.
sync
before=$(digest mbr.img)
check "mkfs.hpfs on the container's node ${L}p2 is refused" run 7 "$HPFS_BIN/mkfs.hpfs" "${L}p2"
check "saying it is an extended partition" grep -q "is an extended partition" err.txt
check "mkfs.hpfs on the whole disk $L is refused" run 2 "$HPFS_BIN/mkfs.hpfs" "$L"
check "saying it holds a partition table" grep -q "holds a partition table" err.txt
sync
check "the disk is unchanged" test "$(digest mbr.img)" = "$before"

# A GPT disk's partition node: formatted in place, the GPT untouched.
truncate -s 64M gpt.img
sfdisk -q gpt.img >/dev/null <<'EOF'
label: gpt
start=2048, size=20480
size=20480
EOF
attach gpt.img; G=$LOOP
sfdisk -d gpt.img > gpt.before
before=$(outside gpt.img 22528 $((22528 + 20480)))
check "mkfs.hpfs on GPT node ${G}p2" run 0 "$HPFS_BIN/mkfs.hpfs" -q -L GPT2 "${G}p2"
check "nothing outside GPT partition 2 changed" test "$(outside gpt.img 22528 $((22528 + 20480)))" = "$before"
check "the GPT is as sfdisk wrote it" cmp -s gpt.before <(sfdisk -d gpt.img)
check "GPT partition 2 is sound and labelled" test "$(label_of --drive C=gpt.img,part=2 C:)" = GPT2
finish
