#!/usr/bin/env bash
# Directory times and extended attribute lists kept in allocation trees,
# as the engine writes them, judged by the Linux kernel's HPFS driver
# (hpfs-vm, check=strict, clean kernel log), with fsck.hpfs -n and the
# whole-volume audit on the host before and after:
#  - directories whose contents the engine changed show the time of the
#    change as their modification time, their access and creation times
#    kept; one left alone keeps all three;
#  - lists of extended attributes kept behind an allocation sector (of one
#    or two levels, made with the volume library's calls as other systems
#    keep them) are read by the engine, and the driver reads the owner and
#    mode they hold; one the engine changed (rewritten as a run of its
#    own) reads so too; the driver deletes one, and the volume checks clean;
#  - on a volume whose free space lies in pieces of two sectors, the engine
#    writes a list as those pieces behind an allocation sector of its own,
#    and the driver reads it and deletes the file.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" FSCK="$HPFS_BIN/fsck.hpfs"
TOOL="$HPFS_TEST_BIN/engine-tool" AUDIT="$HPFS_TEST_BIN/volume-audit"
need "$PELMARK" "$FSCK" "$TOOL" "$AUDIT"
have_vm || skip "hpfs-vm not available"
cd "$W"

for img in m n; do
  truncate -s 8M $img.img
  feed y "$PELMARK" --drive C=$img.img C: META > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
  cp $img.img $img.img.fresh
done
# clean [IMAGE]: fsck.hpfs -n finds nothing and the audit's free space adds up.
clean() {
  local img=${1:-m.img}
  "$FSCK" -n $img > fsck.out 2>&1 || { cat fsck.out; return 1; }
  "$AUDIT" $img.fresh $img > audit.out 2>&1 || { cat audit.out; return 1; }
}
echo small > small
head -c 3000 /dev/urandom > big
printf '\350\003' > uid      # 1000, little-endian
printf '\200\201' > mode     # 0100600
t0=$(date +%s)
cat > cmds <<'CMDS'
mkdir /d
mkdir /e
mkdir /k
put /d/x small
put /e/y small
times /d 1000000000 1100000000 1200000000
times /e 1000000000 1100000000 1200000000
times /k 1000000000 1100000000 1200000000
put /d/new small
mv /e/y /d/y
mkdir /e/sub
put /t1 small
ea /t1 BIG big
ea /t1 UID uid
eatree /t1 3 1
put /t2 small
ea /t2 BIG big
ea /t2 MODE mode
eatree /t2 2 2
put /t3 small
ea /t3 BIG big
ea /t3 UID uid
eatree /t3 2 1
ea /t3 MODE mode
getea /t1 UID
getea /t2 MODE
CMDS
check "the engine writes the volume, and reads the lists it finds in trees" bash -c "'$TOOL' m.img < cmds > got && cmp -s got <(cat uid mode)"
check "fsck.hpfs -n and the audit: clean" clean
# Files of one sector each, the volume filled, every other file removed:
# free space in pieces of two sectors (an fnode and its data).
printf '%s\n' "mkdir /m" "many /m 3000" "fill /rest" "unmany /m 3000 2" "ea /m/f00000 BIG big" "ea /m/f00000 UID uid" > cmdsN
check "the engine writes a list into free space in pieces" bash -c "'$TOOL' n.img < cmdsN 2> n.log"
check "the pieced volume: fsck.hpfs -n and the audit: clean" clean n.img

cat > guest.sh <<GUEST
fail() { echo "GUEST FAIL: \$*"; exit 1; }
cd /mnt
for dir in d e; do
  set -- \$(stat -c '%X %Y %Z' \$dir)
  [ "\$1" = 1100000000 ] || fail "\$dir: access time \$1"
  [ "\$2" -ge $t0 ] && [ "\$2" -lt $((t0 + 900)) ] || fail "\$dir: modification time \$2, not the change's"
  [ "\$3" = 1000000000 ] || fail "\$dir: creation time \$3"
done
[ "\$(stat -c '%X %Y %Z' k)" = "1100000000 1200000000 1000000000" ] || fail "k: \$(stat -c '%X %Y %Z' k)"
[ "\$(stat -c %u t1)" = 1000 ] || fail "t1: owner \$(stat -c %u t1)"
[ "\$(stat -c %a t2)" = 600 ] || fail "t2: mode \$(stat -c %a t2)"
[ "\$(stat -c '%u %a' t3)" = "1000 600" ] || fail "t3: \$(stat -c '%u %a' t3)"
for f in t1 t2 t3 d/new d/y; do [ "\$(cat \$f)" = small ] || fail "\$f"; done
echo more >> t1
rm t2
mkdir -p /n; mount -t hpfs -o rw,check=strict /dev/\$HPFS_DISKS /n || fail "the pieced volume does not mount"
[ "\$(stat -c %u /n/m/f00000)" = 1000 ] || fail "the list in pieces: owner \$(stat -c %u /n/m/f00000)"
[ \$(ls /n/m | wc -l) = 1500 ] || fail "/n/m holds \$(ls /n/m | wc -l)"
rm /n/m/f00000
umount /n
echo GUEST OK
GUEST
vm m.img "$(cat guest.sh)" --rw --check strict --disk n.img || true
check "the driver reads the times and attributes (check=strict)" grep -q "GUEST OK" "$W/vm.log"
check "hpfs-vm saw no kernel complaint" grep -q "kernel hpfs messages: 0" "$W/vm.log"
grep "GUEST FAIL" "$W/vm.log" || true
check "after the driver: fsck.hpfs -n and the audit: clean" clean
check "the pieced volume after the driver: clean" clean n.img
finish
