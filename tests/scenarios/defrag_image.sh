#!/usr/bin/env bash
# hpfs-defrag IMAGE: the run through the file system engine, no VM. A
# pelmark volume is fragmented by interleaved appends through the engine
# (engine-tool), files given odd and even modification times. Then:
#   - a directory that does not exist: status 2, the image unchanged;
#   - runs killed with SIGKILL at several moments: every file whole under
#     its name or as the one temporary file, and the next run puts it back;
#   - a whole run: status 0, every file keeps its md5sum, size and
#     modification time (hpfs-get, hpfs-ls), the fragmented files are in
#     one run (readprobe), the file of one run stays so, the volume check
#     finds nothing and the volume audit finds free space adding up;
#   - with the argument vm: the Linux driver's strict judgement of it.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
DEFRAG="$HPFS_BIN/hpfs-defrag"
LS="$HPFS_BIN/hpfs-ls" GET="$HPFS_BIN/hpfs-get"
TOOL="$HPFS_TEST_BIN/engine-tool"
PROBE="$HPFS_TEST_BIN/readprobe"
CHECK="$HPFS_TEST_BIN/checkvolume"
AUDIT="$HPFS_TEST_BIN/volume-audit"
need "$PELMARK" "$DEFRAG" "$LS" "$GET" "$TOOL" "$PROBE" "$CHECK" "$AUDIT" md5sum
cd "$W"

img=frag.img
truncate -s 64M $img
printf 'y' | "$PELMARK" --drive C=$img C: FRAG > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
cp $img fresh.img

# DIR COUNT ROUNDS BYTES: files DIR/fN grown a piece at a time beside each
# other, after a reserve that is deleted at the end (room in one piece).
for i in 1 2 3 4 5 6; do head -c 20000 /dev/urandom > small$i; head -c 131072 /dev/urandom > big$i; done
head -c 3000000 /dev/urandom > reserve
head -c 9000000 /dev/urandom > reserve2
{
  echo "mkdir /frag"; echo "mkdir /kill"; echo "mkdir /one"
  echo "put /frag/reserve reserve"; echo "put /kill/reserve reserve2"
  for i in 1 2 3 4; do echo "put /frag/f$i small$i"; done
  for i in 1 2 3 4 5 6; do echo "put /kill/k$i big$i"; done
  for r in $(seq 11); do
    for i in 1 2 3 4; do echo "append /frag/f$i small$i"; done
    for i in 1 2 3 4 5 6; do echo "append /kill/k$i big$i"; done
  done
  echo "put /one/single reserve"
  # Odd and even seconds: the copy must keep them to the second.
  for i in 1 2 3 4; do echo "times /frag/f$i 1000000000 1100000000 120000000$i"; done
  for i in 1 2 3 4 5 6; do echo "times /kill/k$i 1000000000 1100000000 130000000$i"; done
  echo "rm /frag/reserve"; echo "rm /kill/reserve"
} > fill.cmd
"$TOOL" $img < fill.cmd > fill.out 2>&1 || { cat fill.out; exit 1; }

files="/frag/f1 /frag/f2 /frag/f3 /frag/f4 /kill/k1 /kill/k2 /kill/k3 /kill/k4 /kill/k5 /kill/k6 /one/single"
sum_of() { "$GET" $1 "$2" - 2>/dev/null | md5sum | cut -d' ' -f1; }
for f in $files; do echo "$f $(sum_of $img $f)"; done > sums-before.txt
for d in frag kill one; do "$LS" -l $img /$d | grep -v ' 10000[0-9]$'; done > ls-before.txt
for f in $files; do echo "$f $(runs_of $img $f)"; done > runs-before.txt
check "the fragmented files are in 12 runs" \
  bash -c "[ \$(grep -c '^/frag/f[1-4] 12\$\|^/kill/k[1-6] 12\$' runs-before.txt) = 10 ]"
check "the single file is one run" grep -q '^/one/single 1$' runs-before.txt
cp $img before.img

# A directory that is not there: refused, nothing written.
rc=0; "$DEFRAG" $img /nowhere > nodir.out 2>&1 || rc=$?
check "a missing directory: status 2" [ $rc = 2 ]
check "a missing directory: the image unchanged" cmp -s $img before.img
check "a missing directory: said so" grep -q "no directory of the volume" nodir.out

