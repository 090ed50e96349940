#!/usr/bin/env bash
# hpfs-defrag --mount on a volume that the Linux kernel's HPFS driver has
# mounted, in hpfs-vm. The first boot fragments files by interleaved writes
# (and writes some in one piece); the host counts their runs. The second
# boot defragments them while mounted:
#   - runs killed with SIGKILL at several moments, each followed by the next
#     run, which takes over the dead run's slot: every file survives under
#     its name or as the one temporary file, and the next run puts it back;
#   - a run stopped with SIGINT: status 130, every file in place;
#   - a whole run: status 0, files of one run behind their fnode left
#     alone, a directory whose ten temporary names are taken left alone;
#   - a mount point that is not the device's: status 3.
# After it every file has its old md5sum, size and modification time, the
# fragmented files have fewer runs (counted on the host from the image),
# the kernel log is clean and the volume check finds nothing.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
DEFRAG="$HPFS_BIN/hpfs-defrag"
PROBE="$HPFS_TEST_BIN/readprobe"
CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$DEFRAG" "$PROBE" "$CHECK"
have_vm || skip "hpfs-vm not available"
cd "$W"

# The program and its libraries, as they are installed: bin/ and lib/.
mkdir -p tools/bin tools/lib
cp "$DEFRAG" tools/bin/
cp -P "$HPFS_BIN"/../lib*/lib*.so* tools/lib/ 2>/dev/null || cp -P "$HPFS_BIN"/../lib/*.so* tools/lib/

img=frag.img
truncate -s 320M $img
printf 'y' | "$PELMARK" --drive C=$img C: DEFRAG > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }

cat > fill.sh <<'GUEST'
set -e
mkdir frag one full kill kill2 sub sub/deeper huge
# Each directory first gets a file that is deleted once the others are
# written: free room near them, as a deleted file leaves it, where copies
# in one piece can go.
for d in frag full kill2 sub/deeper; do head -c 2000000 /dev/urandom > $d/reserve; done
head -c 40000000 /dev/urandom > kill/reserve
sync
# Interleaved appends: every file grows a piece at a time beside the others.
round() { # DIR COUNT ROUNDS BYTES NAMEPREFIX
  r=1; while [ $r -le $3 ]; do
    i=1; while [ $i -le $2 ]; do head -c $4 /dev/urandom >> $1/$5$i; i=$((i + 1)); done
    r=$((r + 1)); done
}
round frag 6 12 8192 f
round frag 2 3 2048 s
round kill 6 24 262144 k
round kill2 4 10 16384 j
round sub/deeper 2 8 8192 d
i=100000; while [ $i -le 100009 ]; do echo taken > full/$i; i=$((i + 1)); done
round full 2 8 8192 g
sync
# Larger than 104857600 bytes, in many pieces: left alone, without a word.
head -c 1048576 /dev/urandom > /tmp/mb
i=1; while [ $i -le 101 ]; do cat /tmp/mb >> huge/big; head -c 65536 /dev/urandom >> huge/spacer; i=$((i + 1)); done
sync
for d in frag full kill kill2 sub/deeper; do rm $d/reserve; done
sync
# Files written in one piece once the rest is written.
for n in 1 2 3; do head -c 60000 /dev/urandom > one/single$n; done
sync
echo "--- stats"; find . -type f -exec stat -c '%s %Y %n' {} + | sort -k3
echo "--- sums"; find . -type f -exec md5sum {} + | sort -k2
echo "--- end"
GUEST
"$HPFS_SHARED/tools/hpfs-vm" --rw --check strict $img fill.sh > fill.log 2>&1 || { tail -20 fill.log; exit 1; }
grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" fill.log || { tail -20 fill.log; exit 1; }
section() { sed -n "/^--- $1\$/,/^--- /p" "$2" | sed '1d;$d' | tr -d '\r'; }
section stats fill.log > stats-before.txt
section sums fill.log > sums-before.txt
check "the guest wrote 37 files" [ "$(wc -l < sums-before.txt)" = 37 ]

for f in frag/f1 frag/f2 frag/f6 kill/k1 sub/deeper/d1 full/g1 one/single1 one/single2 huge/big; do
  echo "$f $(runs_of $img /$f)"
done > runs-before.txt
check "interleaved writes fragmented the files" awk '$1 ~ /^frag\/f/ && $2 < 2 { bad = 1 } END { exit bad }' runs-before.txt
check "files written alone are in one run" awk '$1 ~ /^one/ && $2 != 1 { bad = 1 } END { exit bad }' runs-before.txt
cp --sparse=always $img before.img

cat > defrag.sh <<'GUEST'
D="hpfs-defrag --mount /mnt $HPFS_DEV"
md5sum kill/* | sort -k2 > /tmp/ksums
# Every file of kill/ under its name, or exactly one missing one as a
# temporary file with its contents.
survivors() {
  missing=0; bad=0
  while read sum name; do
    if [ -f "$name" ]; then [ "$(md5sum < "$name" | cut -d' ' -f1)" = "$sum" ] || bad=1
    else
      missing=$((missing + 1)); found=0
      for t in kill/1000*; do [ -f "$t" ] && [ "$(md5sum < "$t" | cut -d' ' -f1)" = "$sum" ] && found=1; done
      [ $found = 1 ] || bad=1
    fi
  done < /tmp/ksums
  [ $missing -le 1 ] && [ $bad = 0 ] && echo ok || echo bad
}
for t in 0.02 0.05 0.1 0.15 0.2 0.3 0.4 0.6 0.8 1 1.5 2.5; do
  $D /kill > /tmp/k.out 2>&1 &
  pid=$!; sleep $t; state=done; kill -KILL $pid 2>/dev/null && state=alive; wait $pid 2>/dev/null
  echo "killed after $t: $(survivors) temps $(ls kill | grep -c '^1000') $state"
done
$D /kill > /tmp/k.out 2>&1; echo "after the kills: rc=$? $(survivors) temps $(ls kill | grep -c '^1000')"
md5sum kill/* | sort -k2 | cmp -s - /tmp/ksums && echo "kill sums: same" || echo "kill sums: differ"

md5sum kill2/* | sort -k2 > /tmp/jsums
$D /kill2 > /tmp/j.out 2>&1 &
pid=$!; sleep 1; kill -INT $pid; wait $pid; echo "sigint: rc=$?"
md5sum kill2/* | sort -k2 | cmp -s - /tmp/jsums && echo "sigint sums: same" || echo "sigint sums: differ"
echo "sigint temps $(ls kill2 | grep -c '^1000')"

hpfs-defrag --mount /tmp $HPFS_DEV > /tmp/w.out 2>&1; echo "wrong mount: rc=$?"
hpfs-defrag --mount /mnt $HPFS_DEV /no/such/dir > /tmp/w.out 2>&1; echo "missing directory: rc=$?"
# On the terminal (the guest's console): the map, drawn in colour.
echo "--- terminal"
hpfs-defrag --map /tmp/map.svg --mount /mnt $HPFS_DEV /sub; echo "terminal run: rc=$?"
echo "--- svg"; grep -c '<rect' /tmp/map-before.svg; grep -c '<rect' /tmp/map-after.svg
$D > /tmp/run.out 2>&1; echo "whole run: rc=$?"
echo "--- run"; cat /tmp/run.out
echo "--- kill run"; cat /tmp/k.out; echo "--- sigint run"; cat /tmp/j.out
sync
echo "--- stats"; find . -type f -exec stat -c '%s %Y %n' {} + | sort -k3
echo "--- sums"; find . -type f -exec md5sum {} + | sort -k2
echo "--- end"
GUEST
# The libraries of a sanitized build are large: the guest needs room for them.
hpfs_vm --rw --check strict --mem 768 --with tools --timeout 1500 $img defrag.sh > defrag.log 2>&1 || { tail -30 defrag.log; exit 1; }
check "mounted, ran, unmounted; the kernel log is clean" grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" defrag.log
tr -d '\r' < defrag.log > d.log
for t in 0.02 0.05 0.1 0.15 0.2 0.3 0.4 0.6 0.8 1 1.5 2.5; do
  check "killed after ${t}s: every file whole under its name or as the one temporary file" grep -q "^killed after $t: ok " d.log
done
grep '^killed after' d.log
check "at least four runs were killed while they worked" [ "$(grep -c '^killed after .* alive$' d.log)" -ge 4 ]
check "the run after the kills: status 0, every file back, no temporary file" grep -q "^after the kills: rc=0 ok temps 0$" d.log
check "the run after the kills: every md5sum as before" grep -q "^kill sums: same$" d.log
check "SIGINT: status 130 or done before it came" grep -qE "^sigint: rc=(130|0)$" d.log
check "SIGINT: every md5sum as before, no temporary file" grep -q "^sigint sums: same$" d.log && grep -q "^sigint temps 0$" d.log
check "a mount point that is not the device's: status 3" grep -q "^wrong mount: rc=3$" d.log
check "a directory that does not exist: status 2, nothing moved" grep -q "^missing directory: rc=2$" d.log
check "the whole run: status 0" grep -q "^whole run: rc=0$" d.log
section terminal d.log > terminal.txt
check "on a terminal: the map in colour" grep -q $'\033\[30;4[0-7]m' terminal.txt
check "on a terminal: the legend and the status line" grep -q "free-space bitmap" terminal.txt && grep -q "Optimizing C: (/mnt)" terminal.txt
check "on a terminal: the run ends with status 0" grep -q "^terminal run: rc=0" d.log
svg_rects() { section svg d.log | sed -n "${1}p"; }
check "--map: the pictures before and after, a rectangle a cell" [ "$(svg_rects 1)" -gt 500 ] && [ "$(svg_rects 1)" = "$(svg_rects 2)" ]
section run d.log > run.txt
check "files of one run behind their fnode left alone" grep -q "Left as it is: /one/single1" run.txt
check "a directory with all ten temporary names taken: left alone" grep -q "Left as it is: /full/g1" run.txt
check "fragmented files defragmented" grep -qE "(Defragmented|Moved so its data follows its fnode): /frag/f1$" run.txt
check "the counters at the end" grep -qE "^   [0-9]+ files defragmented, [0-9]+ moved .*, [1-9][0-9]* replaced in all;" run.txt
section stats d.log > stats-after.txt
section sums d.log > sums-after.txt
check "every file: its md5sum" diff sums-before.txt sums-after.txt
check "every file: its size and modification time" diff stats-before.txt stats-after.txt

for f in frag/f1 frag/f2 frag/f6 kill/k1 sub/deeper/d1 full/g1 one/single1 one/single2 huge/big; do
  echo "$f $(runs_of $img /$f)"
done > runs-after.txt
paste runs-before.txt runs-after.txt > runs.txt
cat runs.txt
check "fragmented files have fewer runs" awk '$1 ~ /^(frag|kill)/ && $4 >= $2 { bad = 1 } END { exit bad }' runs.txt
# A copy no better placed than its file (the driver's allocator filled it
# into the holes beside it) is not taken: no file has more runs.
check "no file has more runs than before" awk '$4 > $2 { bad = 1 } END { exit bad }' runs.txt
check "the files left alone keep their runs" awk '$1 ~ /^(one|full|huge)/ && $4 != $2 { bad = 1 } END { exit bad }' runs.txt
check "a file over 104857600 bytes: in many pieces, untouched and not reported" \
  awk '$1 == "huge/big" && $2 < 50 { bad = 1 } END { exit bad }' runs.txt && ! grep -q "/huge/big" run.txt
check "the file beside it, under the limit, is handled" grep -q "/huge/spacer" run.txt
check "one/single1 untouched: same fnode and runs" [ "$("$PROBE" runs before.img /one/single1)" = "$("$PROBE" runs $img /one/single1)" ]
"$DEFRAG" --report before.img /frag > report-before.txt
"$DEFRAG" --report $img /frag > report-after.txt
check "--report: the fragmented files before" grep -qE "^ +12 pieces +98304 bytes  /frag/f1$" report-before.txt
check "--report: none of them after" bash -c "! grep -q ' /frag/f[1-6]$' report-after.txt"
check "--report: files by pieces and free space" grep -q "Free space: .* sectors in .* runs" report-after.txt
"$CHECK" --drive C=$img C: > check.out
check "the volume check finds nothing" grep -q '^check 00000 hpfs 1 ' check.out
[ "$fails" = 0 ] || { echo "--- the guest's lines:"; grep -v '^[0-9a-f]\{32\} \|^[0-9]* [0-9]* \./' d.log | tail -n 60; }
finish
