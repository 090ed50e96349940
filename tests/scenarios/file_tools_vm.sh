#!/usr/bin/env bash
# What hpfs-put, hpfs-mkdir, hpfs-mv, hpfs-rm and a mount of hpfs-fuse
# wrote, judged by the Linux kernel's HPFS driver with check=strict in
# hpfs-vm, and a tree the driver wrote changed by the tools and read by it
# again. Two boots:
#  1. the tools' volume (names outside ASCII, a name of 254 characters,
#     300 files in one directory, directories 20 deep, renames across
#     directories, removals, 5000 files in one directory of which 4900 are
#     removed again) and the mount's volume (the same through cp, mkdir, mv
#     and rm, and two files appended to in turns until they have more than
#     8 runs) give the driver the names, sizes and md5sums of the host's
#     copy of the same work (and, for the tools, its modification times);
#     the driver writes a tree on a third volume; an 8 GiB partition of a
#     disk image the tools wrote with --partition reads as the same work on
#     the host; inside the guest, hpfs-put refuses the mounted volume.
#  2. that third volume, changed by hpfs-put, hpfs-mv and hpfs-rm on the
#     host, reads in the driver as the same changes on a host copy.
# Every mount and unmount without a kernel complaint; on the host after
# each step CheckHPFS finds nothing and the free space adds up.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" FUSE="$HPFS_BIN/hpfs-fuse"
PUT="$HPFS_BIN/hpfs-put" MKDIR="$HPFS_BIN/hpfs-mkdir" RM="$HPFS_BIN/hpfs-rm" MV="$HPFS_BIN/hpfs-mv"
GET="$HPFS_BIN/hpfs-get"
AUDIT="$HPFS_TEST_BIN/volume-audit" PROBE="$HPFS_TEST_BIN/readprobe"
need "$PELMARK" "$FUSE" "$PUT" "$MKDIR" "$RM" "$MV" "$GET" "$AUDIT" "$PROBE" md5sum iconv sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

# sound IMAGE: CheckHPFS finds nothing, every directory and file reads
# whole, and the bitmaps are free exactly where nothing lies (against the
# copy of IMAGE taken when it was formatted).
sound() { "$AUDIT" "$1.fresh" "$1" > audit.out 2>&1 || { cat audit.out; return 1; }; }
# listing DIR: "size md5 path" of every file and "dir path" of every
# directory below DIR, names in UTF-8, sorted.
listing() {
  (cd "$1" && find . -mindepth 1 -type d -printf 'dir %P\n' &&
     find . -type f -printf '%s %P\n' | while read -r s p; do
       echo "$s $(md5sum < "$p" | cut -c1-32) $p"; done) | LC_ALL=C sort
}
format() {
  truncate -s "$2" "$1"; feed y "$PELMARK" --drive C="$1" C: "$3" > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
  cp --sparse=always "$1" "$1.fresh"
}

mkdir -p src/tree/many src/tree/intl src/tree/empty
p=src/tree; for i in $(seq -w 1 20); do p=$p/d$i; done; mkdir -p "$p"; echo deep > "$p/deep.txt"
for i in $(seq -w 1 300); do echo "file $i" > "src/tree/many/File$i.txt"; done
for n in 'café.txt' 'Ärger' 'Niño' 'plain.txt'; do echo "$n" > "src/tree/intl/$n"; done
long=$(printf 'L%.0s' $(seq 1 250)).txt
echo long > "src/tree/$long"
: > src/tree/empty/zero
head -c 3000000 /dev/urandom > src/tree/big.bin
head -c 70000 /dev/urandom > src/tree/mid.bin

# The same work on a host directory and with the tools.
mkdir ref
cp -R --preserve=timestamps src/tree ref/
mkdir -p ref/new/a
mv ref/tree/mid.bin ref/new/a/
mv ref/tree/many/File001.txt ref/new/first.txt
mv ref/tree/intl ref/new/a/intl
rm ref/tree/many/File002.txt
rm -r ref/tree/d01/d02/d03
# 5000 files in one directory, 4900 of them removed again; two files
# appended to in turns until each has far more than 8 runs.
mkdir wide; for i in $(seq 1 5000); do echo "w $i" > "wide/f$i"; done
head -c 8192 /dev/urandom > chunk
cp -R --preserve=timestamps wide ref/ && rm ref/wide/f{101..5000}
mkdir ref/frag; for i in $(seq 1 30); do cat chunk >> ref/frag/a; cat chunk >> ref/frag/b; done

