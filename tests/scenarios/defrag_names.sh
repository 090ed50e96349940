#!/usr/bin/env bash
# hpfs-defrag on an image whose directories are ordered by the volume's
# case map, not by ASCII: beside /frag, the root holds é (0x82 in code page
# 437), which the volume sorts as E, before F; by bytes it would come after
# every ASCII name. The report and the run must find /frag and the copies
# made in it, and defragment its files.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" DEFRAG="$HPFS_BIN/hpfs-defrag" LS="$HPFS_BIN/hpfs-ls" GET="$HPFS_BIN/hpfs-get"
TOOL="$HPFS_TEST_BIN/engine-tool" PROBE="$HPFS_TEST_BIN/readprobe" CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$DEFRAG" "$LS" "$GET" "$TOOL" "$PROBE" "$CHECK" md5sum timeout
cd "$W"

img=names.img
truncate -s 16M $img
feed y "$PELMARK" --drive C=$img C: NAMES > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
for i in 1 2 3; do head -c 20000 /dev/urandom > s$i; done
head -c 2000000 /dev/urandom > reserve
{ echo 'mkdir /\x82a'; echo 'mkdir /\x82a/inner'; echo 'mkdir /frag'; echo 'put /frag/reserve reserve'
  for i in 1 2 3; do echo "put /frag/f$i s$i"; done
  for r in 1 2 3 4 5 6; do for i in 1 2 3; do echo "append /frag/f$i s$i"; done; done
  echo 'rm /frag/reserve'; } > fill.cmd
"$TOOL" $img < fill.cmd > fill.out 2>&1 || { cat fill.out; exit 1; }
check "the root lists é before frag" bash -c "[ \"\$(\"$LS\" $img / | tr '\n' ' ')\" = 'éa frag ' ]"
runs_of() { "$PROBE" runs $img "$1" | sed 's/.* runs \(.*\) allocs.*/\1/' |
  awk '{ n = 0; last = -2; for (i = 1; i <= NF; i++) { split($i, p, "-"); if (p[2] == "") p[2] = p[1];
         if (p[1] != last + 1) n++; last = p[2] } print n }'; }
for i in 1 2 3; do echo "f$i $("$GET" $img /frag/f$i - | md5sum | cut -c1-32)"; done > sums-before.txt
fragmented() { local f; for f in 1 2 3; do [ "$(runs_of /frag/f$f)" -gt 1 ] || return 1; done; }
check "the files are fragmented" fragmented

rc=0; "$DEFRAG" -r $img /frag > report.out 2>&1 || rc=$?
check "the report finds /frag: status 0" [ $rc = 0 ]
check "the report counts its three files" grep -q "3 files below /frag/" report.out

# A copy that is not found again is waited for 10 seconds; the limit tells
# that failure from a run that finds its copies at once.
rc=0; timeout 60 "$DEFRAG" $img /frag > run.out 2>&1 || rc=$?
check "the run: status 0" [ $rc = 0 ]
cat run.out
check "the run defragments the three files" grep -q "   3 files defragmented" run.out
for i in 1 2 3; do
  check "/frag/f$i is in one run" [ "$(runs_of /frag/f$i)" = 1 ]
done
for i in 1 2 3; do echo "f$i $("$GET" $img /frag/f$i - | md5sum | cut -c1-32)"; done > sums-after.txt
check "every file keeps its md5sum" cmp -s sums-before.txt sums-after.txt
check "no temporary file is left" bash -c "! \"$LS\" $img /frag | grep -q '^10000[0-9]\$'"
"$CHECK" --drive C=$img C: > check.out || true
check "the volume check finds nothing" grep -q '^check 00000 hpfs 1 ' check.out
finish
