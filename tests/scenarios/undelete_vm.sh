#!/usr/bin/env bash
# Undelete and directory rewrites judged by the Linux kernel's HPFS driver.
#   undelete_vm.sh MAKE_DELETED FIXTURE_DIR
# 1. make_deleted.sh (MAKE_DELETED) makes its volumes afresh in hpfs-vm: the
#    cases the kept fixtures hold must come out again (same paths, sizes and
#    md5sums; the fnode sectors may differ with the kernel).
# 2. On the kept linux_deleted volume every file and directory the driver
#    deleted (rm, rm -r) is brought back with Unerase, and so are the live
#    files of /live after a deletion the way the system's own file system
#    deletes (signature changed, counts cleared), one of them carrying an
#    extended attribute with its value in sectors of its own.
# 3. On a fresh pelmark volume RewriteDirectory writes a directory of 1
#    entry, one of 300 (two levels), the largest list under 65000 bytes
#    (1475 entries), and one of 600 rewritten down to 20, whose given-up
#    dnodes must be free again; our reading functions read each back.
# Both volumes: CheckHPFS 0; then one boot mounts them with check=strict,
# lists every file with its size and md5sum (each brought-back file at its
# old path with its old size and md5sum; the rewritten directories entry
# for entry), writes new files beside them and unmounts with no kernel
# complaint; CheckHPFS 0 again.
. "$(dirname "$0")/lib.sh"
MAKE_DELETED=$1 FIXTURES=$2
PELMARK="$HPFS_BIN/pelmark"
TOOL="$HPFS_TEST_BIN/unerasetool"
CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$TOOL" "$CHECK" gzip md5sum
have_vm || skip "hpfs-vm not available"
cd "$W"

sound() { "$CHECK" --drive "D=$1" D: > check.out 2>&1 && grep -q '^check 00000 hpfs 1' check.out; }
# Manifest lines without the fnode sector: "size md5 path".
cases() { sed -n "/^--- $2\$/,/^--- end\$/p" "$1" | grep -v '^---' | cut -d' ' -f2- | sort; }

# 1. The fixtures can be made again.
HPFS_VM="$HPFS_SHARED/tools/hpfs-vm" bash "$MAKE_DELETED" "$HPFS_BIN" regen > regen.log 2>&1 ||
  { tail -20 regen.log; bad "make_deleted.sh ran"; }
for v in linux_deleted linux_reused; do
  for when in before after; do
    check "$v made again: the same files $when the deletions" \
      diff <(cases "$FIXTURES/$v.txt" $when) <(cases regen/$v.txt $when)
  done
done

# 2. Everything the driver deleted comes back.
gzip -dc "$FIXTURES/linux_deleted.img.gz" > deleted.img
check "the deleted volume is sound" sound deleted.img
fnode_list() { sed -n "/^--- $2\$/,/^--- end\$/p" "$1" | grep -v '^---' | cut -d' ' -f1 | sort -u; }
deleted=$(comm -23 <(fnode_list "$FIXTURES/linux_deleted.txt" before) <(fnode_list "$FIXTURES/linux_deleted.txt" after))
# Parents first (the manifest lists a directory before its files).
order=$(sed -n '/^--- before$/,/^--- end$/p' "$FIXTURES/linux_deleted.txt" | grep -v '^---' |
  while read -r fnode rest; do echo "$deleted" | grep -qx "$fnode" && echo "$fnode"; done)
"$TOOL" outside-ea deleted.img /live/plain.txt > ea.out 2>&1 || { cat ea.out; bad "unerasetool outside-ea"; }
"$TOOL" sysdelete deleted.img /live/sub/inner.txt /live/sub /live/plain.txt /live/frag.bin /live/owned.txt \
  > sysdelete.out 2>&1 || { cat sysdelete.out; bad "unerasetool sysdelete"; }
check "the volume is sound after the deletions the system's way" sound deleted.img
sysdeleted=$(cut -d' ' -f1 sysdelete.out)
"$TOOL" undelete deleted.img $order $sysdeleted > undelete.out 2>&1 || { cat undelete.out; bad "unerasetool undelete"; }
# Results: 0, the renamed dup.txt, code 8 for many.txt, 7 for directories
# that came back as parents already; names of /big shortened and numbered.
awk '$2 !~ /^(00000000|40000000|40000008|00000007)$/ { print "unexpected: " $0; bad = 1 } END { exit bad }' undelete.out ||
  bad "undelete results"