format tools.img 64M TOOLS
"$PUT" -R tools.img src/tree / &&
"$MKDIR" -p tools.img /new/a &&
"$MV" tools.img /tree/mid.bin /new/a &&
"$MV" tools.img /tree/many/File001.txt /new/first.txt &&
"$MV" tools.img /tree/intl /new/a/intl &&
"$RM" tools.img /tree/many/File002.txt &&
"$RM" -r tools.img /tree/d01/d02/d03 &&
"$PUT" -R tools.img wide / &&
"$RM" tools.img /wide/f{101..5000} &&
"$PUT" -R tools.img ref/frag / || bad "the tools' work failed"
check "the tools' volume: sound" sound tools.img

# The same through a FUSE mount, when this machine can make one.
format mount.img 64M MOUNTED
fuse_done=
if [ -c /dev/fuse ] && command -v fusermount3 > /dev/null; then
  mkdir mnt
  "$FUSE" -f mount.img "$W/mnt" 2> fuse.err & fpid=$!
  for i in $(seq 1 100); do mountpoint -q mnt && break; sleep 0.1; done
  if mountpoint -q mnt; then
    cp -R src/tree mnt/ && mkdir -p mnt/new/a && mv mnt/tree/mid.bin mnt/new/a/ &&
      mv mnt/tree/many/File001.txt mnt/new/first.txt && mv mnt/tree/intl mnt/new/a/intl &&
      rm mnt/tree/many/File002.txt && rm -r mnt/tree/d01/d02/d03 &&
      cp -R wide mnt/ && rm mnt/wide/f{101..5000} && mkdir mnt/frag &&
      for i in $(seq 1 30); do cat chunk >> mnt/frag/a && cat chunk >> mnt/frag/b || false; done ||
      bad "the work in the mount failed"
    fusermount3 -u mnt
    frc=0; wait "$fpid" || frc=$?
    check "the mount ended cleanly" [ "$frc" = 0 ]
    check "the mount's volume: sound" sound mount.img
    check "the mount's appended file: more than 8 runs, behind an allocation sector" \
      bash -c "\"$PROBE\" runs mount.img /frag/a | grep -qE ' allocs [1-9]'"
    fuse_done=1
  else
    wait "$fpid" || true
    echo "note: no FUSE mount here ($(cat fuse.err)); the mount's volume is not judged"
  fi
else
  echo "note: no /dev/fuse here; the mount's volume is not judged"
fi

# An 8 GiB partition of a disk image, written by the tools with --partition.
truncate -s 8200M disk.img
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q disk.img
feed y "$PELMARK" --drive C=disk.img,part=1 C: BIG > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
mkdir -p part/in/deeper
head -c 2000000 /dev/urandom > part/in/deeper/data.bin; echo caf > 'part/in/café'
"$PUT" -R --partition 1 disk.img part/in / && "$MV" --partition 1 disk.img /in/deeper /moved ||
  bad "the tools' work on the partition failed"
mkdir part/ref && cp -R part/in part/ref/ && mv part/ref/in/deeper part/ref/moved
listing part/ref > want-part.txt

# A tree for the driver to write, which the tools change afterwards.
format driver.img 32M DRIVER
listing ref > want.txt
# hpfs-put keeps each file's modification time (whole seconds).
(cd ref && find . -type f -printf '%T@ %P\n' | sed 's/^\([0-9]*\)\.[0-9]* /\1 /') | LC_ALL=C sort -k2 > want-times.txt

