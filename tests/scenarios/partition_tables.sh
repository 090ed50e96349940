#!/usr/bin/env bash
# The programs on the partition tables users meet: GPT disks, extended
# partitions of every container type with long chains of logical drives,
# a damaged entry, overlapping entries and entries past the end of the
# disk, all made by sfdisk. Every write stays inside the partition named;
# a container, an overlapping partition and a disk whose sector 0 holds a
# table are never formatted or repaired as a volume.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/pelmark" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/ravelin" "$HPFS_BIN/drivefacts" "$HPFS_TEST_BIN/format-audit" \
  sfdisk python3 sha256sum
cd "$W"

# run WANT-EXIT INPUT PROGRAM ARGS...: output in out.txt, errors in err.txt.
run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
pelmark() { "$HPFS_BIN/pelmark" "$@"; }
mkfs() { "$HPFS_BIN/mkfs.hpfs" "$@"; }
ravelin() { "$HPFS_BIN/ravelin" "$@"; }
facts() { "$HPFS_BIN/drivefacts" "$@" > facts.txt 2>&1 || true; }
fact() { sed -n "s/^   $1 *//p" facts.txt; }
sound() { "$HPFS_TEST_BIN/format-audit" "$@" > audit.txt || { cat audit.txt; return 1; }; }
# sfdisk's start and size of partition N (empty when it reads no table).
part_start() { { sfdisk -d "$1" 2>/dev/null || true; } | sed -n "s|^$1$2 : start= *\([0-9]*\),.*|\1|p"; }
part_size() { { sfdisk -d "$1" 2>/dev/null || true; } | sed -n "s|^$1$2 : .*size= *\([0-9]*\),.*|\1|p"; }
# outside IMAGE FIRST END: digest of the image without sectors FIRST..END-1
# ("no such range" when FIRST or END is unknown).
outside() {
  python3 - "$@" 2>/dev/null <<'PY' || echo "no such range"
import hashlib, sys
path, first, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    data = f.read()
print(hashlib.sha256(data[:first * 512] + data[end * 512:]).hexdigest())
PY
}
digest() { sha256sum "$1" | cut -d' ' -f1; }
# is_hpfs IMAGE START: the sector at START is an HPFS boot record.
is_hpfs() { [ "$(sectors "$1" "$2" 1 | dd bs=1 skip=54 count=4 status=none)" = HPFS ]; }
# put32 IMAGE BYTE-OFFSET VALUE: a little-endian word.
put32() { python3 -c "import struct,sys; f=open(sys.argv[1],'r+b'); f.seek(int(sys.argv[2])); f.write(struct.pack('<I', int(sys.argv[3])))" "$@"; }
# Marks every sector but the partition sectors listed, so a stray write shows.
mark() {
  python3 - "$@" <<'PY'
import sys
path, keep = sys.argv[1], {int(s) for s in sys.argv[2:]}
with open(path, "r+b") as f:
    size = f.seek(0, 2)
    for s in range(size // 512):
        if s not in keep:
            f.seek(s * 512); f.write(b"\xc3" * 512)
PY
}
# The partition sectors of a disk: 0 and every extended boot record, from
# the links sfdisk wrote.
ebrs() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def entries(sector):
    b = data[sector * 512 + 446: sector * 512 + 510]
    return [(b[i * 16 + 4],) + struct.unpack("<II", b[i * 16 + 8: i * 16 + 16]) for i in range(4)]
out = [0]
for t, start, size in entries(0):
    if t in (0x05, 0x0F, 0x85) and size:
        ebr = start
        while ebr not in out:
            out.append(ebr)
            link = [e for e in entries(ebr) if e[0] in (0x05, 0x0F, 0x85) and e[2]]
            if not link: break
            ebr = start + link[0][1]
print(" ".join(map(str, out)))
PY
}

# --- 1. GPT: part=N is the GPT's partition N; the protective MBR entry is
# never a volume, and the GPT and protective MBR are never rewritten.
truncate -s 64M gpt.img
sfdisk -q gpt.img >/dev/null <<'EOF'
label: gpt
start=2048, size=20480
size=20480
size=20480
EOF
sfdisk -d gpt.img > gpt.before
facts --drive C=gpt.img,part=1 C:
check "GPT: part=1 is the first GPT partition" grep -q "yes: GPT partition 1, type 0FC63DAF-8483-4772-8E79-3D69D8477DE4, starts at medium sector 2048" facts.txt
check "GPT: partTableSector 0, hidden sectors the start" test "$(fact partTableSector)/$(fact 'Hidden sectors')/$(fact 'Total sectors')" = 0/2048/20480
for n in 1 2 3; do
  start=$(part_start gpt.img $n); size=$(part_size gpt.img $n)
  before=$(outside gpt.img "$start" $((start + size)))
  if [ $n = 2 ]; then
    check "GPT: mkfs.hpfs --partition 2" run 0 '' mkfs -q -L GPT$n --partition $n gpt.img
  else
    check "GPT: pelmark part=$n" run 0 y pelmark --drive C=gpt.img,part=$n C: GPT$n
  fi
  check "GPT: partition $n formatted in place" is_hpfs gpt.img "$start"
  check "GPT: partition $n sound" sound --drive C=gpt.img,part=$n C:
  check "GPT: nothing outside partition $n changed" test "$(outside gpt.img "$start" $((start + size)))" = "$before"
