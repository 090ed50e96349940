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
#    own) reads so too; the driver deletes one, and the volume checks clean.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" FSCK="$HPFS_BIN/fsck.hpfs"
TOOL="$HPFS_TEST_BIN/engine-tool" AUDIT="$HPFS_TEST_BIN/volume-audit"
need "$PELMARK" "$FSCK" "$TOOL" "$AUDIT"
have_vm || skip "hpfs-vm not available"
cd "$W"

truncate -s 8M m.img
feed y "$PELMARK" --drive C=m.img C: META > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
cp m.img m.img.fresh
# clean IMAGE: fsck.hpfs -n finds nothing and the audit's free space adds up.
clean() {
  "$FSCK" -n m.img > fsck.out 2>&1 || { cat fsck.out; return 1; }
  "$AUDIT" m.img.fresh m.img > audit.out 2>&1 || { cat audit.out; return 1; }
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
echo GUEST OK
GUEST
vm m.img "$(cat guest.sh)" --rw --check strict || true
check "the driver reads the times and attributes (check=strict)" grep -q "GUEST OK" "$W/vm.log"
check "hpfs-vm saw no kernel complaint" grep -q "kernel hpfs messages: 0" "$W/vm.log"
grep "GUEST FAIL" "$W/vm.log" || true
check "after the driver: fsck.hpfs -n and the audit: clean" clean
finish
