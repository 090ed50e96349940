#!/usr/bin/env bash
# A power cut at every write of moves between directories (a file, then a
# directory of 200 files, then that directory on to the root). The two
# directories' changes are two writes, so a cut between them leaves the
# moved fnode named in both; the fnode's own Parent says which name is its
# own. Each image left behind:
#  - mounts under the Linux driver (read-only, as it mounts a volume left
#    dirty), every file reading back whole under the name it shows;
#  - is read by fsck.hpfs -n, which changes nothing; -y leaves one name for
#    each moved fnode, its Parent and name right, the dirty flag cleared;
#    a second -n finds nothing; the audit finds free space adding up;
#  - repaired, mounts read-write under the Linux driver with check=strict,
#    reads back, takes a new file and unmounts without a kernel complaint.
# Every crash point is judged in a few boots (at most 20 images a boot).
# Two cuts between the directories' writes of the file's move, and one in
# the directory's, are where a second name shows.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
FSCK="$HPFS_BIN/fsck.hpfs"
TOOL="$HPFS_TEST_BIN/engine-tool"
AUDIT="$HPFS_TEST_BIN/volume-audit"
need "$PELMARK" "$FSCK" "$TOOL" "$AUDIT" md5sum
have_vm || skip "hpfs-vm not available"
cd "$W"

truncate -s 8M r.img
printf 'y' | "$PELMARK" --drive C=r.img C: MOVES > r.fmt 2>&1 || { cat r.fmt; exit 1; }
cp r.img fresh.img
head -c 300000 /dev/urandom > big
echo hello > small
BIG=$(md5sum < big | cut -c1-32)
printf '%s\n' "mkdir /src" "mkdir /dst" "many /src 100" "many /dst 300" "put /src/file big" \
  "mkdir /src/sub" "put /src/sub/inner small" "many /src/sub 200" > prepare
check "the engine writes the tree to move" "$TOOL" r.img < prepare
printf '%s\n' "mv /src/file /dst/file2" "mv /src/sub /dst/sub2" "mv /dst/sub2 /sub3" > series
cp r.img r.img.count
total=$({ echo "crash -1"; cat series; echo writes; } | "$TOOL" r.img.count | sed -n 's/ writes$//p')
rm -f r.img.count
check "the moves take writes to cut ($total)" test "${total:-0}" -gt 5

# names IMAGE: the names the moved fnodes have, as the engine reads them.
names() {
  { "$TOOL" "$1" <<< "ls /src"; "$TOOL" "$1" <<< "ls /dst"; "$TOOL" "$1" <<< "ls /"; } |
    awk '$1 == "file" || $1 == "file2" || $1 == "sub" || $1 == "sub2" || $1 == "sub3" { print $1 }' | sort | tr '\n' ' '
}
# one_name_each IMAGE: after the repair, the file and the directory have
# one name each, and the data is whole.
one_name_each() {
  local n; n=$(names "$1")
  case $n in
    "file sub "|"file2 sub "|"file2 sub2 "|"file2 sub3 ") ;;
    *) echo "names after the repair: $n"; return 1 ;;
  esac
  local f=/src/file d=/src/sub
  case $n in *file2*) f=/dst/file2 ;; esac
  case $n in *sub2*) d=/dst/sub2 ;; *sub3*) d=/sub3 ;; esac
  [ "$("$TOOL" "$1" <<< "cat $f" | md5sum | cut -c1-32)" = "$BIG" ] || { echo "$f changed"; return 1; }
  [ "$("$TOOL" "$1" <<< "cat $d/inner")" = hello ] || { echo "$d/inner changed"; return 1; }
  [ "$("$TOOL" "$1" <<< "ls $d" | grep -c '^f')" = 200 ] || { echo "$d lost files"; return 1; }
}
twice=0
for k in $(seq 0 "$total"); do
  cp r.img "cut$k.img"
  { echo "crash $k"; cat series; } | "$TOOL" "cut$k.img" 2>/dev/null || true
  cp "cut$k.img" "fixed$k.img"
  cp "cut$k.img" before.img
  rc=0; "$FSCK" -n "fixed$k.img" > "n$k.log" 2>&1 || rc=$?
  check "cut after write $k: fsck.hpfs -n ends with 0 or 4 ($rc) and changes nothing" \
    bash -c "[ $rc = 0 -o $rc = 4 ] && cmp -s before.img fixed$k.img"
  grep -q 'which its parent .* names too' "n$k.log" && twice=$((twice + 1))
  rc=0; "$FSCK" -y "fixed$k.img" > "y$k.log" 2>&1 || rc=$?
  check "cut after write $k: fsck.hpfs -y fixes what it finds ($rc)" bash -c "[ $rc = 0 -o $rc = 1 ]" ||
    cat "y$k.log"
  rc=0; "$FSCK" -n "fixed$k.img" > "n2$k.log" 2>&1 || rc=$?
  check "cut after write $k: a second run finds nothing" test "$rc" = 0 || cat "n2$k.log"
  check "cut after write $k: one name each, the data whole" one_name_each "fixed$k.img"
  check "cut after write $k: repaired, free space adds up" \
    bash -c "'$AUDIT' fresh.img fixed$k.img > audit$k.log 2>&1 || { cat audit$k.log; false; }"