done
check "GPT: the table is as sfdisk wrote it" cmp -s gpt.before <(sfdisk -d gpt.img)
before=$(digest gpt.img)
check "GPT: pelmark without part= is refused" run 7 y pelmark --drive C=gpt.img C: WHOLE
facts --drive C=gpt.img C:
check "GPT: saying so" grep -q "is a GPT disk; name the partition with --partition N, or part=N in a --drive binding" facts.txt
check "GPT: mkfs.hpfs on the whole disk is refused" run 2 '' mkfs gpt.img
check "GPT: it holds a partition table" grep -q "gpt.img holds a partition table" err.txt
check "GPT: ravelin without part= is refused" run 2 '' ravelin --drive C=gpt.img C:
check "GPT: the disk is unchanged" test "$(digest gpt.img)" = "$before"
# ravelin on a GPT partition, asked to write the boot record and the
# "partition table": nothing outside the volume changes.
start=$(part_start gpt.img 1); size=$(part_size gpt.img 1)
before=$(outside gpt.img "$start" $((start + size)))
check "GPT: ravelin writes what it is asked to" run 0 nhnyy ravelin --drive C=gpt.img,part=1 C:
check "GPT: ravelin left the GPT and protective MBR alone" test "$(outside gpt.img "$start" $((start + size)))" = "$before"
check "GPT: still sound after ravelin" sound --drive C=gpt.img,part=1 C:
check "GPT: sfdisk still reads the table" cmp -s gpt.before <(sfdisk -d gpt.img)
if have_vm; then
  check "GPT: the kernel mounts GPT partition 2 strictly" vm gpt.img 'set -e; echo data > f.txt; cat f.txt' --rw --check strict --partition 2 --timeout 300
fi

# --- 2. Extended partitions of each container type, with chains of five
# logical drives: the container is never a volume; every logical drive is
# where sfdisk put it and formats without touching anything else.
for ext in 5 f 85; do
  img=ext$ext.img
  truncate -s 0 $img; truncate -s 128M $img
  sfdisk -q $img >/dev/null <<EOF
label: dos
start=2048, size=20480, type=7
start=22528, type=$ext
size=12000, type=7
size=12000, type=6
size=12000, type=7
size=12000, type=83
size=12000, type=7
EOF
  mark $img $(ebrs $img)
  before=$(digest $img)
  check "type $ext: pelmark part=2 (the container) is refused" run 7 y pelmark --drive C=$img,part=2 C: CONTAINER
  facts --drive C=$img,part=2 C:
  check "type $ext: saying why" grep -q "partition 2 of $img is an extended partition (type $(printf %02X 0x$ext))" facts.txt
  check "type $ext: mkfs.hpfs --partition 2 is refused" run 7 '' mkfs --partition 2 $img
  check "type $ext: ravelin part=2 is refused" run 2 y ravelin --drive C=$img,part=2 C:
  check "type $ext: nothing was written" test "$(digest $img)" = "$before"
  # Every logical drive where sfdisk says, its partition sector the extended
  # boot record just before it (sfdisk leaves 2048 sectors between them).
  for n in 5 6 7 8 9; do
    facts --drive C=$img,part=$n C:
    check "type $ext: logical drive $n where sfdisk put it" \
      grep -q "partition $n, type .., starts at medium sector $(part_start $img $n)$" facts.txt
    check "type $ext: logical drive $n: size and partition sector" \
      test "$(fact 'Total sectors')/$(fact partTableSector)" = "$(part_size $img $n)/-2048"
  done
done
# Format the logical drives of one disk one by one: each changes nothing
# outside its extended boot record and itself but the entry's type byte.
img=ext85.img
for n in 5 6 7 8 9; do
  start=$(part_start $img $n); size=$(part_size $img $n)
  cp $img before.img
  sfdisk -q --part-type before.img $n 7 2>/dev/null || true
  check "logical drive $n: pelmark" run 0 y pelmark --drive C=$img,part=$n C: LOGICAL$n
  check "logical drive $n: sound" sound --drive C=$img,part=$n C:
  check "logical drive $n: only it and its entry changed" \
    test "$(outside $img $((start - 2048)) $((start + size)))" = "$(outside before.img $((start - 2048)) $((start + size)))"
  check "logical drive $n: its extended boot record only in the type byte" \
    cmp -s <(sectors $img $((start - 2048)) 1) <(sectors before.img $((start - 2048)) 1)