cat > boot1.sh <<'EOF'
set -e
listing() {
  ( cd "$1" && find . -type d | sed '1d;s|^\./|dir |' &&
    find . -type f | while read -r f; do echo "$(stat -c %s "$f") $(md5sum < "$f" | cut -c1-32) ${f#./}"; done )
}
echo "--- tools"; listing /mnt; echo "--- end"
echo "--- times"; ( cd /mnt && find . -type f | while read -r f; do echo "$(stat -c %Y "$f") ${f#./}"; done ); echo "--- end"
# Refused by our own program while the driver has the volume mounted.
echo x > /tmp/x
rc=0; /with/tools/bin/hpfs-put "$HPFS_DEV" /tmp/x / 2> /tmp/err || rc=$?
echo "--- refusal $rc $(cat /tmp/err)"
set -- $HPFS_DISKS
dev() { case $1 in /*) echo "$1" ;; *) echo "/dev/$1" ;; esac; }
mkdir -p /m2 /m3
mount -t hpfs -o check=strict "$(dev "$1")" /m2
echo "--- mount"; listing /m2; echo "--- end"
umount /m2
mkdir -p /m4
mount -t hpfs -o check=strict "$(dev "$3")1" /m4
echo "--- partition"; listing /m4; echo "--- end"
umount /m4
mount -t hpfs -o rw,check=strict "$(dev "$2")" /m3
cd /m3
mkdir keep gone; i=1; while [ $i -le 50 ]; do echo "driver $i" > keep/k$i.txt; i=$((i + 1)); done
dd if=/dev/urandom of=keep/blob.bin bs=1k count=300 2>/dev/null
echo bye > gone/bye.txt
cd /; sync; umount /m3
echo "--- driver done"
EOF
# hpfs-put and the libraries beside it, as they are installed.
mkdir -p tools/bin tools/lib
cp "$PUT" tools/bin/
cp -P "$HPFS_BIN"/../lib*/lib*.so* tools/lib/ 2>/dev/null || cp -P "$HPFS_BIN"/../lib/*.so* tools/lib/
disks=(--disk mount.img --disk driver.img --disk disk.img)
vm tools.img "$(cat boot1.sh)" --rw --check strict --mem 512 --timeout 600 --with tools "${disks[@]}" ||
  bad "boot 1 (the tools' and the mount's volumes)"
log=$W/vm.log
check "boot 1: mount, script and unmount clean" grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$log"
section() { sed -n "/^--- $1\$/,/^--- end\$/p" "$log" | sed '1d;$d' | iconv -f CP437 -t UTF-8 | LC_ALL=C sort; }
check "the driver reads the tools' tree: names, sizes, md5sums" diff want.txt <(section tools)
check "the driver reads the tools' modification times" diff want-times.txt <(section times | LC_ALL=C sort -k2)
if [ -n "$fuse_done" ]; then
  check "the driver reads the mount's tree: names, sizes, md5sums" diff want.txt <(section mount)
fi
check "the driver reads the tools' tree on the 8 GiB partition" diff want-part.txt <(section partition)
check "inside the guest hpfs-put refuses the mounted volume (3)" grep -q '^--- refusal 3 .*is mounted on /mnt' "$log"
check "the driver wrote its tree" grep -q '^--- driver done' "$log"

# The driver's tree changed by the tools, and the same on a host copy.
mkdir drv
"$GET" -R driver.img / drv 2> get.err
check "the driver's tree reads on the host" [ -f drv/keep/k50.txt ] && [ ! -s get.err ]
echo "from the host" > host.txt
"$PUT" driver.img host.txt /keep && cp host.txt drv/keep/ &&
"$MV" driver.img /keep/k1.txt /moved.txt && mv drv/keep/k1.txt drv/moved.txt &&
"$RM" -r driver.img /gone && rm -r drv/gone &&
"$MKDIR" driver.img /made && mkdir drv/made &&
"$PUT" -R driver.img src/tree/intl /made && cp -R src/tree/intl drv/made/ || bad "changing the driver's tree failed"
check "the driver's volume changed by the tools: sound" sound driver.img
listing drv > want2.txt
cat > boot2.sh <<'EOF'
set -e
( find . -type d | sed '1d;s|^\./|dir |' &&
  find . -type f | while read -r f; do echo "$(stat -c %s "$f") $(md5sum < "$f" | cut -c1-32) ${f#./}"; done ) > /tmp/l
echo "--- changed"; cat /tmp/l; echo "--- end"
EOF
vm driver.img "$(cat boot2.sh)" --ro --check strict || bad "boot 2 (the driver's tree changed by the tools)"
check "boot 2: mount, script and unmount clean" grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$log"
check "the driver reads the changes the tools made" diff want2.txt <(section changed)
finish