done
rm -f before.img
check "some cuts left a moved fnode under two names, and fsck.hpfs said so ($twice)" test "$twice" -ge 2

# The guest mounts each image as the list says: "cut" read-only (the dirty
# flag makes the driver refuse more), "fixed" read-write with a write, and
# counts the driver's messages about the fixed ones: there must be none.
list=()
for k in $(seq 0 "$total"); do list+=("cut$k.img" "fixed$k.img"); done
boots=0 judged=0
for ((at = 0; at < ${#list[@]}; at += 20)); do
  chunk=("${list[@]:at:20}")
  disks=() kinds=
  for i in "${chunk[@]}"; do disks+=(--disk "$i"); kinds="$kinds ${i%%[0-9]*}"; done
  cat > guest.sh <<EOF
fail() { echo "GUEST FAIL: \$*"; exit 1; }
set -- $kinds
n=0
for d in \$HPFS_DISKS; do
  kind=\$1; shift
  before=\$(dmesg | grep -c hpfs)
  mkdir -p /e
  if [ \$kind = cut ]; then o=ro; else o=rw; fi
  mount -t hpfs -o \$o,check=strict /dev/\$d /e || fail "\$d (\$kind) does not mount"
  ls -R /e > /dev/null || fail "\$d: listing"
  for f in /e/src/file /e/dst/file2; do
    [ -e \$f ] && { [ "\$(md5sum < \$f | cut -c1-32)" = $BIG ] || fail "\$d: \$f"; }
  done
  for s in /e/src/sub /e/dst/sub2 /e/sub3; do
    [ -e \$s ] || continue
    [ "\$(cat \$s/inner)" = hello ] || fail "\$d: \$s/inner"
    [ "\$(ls \$s | grep -c '^f')" = 200 ] || fail "\$d: \$s lost files"
  done
  if [ \$kind = fixed ]; then
    echo new > /e/new.txt || fail "\$d: a write"
  fi
  umount /e || fail "\$d: umount"
  if [ \$kind = fixed ] && [ "\$(dmesg | grep -c hpfs)" != "\$before" ]; then
    dmesg | grep hpfs | tail -3; fail "\$d: the driver complained about a repaired volume"
  fi
  n=\$((n + 1))
done
echo "GUEST OK \$n"
EOF
  cp fresh.img vm.img
  vm vm.img "$(cat guest.sh)" "${disks[@]}" --timeout 600 || true
  boots=$((boots + 1))
  if grep -q "GUEST OK ${#chunk[@]}" "$W/vm.log"; then judged=$((judged + ${#chunk[@]})); else grep 'GUEST' "$W/vm.log"; fi
  others=$(sed -n '/^--- kernel messages/,/^hpfs-vm:/p' "$W/vm.log" | grep '^ *<' | grep -v 'improperly stopped' || true)
  check "boot $boots: no kernel complaint but the cut volumes' dirty flag (${others:-none})" test -z "$others"
done
check "every cut image mounts read-only and every repaired one read-write, strict ($judged of ${#list[@]})" \
  test "$judged" = "${#list[@]}"
finish
