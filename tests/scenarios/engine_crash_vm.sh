#!/usr/bin/env bash
# Power cuts judged by the Linux driver and by fsck.hpfs.
# Moves: a cut at every write of moves between directories (a file, then
# a directory of 200 files, then that directory on to the root). The two
# directories' changes are two writes, so a cut between them leaves the
# moved fnode named in both; the fnode's own Parent says which name is its
# own. Deep: a directory of names so long that 450 of them make a B-tree
# of four levels; cuts at writes of the insert that splits its top (the
# whole tree copied before the top's one write switches to it) and of the
# removal that changes the most dnodes as it shrinks again.
# Each image left behind:
#  - mounts under the Linux driver (read-only, as it mounts a volume left
#    dirty), every file reading back whole under the name it shows;
#  - is sound for the audit, at worst with space lost;
#  - is read by fsck.hpfs -n, which changes nothing; -y leaves one name for
#    each moved fnode, its Parent and name right, the dirty flag cleared;
#    a second -n finds nothing; the audit then finds free space adding up;
#  - repaired, mounts read-write under the Linux driver with check=strict,
#    reads back, takes a new file and unmounts without a kernel complaint.
# The images are judged in a few boots (at most 20 images a boot).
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
# judge_cut CUT FRESH: the image CUT left by a cut is sound for the
# audit, at worst with space lost, and fsck.hpfs -n changes nothing (its
# findings in CUT.n).
judge_cut() {
  local cut=$1 fresh=$2 rc
  cp "$fresh" "$cut.fresh"
  check "$cut: sound, at worst with space lost" \
    bash -c "'$AUDIT' --crashed '$cut.fresh' '$cut' > '$cut.audit' 2>&1 || { cat '$cut.audit'; false; }"
  rm -f "$cut.fresh"
  cp "$cut" "$cut.copy"
  rc=0; "$FSCK" -n "$cut.copy" > "$cut.n" 2>&1 || rc=$?
  check "$cut: fsck.hpfs -n ends with 0 or 4 ($rc) and changes nothing" \
    bash -c "[ $rc = 0 -o $rc = 4 ] && cmp -s '$cut' '$cut.copy'"
  rm -f "$cut.copy"
}
# judge_fixed CUT FRESH WHOLE: fsck.hpfs -y repairs a copy of CUT
# (fixed* for cut*), a second run finds nothing, the function WHOLE finds
# the files whole, and free space adds up.
judge_fixed() {
  local cut=$1 fixed=fixed${1#cut} fresh=$2 whole=$3 rc
  cp "$cut" "$fixed"
  rc=0; "$FSCK" -y "$fixed" > "$cut.y" 2>&1 || rc=$?
  check "$cut: fsck.hpfs -y fixes what it finds ($rc)" bash -c "[ $rc = 0 -o $rc = 1 ] || { cat '$cut.y'; false; }"
  rc=0; "$FSCK" -n "$fixed" > "$cut.n2" 2>&1 || rc=$?
  check "$cut: a second run finds nothing" bash -c "[ $rc = 0 ] || { cat '$cut.n2'; false; }"
  check "$cut: repaired, the files whole" "$whole" "$fixed"
  check "$cut: repaired, free space adds up" \
    bash -c "'$AUDIT' '$fresh' '$fixed' > '$fixed.audit' 2>&1 || { cat '$fixed.audit'; false; }"
}
list=()
twice=0
for k in $(seq 0 "$total"); do
  cp r.img "cut$k.img"
  { echo "crash $k"; cat series; } | "$TOOL" "cut$k.img" 2>/dev/null || true
  judge_cut "cut$k.img" fresh.img
  judge_fixed "cut$k.img" fresh.img one_name_each
  grep -q 'which its parent .* names too' "cut$k.img.n" && twice=$((twice + 1))
  list+=("cut$k.img" "fixed$k.img")
done
check "some cuts left a moved fnode under two names, and fsck.hpfs said so ($twice)" test "$twice" -ge 2

# ---- Deep: a directory of four levels, its top split and shrunk
truncate -s 8M d.img
printf 'y' | "$PELMARK" --drive C=d.img C: DEEP > d.fmt 2>&1 || { cat d.fmt; exit 1; }
cp d.img dfresh.img
head -c 5000 /dev/urandom > kept
KEPT=$(md5sum < kept | cut -c1-32)
long() { printf '%s%0200d' "$(printf "\\x$(printf %x $((97 + $1 % 26)))")" "$1"; }
{ echo "mkdir /deep"; for i in $(seq 0 479); do
    if [ $((i % 48)) = 0 ]; then echo "put /deep/$(long $i) kept"; elif [ $((i % 2)) = 0 ]; then echo "put /deep/$(long $i) small"; fi
  done; } > dprepare
{ for i in $(seq 1 2 479); do echo "put /deep/$(long $i) small"; done
  for i in $(seq 0 479); do [ $((i % 48)) = 0 ] || echo "rm /deep/$(long $i)"; done; } > dseries
check "the engine writes the deep directory" "$TOOL" d.img < dprepare
# Writes of each command of the series, to find the biggest of each half.
cp d.img count.img
awk '{ print "crash -1"; print; print "writes" }' dseries | "$TOOL" count.img | awk '{ print NR, $1 }' > dwrites
rm -f count.img
grow=$(awk '$1 <= 240' dwrites | sort -k2 -n -r | head -1) shrink=$(awk '$1 > 240' dwrites | sort -k2 -n -r | head -1)
check "the top split copies the tree (command ${grow% *}: ${grow#* } writes)" test "${grow#* }" -gt 100
check "a removal restructures above the leaves (command ${shrink% *}: ${shrink#* } writes)" test "${shrink#* }" -gt 20
# kept_whole IMAGE: the ten kept files read back whole (from a copy: the
# engine's mount would clear the dirty flag).
kept_whole() {
  local i
  cp "$1" look.img
  for i in $(seq 0 48 479); do
    [ "$("$TOOL" look.img <<< "cat /deep/$(long $i)" | md5sum | cut -c1-32)" = "$KEPT" ] || { echo "kept file $i changed"; return 1; }
  done
  rm -f look.img
}
# only_lost LOG: what fsck.hpfs -n found is space lost (in the bitmaps, a
# dnode block, the fnode of a file being made that no entry names yet, an
# entry one size behind its fnode) and the dirty flag.
only_lost() {
  ! grep -v -e '^Pass ' -e '^$' -e 'bitmap but by nothing' -e 'that no directory names' \
    -e 'bytes in its entry, [0-9]* in its fnode' -e 'dirty flag' -e ' sectors used$' "$1"
}
# The deep images are not repaired here: fsck.hpfs writes a directory
# whole, and this one is too large for that (see its notes).
# The first writes, every 16th, and the last ones (the switch and the frees).
for at in "$grow" "$shrink"; do
  c=${at% *} n=${at#* }
  head -n $((c - 1)) dseries > dprefix
  for k in $(for k in 0 1 2 $(seq 16 16 "$n") $((n - 3)) $((n - 2)) $((n - 1)); do [ "$k" -lt "$n" ] && echo "$k"; done | sort -nu); do
    cp d.img "cut-d$c-$k.img"
    { cat dprefix; echo "crash $k"; sed -n "${c}p" dseries; } | "$TOOL" "cut-d$c-$k.img" 2>/dev/null || true
    judge_cut "cut-d$c-$k.img" dfresh.img
    check "cut-d$c-$k.img: fsck.hpfs finds only space lost, a file being made, the dirty flag" only_lost "cut-d$c-$k.img.n"
    check "cut-d$c-$k.img: the kept files whole" kept_whole "cut-d$c-$k.img"
    list+=("cut-d$c-$k.img")
  done
done

# The guest mounts each image as the list says: "cut" read-only (the dirty
# flag makes the driver refuse more), "fixed" read-write with a write, and
# counts the driver's messages about the fixed ones: there must be none.
boots=0 judged=0
for ((at = 0; at < ${#list[@]}; at += 20)); do
  chunk=("${list[@]:at:20}")
  disks=() kinds=
  for i in "${chunk[@]}"; do disks+=(--disk "$i"); kinds="$kinds ${i%%[-0-9]*}"; done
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
  if [ -d /e/deep ]; then
    [ \$(ls /e/deep | wc -l) -ge 10 ] || fail "\$d: /e/deep lost names"
    for f in /e/deep/*; do
      [ \$(stat -c %s \$f) = 5000 ] && { [ "\$(md5sum < \$f | cut -c1-32)" = $KEPT ] || fail "\$d: \$f"; }
    done
  fi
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