done
check "the chain still lists five logical drives" test "$(sfdisk -d $img | grep -c "^$img[5-9] ")" = 5
check "every logical drive still sound" bash -c "for n in 5 6 7 8 9; do '$HPFS_TEST_BIN/format-audit' --drive C=$img,part=\$n C: >/dev/null || exit 1; done"
if have_vm; then
  check "the kernel mounts logical drive 8 strictly" vm $img 'set -e; echo data > f.txt; cat f.txt' --rw --check strict --partition 8 --timeout 300
  check "logical drive 8 still sound" sound --drive C=$img,part=8 C:
fi

# --- 3. One entry starting past the end of the disk: the disk is still
# partitioned, partition 2 is still partition 2, and neither the whole disk
# nor sector 0 is ever formatted or repaired.
truncate -s 64M dmg.img
sfdisk -q dmg.img >/dev/null <<'EOF'
label: dos
start=2048, size=20480, type=7
start=22528, size=40960, type=7
EOF
put32 dmg.img $((446 + 8)) 200000
before=$(digest dmg.img)
check "damaged entry: pelmark without part= is refused" run 7 y pelmark --drive C=dmg.img C: WHOLE
facts --drive C=dmg.img C:
check "damaged entry: naming partition 1" grep -q "partition 1 starts at sector 200000, outside the medium" facts.txt
check "damaged entry: mkfs.hpfs on the whole disk is refused" run 2 '' mkfs dmg.img
check "damaged entry: it holds a partition table" grep -q "dmg.img holds a partition table" err.txt
check "damaged entry: ravelin without part= is refused" run 2 yyyyyy ravelin --drive C=dmg.img C:
check "damaged entry: nothing was written" test "$(digest dmg.img)" = "$before"
facts --drive C=dmg.img,part=2 C:
check "damaged entry: drivefacts sees partition 2" grep -q "partition 2, type 07, starts at medium sector 22528" facts.txt
check "damaged entry: and names the damage" grep -q "partition 1 starts at sector 200000, past the end of the medium" facts.txt
before=$(outside dmg.img 22528 $((22528 + 40960)))
check "damaged entry: pelmark part=2" run 0 y pelmark --drive C=dmg.img,part=2 C: SECOND
check "damaged entry: partition 2 sound" sound --drive C=dmg.img,part=2 C:
check "damaged entry: nothing outside partition 2 changed" test "$(outside dmg.img 22528 $((22528 + 40960)))" = "$before"
if have_vm; then
  check "damaged entry: the kernel mounts partition 2 strictly" vm dmg.img 'set -e; echo data > f.txt; cat f.txt' --rw --check strict --partition 2 --timeout 300
fi

# --- 4. Overlapping entries and an entry past the end of the disk: said on
# stderr; an overlapping partition is not formatted, the others are.
truncate -s 64M ov.img
sfdisk -q ov.img >/dev/null <<'EOF'
label: dos
start=2048, size=20480, type=7
start=40960, size=20480, type=7
start=65536, size=20480, type=7
EOF
put32 ov.img $((446 + 16 + 8)) 12288     # partition 2 now starts inside partition 1
before=$(digest ov.img)
for n in 1 2; do
  other=$((3 - n))
  check "overlap: pelmark part=$n is refused" run 7 y pelmark --drive C=ov.img,part=$n C: OVERLAP
  check "overlap: a warning on stderr" grep -q "^pelmark: warning: ov.img: partition $n overlaps partition $other (sectors 12288 to 22527)$" err.txt
  check "overlap: the refusal on stderr" grep -q "Partition $n overlaps partition $other (sectors 12288 to 22527): it is not formatted" err.txt
done
check "overlap: mkfs.hpfs --partition 2 is refused" run 7 '' mkfs --partition 2 ov.img
check "overlap: nothing was written" test "$(digest ov.img)" = "$before"
facts --drive C=ov.img,part=3 C:
check "overlap: drivefacts lists it" grep -q "Partition table   partitions 1 and 2 overlap (sectors 12288 to 22527)" facts.txt
before=$(outside ov.img 65536 $((65536 + 20480)))
check "overlap: partition 3 still formats" run 0 y pelmark --drive C=ov.img,part=3 C: THIRD
check "overlap: without a warning about itself" test ! -s err.txt
check "overlap: only partition 3 changed" test "$(outside ov.img 65536 $((65536 + 20480)))" = "$before"
check "overlap: partition 3 sound" sound --drive C=ov.img,part=3 C:
put32 ov.img $((446 + 32 + 12)) 200000   # partition 3 now runs past the end
facts --drive C=ov.img,part=3 C:
check "past the end: drivefacts warns on stderr" \
  grep -q "^drivefacts: warning: ov.img: partition 3 runs past the end of the medium: sectors 65536 to 265535, the medium has 131072 sectors$" facts.txt
printf 'n' | pelmark --drive C=ov.img,part=3 C: > out.txt 2> err.txt || true
check "past the end: the formatter warns too" grep -q "^pelmark: warning: ov.img: partition 3 runs past the end" err.txt

finish
