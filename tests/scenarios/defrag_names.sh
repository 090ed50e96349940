#!/usr/bin/env bash
# hpfs-defrag on an image whose names are ordered by the volume's case map,
# not by ASCII (code page 437: é is E, ä is Ä):
#   - the root holds é beside /frag; the volume sorts it as E, before F, by
#     bytes it would come after every ASCII name: the report and the run
#     must find /frag, and the copies made in it;
#   - /frag holds Äa and äz, which differ in case: after Äa is replaced the
#     walk must go on to äz, not take it for one it has done;
#   - names outside ASCII reach the file services as the volume's bytes, are
#     shown in UTF-8, and a typed directory is taken as the other programs
#     take it;
#   - with the argument vm: the Linux driver (check=strict) reads the
#     defragmented files by their bytes with their md5sums.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" DEFRAG="$HPFS_BIN/hpfs-defrag" LS="$HPFS_BIN/hpfs-ls" GET="$HPFS_BIN/hpfs-get"
TOOL="$HPFS_TEST_BIN/engine-tool" PROBE="$HPFS_TEST_BIN/readprobe" CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$DEFRAG" "$LS" "$GET" "$TOOL" "$PROBE" "$CHECK" md5sum timeout
cd "$W"

img=names.img
truncate -s 16M $img
feed y "$PELMARK" --drive C=$img C: NAMES > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
# The files as engine-tool names them (the volume's bytes), and as shown;
# paths are shown in the case they were typed in.
stored=(plain '\x8Ea' '\x84z')
shown=(plain Äa äz)
for i in 0 1 2; do head -c 20000 /dev/urandom > s$i; done
head -c 2000000 /dev/urandom > reserve
{ echo 'mkdir /\x82a'; echo 'mkdir /frag'; echo 'put /frag/reserve reserve'
  for i in 0 1 2; do echo "put /frag/${stored[$i]} s$i"; done
  for r in 1 2 3 4 5 6; do for i in 0 1 2; do echo "append /frag/${stored[$i]} s$i"; done; done
  echo 'rm /frag/reserve'; } > fill.cmd
"$TOOL" $img < fill.cmd > fill.out 2>&1 || { cat fill.out; exit 1; }
check "the root lists é before frag" bash -c "[ \"\$(\"$LS\" $img / | tr '\n' ' ')\" = 'éa frag ' ]"
check "/frag lists plain, Äa, äz" bash -c "[ \"\$(\"$LS\" $img /frag | tr '\n' ' ')\" = 'plain Äa äz ' ]"
pieces() { runs_of $img "/frag/$(printf "${stored[$1]}")"; }
sums() { for i in 0 1 2; do echo "${shown[$i]} $("$GET" $img "/frag/${shown[$i]}" - | md5sum | cut -c1-32)"; done; }
sums > sums-before.txt
fragmented() { local i; for i in 0 1 2; do [ "$(pieces $i)" -gt 1 ] || return 1; done; }
check "the three files are fragmented" fragmented

rc=0; "$DEFRAG" -r $img /FRAG > report.out 2>&1 || rc=$?
check "the report finds /frag: status 0" [ $rc = 0 ]
check "the report counts its three files" grep -q "3 files below /FRAG/" report.out
check "the report shows the names in UTF-8" grep -q " /FRAG/äz$" report.out
rc=0; "$DEFRAG" -r $img '/\x82A' > report-e.out 2>&1 || rc=$?
check "the report takes a typed name with an escape, in another case" [ $rc = 0 ]
check "the report of /éa: no files" grep -q "0 files below /éA/" report-e.out

# A copy that is not found again is waited for 10 seconds; the limit tells
# that failure from a run that finds its copies at once.
rc=0; timeout 60 "$DEFRAG" $img /frag > run.out 2>&1 || rc=$?
check "the run: status 0" [ $rc = 0 ]
cat run.out
check "the run defragments the three files" grep -q "   3 files defragmented" run.out
for i in 0 1 2; do
  check "the run says it defragmented ${shown[$i]}" grep -qx "   Defragmented: /frag/${shown[$i]}" run.out
  check "the walk came to ${shown[$i]} once" [ "$(grep -c "/frag/${shown[$i]}\$" run.out)" = 1 ]
  check "/frag/${shown[$i]} is in one run" [ "$(pieces $i)" = 1 ]
done
sums > sums-after.txt
check "every file keeps its md5sum" cmp -s sums-before.txt sums-after.txt
check "no temporary file is left" bash -c "! \"$LS\" $img /frag | grep -q '^10000[0-9]\$'"
"$CHECK" --drive C=$img C: > check.out || true
check "the volume check finds nothing" grep -q '^check 00000 hpfs 1 ' check.out

if [ "${1:-}" = vm ]; then
  have_vm || skip "hpfs-vm not available"
  vmrc=0
  vm $img 'for n in plain "$(printf "\216a")" "$(printf "\204z")"; do echo "seen $(md5sum < "frag/$n" | cut -c1-32)"; done' \
    --ro --check strict || vmrc=$?
  check "the Linux driver mounts the volume, check=strict, no complaint" [ $vmrc = 0 ]
  check "the driver reads the three files with their md5sums" \
    diff <(cut -d' ' -f2 sums-before.txt) <(grep -a '^seen ' "$W/vm.log" | cut -d' ' -f2)
fi

rc=0; "$DEFRAG" $img '/€' > euro.out 2>&1 || rc=$?
check "a directory the code page cannot hold: status 2" [ $rc = 2 ]
check "a directory the code page cannot hold: said so" grep -q "cannot be written in the volume's code page" euro.out
finish