results=$(grep -c '^[0-9]* [0-9A-F]\{8\} ' undelete.out || true)
asked=$(( $(echo "$deleted" | wc -l) + $(echo "$sysdeleted" | wc -l) ))
check "a result for every deleted file and directory" [ "$results" = "$asked" ]
[ "$results" = "$asked" ] || { echo "$results results for $asked fnodes:"; cat undelete.out sysdelete.out; }
sys_results=$(for f in $sysdeleted; do grep "^$f " undelete.out | cut -d' ' -f2; done | sort | tr '\n' ' ')
check "the files deleted the system's way came back with 0 (their directory with 7: it came back first)" \
  [ "$sys_results" = "00000000 00000000 00000000 00000000 00000007 " ]
check "the undeleted volume is sound" sound deleted.img

# 3. Directory trees written by RewriteDirectory.
truncate -s 32M trees.img
printf 'y' | "$PELMARK" --drive C=trees.img C: TREES > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
"$TOOL" trees trees.img > trees.out 2>&1 || { cat trees.out; bad "unerasetool trees"; }
check "trees: nothing failed" bash -c "! grep -q '^FAIL' trees.out"
check "the volume of trees is sound" sound trees.img

# One boot judges both.
cat > judge.sh <<'EOF'
set -e
list() { find . -type f | while read -r p; do echo "$(stat -c %s "$p") $(md5sum < "$p" | cut -d' ' -f1) $p"; done; }
echo "--- deleted"; list
for d in . docs tree tree/sub a a/b big names; do echo new > "$d/new_beside.txt"; done
echo "--- end"
mkdir /t
mount -t hpfs -o rw,check=strict /dev/vdb /t
cd /t
for d in one two max shrunk; do echo "--- $d"; ls -1 "$d"; done
echo "--- end"
for d in one two max shrunk; do echo new > "$d/new_beside.txt"; done
cat one/new_beside.txt
cd /
umount /t
EOF
"$HPFS_SHARED/tools/hpfs-vm" --rw --check strict --timeout 600 --disk trees.img deleted.img judge.sh > vm.log 2>&1 ||
  { tail -30 vm.log; bad "hpfs-vm judged the volumes"; }
check "mounted, listed, written and unmounted with no kernel complaint" \
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" vm.log
section() { sed -n "/^--- $1\$/,/^--- /p" vm.log | sed '1d;$d'; }
section deleted | sort > vm-deleted.txt
# Every deleted file whose name came back unchanged is at its old path with
# its old size and md5sum (names/ holds the renamed ones; big/ the
# shortened ones, counted instead).
sed -n '/^--- before$/,/^--- end$/p' "$FIXTURES/linux_deleted.txt" | grep -v '^---' | while read -r fnode size sum path; do
  [ "$size" = dir ] && continue
  echo "$deleted $sysdeleted" | tr ' ' '\n' | grep -qx "$fnode" || continue
  case $path in ./names/*|./big/*) continue ;; esac
  echo "$size $sum $path"
done | sort > want.txt
comm -13 vm-deleted.txt want.txt > missing.txt
check "brought-back files at their old paths, sizes and md5sums" [ ! -s missing.txt ]
[ ! -s missing.txt ] || { echo "missing in the guest:"; head -20 missing.txt; }
check "big: 90 files back" [ "$(grep -c '\./big/' vm-deleted.txt)" = 90 ]
check "names: dup.txt!1 is the old dup.txt" \
  grep -q "^500 $(sed -n 's/^[0-9]* 500 \([0-9a-f]*\) \.\/names\/dup.txt$/\1/p' "$FIXTURES/linux_deleted.txt" | head -1) ./names/dup.txt!1$" vm-deleted.txt
names_of() { section "$1"; }
check "one: 1 entry" [ "$(names_of one)" = file_1 ]
check "two: 300 entries in order" [ "$(names_of two)" = "$(for i in $(seq 1 300); do printf 'file_%04d\n' $i; done)" ]
check "max: 1475 entries in order" [ "$(names_of max)" = "$(for i in $(seq 1 1475); do printf 'file_%05d\n' $i; done)" ]
check "shrunk: 20 entries in order" [ "$(names_of shrunk)" = "$(for i in $(seq 1 20); do printf 'file_%04d\n' $i; done)" ]
check "the undeleted volume is sound after the driver wrote to it" sound deleted.img
check "the volume of trees is sound after the driver wrote to it" sound trees.img
finish
