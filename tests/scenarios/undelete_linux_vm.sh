#!/usr/bin/env bash
# Files the Linux kernel's HPFS driver deleted, brought back with
# hpfs-undelete --all and judged by that driver.
#
# The volume is the kept fixture tests/hpfs/fixtures/linux_deleted (made in
# hpfs-vm by make_deleted.sh, its manifest beside it): single files, whole
# trees removed with rm -r, a file of more than 8 runs, empty files, a file
# with the extended attributes the driver writes after chown, 90 files of
# long names in a deleted directory, a name taken again after the deletion
# (the file comes back as NAME!1) and one whose 99 numbered variants are
# taken too (it cannot come back: code 8, status 1).
#
# CheckHPFS gives 0 before and after; then one boot mounts the volume with
# check=strict, finds every file at its old path with its old size and
# md5sum, writes new files beside them, and unmounts with no kernel
# complaint; CheckHPFS gives 0 again. The undo file of the run returns the
# image to its checksum.
. "$(dirname "$0")/lib.sh"
U="$HPFS_BIN/hpfs-undelete"
CHECK="$HPFS_TEST_BIN/checkvolume"
FIX="$HPFS_SRC/tests/hpfs/fixtures"
need "$U" "$CHECK" md5sum zcat
have_vm || skip "hpfs-vm not available"
cd "$W"

zcat "$FIX/linux_deleted.img.gz" > d.img
deleted=$(md5sum < d.img)
sound() { "$CHECK" --drive "C=$1" C: > check.out 2>&1 && grep -q '^check 00000 hpfs 1' check.out; }
check "before: CheckHPFS 0" sound d.img

# What the deletions took: the files of the manifest's "before" whose fnode
# (the driver's inode number, the first field) its "after" no longer has;
# a file renamed since keeps its fnode.
section() { sed -n "/^--- $1\$/,/^--- end\$/p" "$FIX/linux_deleted.txt" | grep -v '^---'; }
section after | cut -d' ' -f1 | LC_ALL=C sort -u > after-fnodes.txt
section before | grep -v ' dir - ' | LC_ALL=C sort -k1,1 | LC_ALL=C join -v1 - after-fnodes.txt | cut -d' ' -f2- > gone.txt
check "the fixture's deletions: 100 files" [ "$(wc -l < gone.txt)" = 100 ]

rc=0
"$U" --all --undo d.undo d.img > run.txt 2>&1 || rc=$?
check "--all: status 1 (one file cannot come back)" [ "$rc" = 1 ]
check "--all: many.txt gets code 8" \
  grep -qx '[0-9]* \\names\\many.txt: not undeleted: no entry could be added to its directory (the name and name!1 to name!99 are taken); under a changed name' run.txt
check "--all: nothing else failed" [ "$(grep -c 'not undeleted' run.txt)" = 1 ]
check "--all: dup.txt comes back as dup.txt!1" grep -q '\\names\\dup.txt: undeleted as \\names\\dup.txt!1; under a changed name$' run.txt
check "--all: a directory of a tree removed with rm -r" grep -q '\\tree\\sub: undeleted as \\tree\\sub$' run.txt
check "after: CheckHPFS 0" sound d.img
cp d.img undone.img

# Two more copies, judged in the same boot: a file whose directories were
# deleted too brings them back (they are climbed to and made again), and a
# chain of parents that loops (a's parent set to b, b's own parent being a)
# ends in the root.
zcat "$FIX/linux_deleted.img.gz" > climb.img
rc=0
"$U" --name c.txt --name t2.txt climb.img > climb.txt 2>&1 || rc=$?
check "climb: status 0" [ "$rc" = 0 ]
check "climb: c.txt into its made-again directories" grep -qx '16834 \\a\\b\\c.txt: undeleted as \\a\\b\\c.txt' climb.txt
check "climb: CheckHPFS 0" sound climb.img
zcat "$FIX/linux_deleted.img.gz" > loop.img
printf '\x99\x41\x00\x00' | dd of=loop.img bs=1 seek=$((16383 * 512 + 28)) conv=notrunc status=none  # a.Parent = b (16793)
check "loop: listed as not reaching the root" bash -c "'$U' loop.img | grep -qE ' 16834 +1234 file recoverable +\\?\\\\a\\\\b\\\\c\\.txt\$'"
rc=0
"$U" -f 16834 loop.img > loop.txt 2>&1 || rc=$?
check "loop: c.txt into the root" grep -qx '16834 ?\\a\\b\\c.txt: undeleted as \\c.txt' loop.txt
check "loop: CheckHPFS 0" sound loop.img