# Every file whole under its name, or (one at most) as the temporary file
# of its directory.
survivors() { # IMAGE
  local img=$1 ok=0 f d sum temps
  while read -r f sum; do
    d=${f%/*}
    if [ "$(sum_of $img $f)" = "$sum" ]; then continue; fi
    temps=$("$LS" $img ${d:-/} 2>/dev/null | grep -c '^10000[0-9]$')
    local found=0 t
    for t in $("$LS" $img ${d:-/} 2>/dev/null | grep '^10000[0-9]$'); do
      [ "$(sum_of $img $d/$t)" = "$sum" ] && found=1
    done
    [ "$temps" = 1 ] && [ $found = 1 ] || { echo "lost: $f"; ok=1; }
  done < sums-before.txt
  return $ok
}
# The kill series on a copy; the clean run below starts from the
# fragmented image again.
cp before.img killed.img
kills=0
for delay in 0.01 0.03 0.06 0.1 0.15 0.25; do
  "$DEFRAG" killed.img /kill > kill.out 2>&1 &
  pid=$!
  sleep $delay
  kill -KILL $pid 2>/dev/null && kills=$((kills + 1))
  wait $pid 2>/dev/null || true
  check "SIGKILL after ${delay}s: every file whole under its name or as the one temporary file" survivors killed.img
done
echo "runs still going when killed: $kills"
check "at least one run was killed while it went" [ $kills -gt 0 ]
rc=0; "$DEFRAG" killed.img > after-kills.out 2>&1 || rc=$?
check "the run after the kills: status 0" [ $rc = 0 ]
for f in $files; do echo "$f $(sum_of killed.img $f)"; done > sums-killed.txt
check "after the kills every file is back under its name with its md5sum" cmp -s sums-before.txt sums-killed.txt
check "after the kills no temporary file is left" \
  bash -c "! \"$LS\" killed.img /kill | grep -q '^10000[0-9]\$'"
"$CHECK" --drive C=killed.img C: > check-killed.out || true
check "after the kills the volume check finds nothing" grep -q '^check 00000 hpfs 1 ' check-killed.out
# A killed run may leave sectors claimed that nothing uses (never one in
# use twice): the crashed form of the audit allows exactly that.
"$AUDIT" --crashed fresh.img killed.img > audit-killed.out 2>&1 || true
check "after the kills the audit of a crashed volume passes" grep -q '^audit ok' audit-killed.out
cat audit-killed.out

# Ctrl-C: the run ends through the optimizer's own stop, between two files,
# and the volume is given back clean with every file under its own name.
cp before.img int.img
stopped=0
for delay in 0.005 0.02 0.08 0.2; do
  set -m
  "$DEFRAG" int.img /kill > int.out 2>&1 &
  pid=$!
  set +m
  sleep $delay
  kill -INT $pid 2>/dev/null || true
  rc=0; wait $pid 2>/dev/null || rc=$?
  [ $rc = 130 ] && stopped=$((stopped + 1))
  check "SIGINT after ${delay}s: status 130, or 0 when it had finished" bash -c "[ $rc = 130 ] || [ $rc = 0 ]"
  for f in $files; do echo "$f $(sum_of int.img $f)"; done > sums-int.txt
  check "SIGINT after ${delay}s: every file under its own name with its md5sum" cmp -s sums-before.txt sums-int.txt
  check "SIGINT after ${delay}s: no temporary file" bash -c "! \"$LS\" int.img /kill | grep -q '^10000[0-9]\$'"
  check "SIGINT after ${delay}s: sound, clean, free space adds up" bash -c "\"$AUDIT\" fresh.img int.img > audit-int.out 2>&1"
done
echo "runs stopped by SIGINT: $stopped"
check "at least one run was stopped by SIGINT while it went" [ $stopped -gt 0 ]

rc=0; "$DEFRAG" $img > run.out 2>&1 || rc=$?
check "the whole run: status 0" [ $rc = 0 ]
[ $rc = 0 ] || cat run.out
check "the counters are printed" grep -q "files defragmented" run.out
for f in $files; do echo "$f $(sum_of $img $f)"; done > sums-after.txt
check "every file has its old md5sum" cmp -s sums-before.txt sums-after.txt
for d in frag kill one; do "$LS" -l $img /$d; done > ls-after.txt
check "sizes and modification times kept, no temporary file left" cmp -s ls-before.txt ls-after.txt
diff ls-before.txt ls-after.txt || true
for f in $files; do echo "$f $(runs_of $img $f)"; done > runs-after.txt
check "every fragmented file is in one run now" \
  bash -c "[ \$(grep -c '^/frag/f[1-4] 1\$\|^/kill/k[1-6] 1\$' runs-after.txt) = 10 ]"
# The engine does not put a file's data right behind its fnode, so the
# file of one run may be moved there; it stays in one run either way.
check "the single file is still in one run" grep -q '^/one/single 1$' runs-after.txt
"$CHECK" --drive C=$img C: > check.out || true
check "the volume check finds nothing" grep -q '^check 00000 hpfs 1 ' check.out
"$AUDIT" fresh.img $img > audit.out 2>&1 || true
check "the volume audit: free space adds up" grep -q '^audit ok' audit.out
cat audit.out

# A second run finds nothing more to do and changes nothing.
cp $img after.img
rc=0; "$DEFRAG" $img > again.out 2>&1 || rc=$?
check "a second run: status 0" [ $rc = 0 ]
check "a second run defragments nothing" grep -q "   0 files defragmented" again.out

# With the argument vm (ctest defrag_image_vm): the Linux driver judges the
# defragmented volume, check=strict: names, sizes, md5sums and the
# modification times given above.
if [ "${1:-}" = vm ]; then
  have_vm || skip "hpfs-vm not available"
  { for i in 1 2 3 4; do echo "frag/f$i 120000000$i"; done
    for i in 1 2 3 4 5 6; do echo "kill/k$i 130000000$i"; done; } > times.txt
  vmrc=0
  vm $img 'find . -type f | LC_ALL=C sort | while read -r f; do
    echo "seen $(md5sum < "$f" | cut -c1-32) $(stat -c "%s %Y" "$f") ${f#./}"; done' --ro --check strict || vmrc=$?
  check "the Linux driver mounts the defragmented volume and finds nothing to complain of" [ $vmrc = 0 ]
  grep '^seen ' "$W/vm.log" | sed 's/^seen //' > seen.txt
  while read -r f sum; do echo "$sum ${f#/}"; done < sums-before.txt | LC_ALL=C sort -k2 > want-sums.txt
  check "the driver reads every file with its md5sum" \
    diff want-sums.txt <(awk '{ print $1, $4 }' seen.txt | LC_ALL=C sort -k2)
  check "the driver reads the modification times to the second" \
    diff <(LC_ALL=C sort times.txt) <(awk '$4 != "one/single" { print $4, $3 }' seen.txt | LC_ALL=C sort)
fi
finish