# Where each file must be now: its old path, but dup.txt!1 for dup.txt,
# nothing for many.txt, and the long names of /big cut to 15 bytes, so
# those are judged as one group of sizes and sums.
awk '$3 ~ /^\.\/big\// { print $1 " " $2 > "big.txt"; next }
     $3 == "./names/dup.txt" { print $1 " " $2 " ./names/dup.txt!1"; next }
     $3 == "./names/many.txt" { next }
     { print }' gone.txt > want.txt
LC_ALL=C sort big.txt > big-want.txt
cat > guest.sh <<'EOF'
set -e
echo "--- files"
while read -r size sum path; do
  if [ -f "$path" ]; then echo "$(stat -c %s "$path") $(md5sum < "$path" | cut -d' ' -f1) $path"
  else echo "missing - $path"; fi
done < /with/with/want.txt
echo "--- big"
for f in big/*; do echo "$(stat -c %s "$f") $(md5sum < "$f" | cut -d' ' -f1)"; done
echo "--- bignames"
ls big | head -3
echo "--- end"
mkdir -p /v2 /v3
mount -t hpfs -o rw,check=strict /dev/vdb /v2
mount -t hpfs -o rw,check=strict /dev/vdc /v3
echo "--- climb"
for f in /v2/a/b/c.txt /v2/tree/sub/t2.txt /v3/c.txt; do echo "$(stat -c %s "$f") $(md5sum < "$f" | cut -d' ' -f1) $f"; done
echo "--- end"
for d in /v2/a/b /v2/tree/sub /v3; do echo "new beside $d" > "$d/new_file"; done
sync
umount /v2 && umount /v3 && echo "extra volumes unmounted"
# New files beside the ones that came back.
for d in . tree tree/sub a a/b big docs names; do
  echo "new beside $d" > "$d/new_file"
  dd if=/dev/urandom of="$d/new_big" bs=4k count=16 2>/dev/null
done
sync
ls -la tree/sub a/b > /dev/null
EOF
mkdir with && cp want.txt with/
vm d.img "$(cat guest.sh)" --rw --check strict --with "$W/with" --disk climb.img --disk loop.img || bad "hpfs-vm ran"
check "VM: mounted, script ran, unmounted, no kernel complaint" \
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$W/vm.log"
vsection() { sed -n "/^--- $1\$/,/^--- /p" "$W/vm.log" | sed '1d;$d'; }
vsection files | LC_ALL=C sort > got.txt
LC_ALL=C sort want.txt > want-sorted.txt
check "VM: every file at its old path, with its old size and md5sum" diff want-sorted.txt got.txt
vsection big | LC_ALL=C sort > big-got.txt
check "VM: the 90 files of /big, by size and md5sum" diff big-want.txt big-got.txt
check "VM: their names cut to the fnode's 15 bytes" grep -qx 'member_with_a_l' <(vsection bignames)
printf '%s\n' "1234 e42a5bcb37d1c9b50995d876fd5ee2d9 /v2/a/b/c.txt" "5000 5b64b8275c99024bbfcb3397115d37f7 /v2/tree/sub/t2.txt" \
  "1234 e42a5bcb37d1c9b50995d876fd5ee2d9 /v3/c.txt" > climb-want.txt
check "VM: the climbed and the looped files, sizes and md5sums" diff climb-want.txt <(vsection climb)
check "VM: the extra volumes unmounted" grep -q 'extra volumes unmounted' "$W/vm.log"
check "after the VM: CheckHPFS 0" sound d.img
check "after the VM: CheckHPFS 0 on the climbed copy" sound climb.img
check "after the VM: CheckHPFS 0 on the looped copy" sound loop.img

# The undo file returns a copy taken before the boot to what the deletions
# left; on the volume the driver has written to since, it is refused.
rc=0
"$U" --apply-undo d.undo undone.img > apply.txt 2>&1 || rc=$?
check "undo: status 0" [ "$rc" = 0 ]
check "undo: the image's checksum as the deletions left it" [ "$(md5sum < undone.img)" = "$deleted" ]
before=$(md5sum < d.img)
rc=0
"$U" --apply-undo d.undo d.img > refused.txt 2>&1 || rc=$?
check "undo after the driver wrote: refused (status 1)" [ "$rc" = 1 ]
check "undo after the driver wrote: says which sector changed" grep -q 'is not what run 1 of the undo file' refused.txt
check "undo after the driver wrote: nothing written" [ "$(md5sum < d.img)" = "$before" ]
finish
