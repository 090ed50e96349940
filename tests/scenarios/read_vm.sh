#!/usr/bin/env bash
# Volumes formatted by pelmark and filled by the Linux kernel's HPFS driver
# in hpfs-vm, read back by hpfs-ls, hpfs-get and the library functions:
#   2000 files in one directory (a B-tree of several levels), names of 1 to
#   254 characters in mixed case, names in code page 437 outside ASCII,
#   directories nested 20 deep, empty files, a 100 MB file, and a file whose
#   writes alternate with other files' until its fnode points to an
#   allocation sector.
# hpfs-ls -laR must list exactly the names and sizes find and stat list in
# the VM, each directory in the volume's order; hpfs-get -R must reproduce
# every md5sum; FindFile must find every name in any case; WhatIsIt over
# every sector must agree with the directory walk and CheckHPFS; TestGood
# and TestUse must give the runs of the allocation trees, and after rm in
# the VM TestGood must rebuild the deleted files' headers with the same runs.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
LS="$HPFS_BIN/hpfs-ls"
GET="$HPFS_BIN/hpfs-get"
PROBE="$HPFS_TEST_BIN/readprobe"
need "$PELMARK" "$LS" "$GET" "$PROBE" iconv md5sum
have_vm || skip "hpfs-vm not available"
cd "$W"

img=fill.img
truncate -s 400M $img
printf 'y' | "$PELMARK" --drive C=$img C: READTEST > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }

cat > fill.sh <<'EOF'
set -e
mkdir many intl frag empties
i=1; while [ $i -le 2000 ]; do echo "file $i" > many/File$(printf %04d $i).txt; i=$((i + 1)); done
base=aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789
base=$base$base$base$base$base$base$base$base
# In the root: a path of a subdirectory and a 254-character name would not
# fit the 260 bytes of FindFile's path.
n=1; while [ $n -le 254 ]; do echo $n > "$(echo "$base" | cut -c1-$n)"; n=$((n + 1)); done
for name in 'caf\202.txt' '\220t\202' 'Ni\244o' '\201ber alles' '\216rger' 'plain.txt'; do
  printf "$name" > /tmp/n; echo "$name" > "intl/$(cat /tmp/n)"
done
p=.; i=1; while [ $i -le 20 ]; do p=$p/d$(printf %02d $i); i=$((i + 1)); done
mkdir -p $p; echo deep > $p/deep.txt
: > empties/e1; : > empties/E2; : > .hidden
dd if=/dev/urandom of=big100.bin bs=1M count=100 2>/dev/null
i=1; while [ $i -le 40 ]; do
  dd if=/dev/urandom bs=4k count=4 2>/dev/null >> frag/frag.bin
  dd if=/dev/urandom of=frag/spacer$i bs=4k count=4 2>/dev/null
  i=$((i + 1))
done
sync
echo "--- files"; find . -type f -exec stat -c '%s %n' {} +
echo "--- dirs"; find . -type d
echo "--- sums"; find . -type f -exec md5sum {} +
echo "--- end"
EOF
hpfs_vm --rw --check strict $img fill.sh > vm.log 2>&1 || { tail -20 vm.log; exit 1; }
grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" vm.log || { tail -20 vm.log; exit 1; }
section() { sed -n "/^--- $1\$/,/^--- /p" vm.log | sed '1d;$d'; }
# The guest's names are the volume's bytes; shown in UTF-8 they are code page 437.
section files | iconv -f CP437 -t UTF-8 | sed 's| \./| /|' | LC_ALL=C sort > vm-files.txt
section dirs | iconv -f CP437 -t UTF-8 | sed 's|^\.||' | grep -v '^$' | LC_ALL=C sort > vm-dirs.txt
section sums | iconv -f CP437 -t UTF-8 | sed 's|  \./|  /|' | LC_ALL=C sort -k2 > vm-sums.txt
check "the guest listed 2000 + 254 + 6 + 1 + 3 + 1 + 41 files" [ "$(wc -l < vm-files.txt)" = 2306 ]

# hpfs-ls -laR: files with sizes, directories, each section in order.
"$LS" -laR $img > ls.txt 2> ls.err
check "hpfs-ls -laR: status 0, nothing on stderr" [ ! -s ls.err ]
awk '/^\/.*:$/ { dir = substr($0, 1, length($0) - 1); if (dir == "/") dir = ""; next }
     NF >= 6 { name = $0; for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, "", name)
               if (substr($1, 1, 1) == "d") print "D " dir "/" name; else print "F " $2 " " dir "/" name }' ls.txt > ls-parsed.txt
grep '^F ' ls-parsed.txt | cut -c3- | LC_ALL=C sort > ls-files.txt
grep '^D ' ls-parsed.txt | cut -c3- | LC_ALL=C sort > ls-dirs.txt
check "names and sizes as in the guest" diff vm-files.txt ls-files.txt
check "directories as in the guest" diff vm-dirs.txt ls-dirs.txt
# Within a directory the order is ascending by upper-cased name (names
# inside ASCII; the code page's order of the others is the library's).
order_ok() {
  awk '/^\/.*:$/ { n++; next } NF >= 6 { name = $0; for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, "", name); print n "\t" toupper(name) }' ls.txt |
    LC_ALL=C grep -v $'[\x80-\xff]' > order.txt
  LC_ALL=C sort -s -t $'\t' -k1,1n -k2,2 order.txt | cmp -s - order.txt
}
check "each directory in the volume's order" order_ok
check "2000 files in one directory" [ "$(grep -c ' /many/' ls-files.txt)" = 2000 ]
"$PROBE" listdir $img /many > many.txt
check "2000 entries in a B-tree of several levels" grep -qE '^entries 2000 dnodes ([2-9]|[1-9][0-9]+) ' many.txt

# hpfs-get -R reproduces every md5sum.
mkdir out
set +e; "$GET" -R $img / out > get.out 2> get.err; rc=$?; set -e
check "hpfs-get -R: status 0" [ "$rc" = 0 ]
check "hpfs-get -R: nothing on stdout or stderr" [ ! -s get.out ] && [ ! -s get.err ]
(cd out && find . -type f -exec md5sum {} + | sed 's|  \./|  /|' | LC_ALL=C sort -k2) > get-sums.txt
check "every md5sum reproduced" diff vm-sums.txt get-sums.txt
check "the 100 MB file to stdout" cmp <("$GET" $img /BIG100.BIN -) out/big100.bin
check "a name typed in upper case outside ASCII" bash -c "\"$LS\" $img '/INTL/ÄRGER' | grep -qx Ärger"
# The volume's case map of code page 437 upper-cases é to E, not É.
check "upper case as the volume's code page has it" bash -c "\"$LS\" $img '/intl/CAFE.TXT' | grep -qx café.txt"
check "modification time kept" [ "$(stat -c %Y out/frag/frag.bin)" -gt 1000000000 ]

# FindFile finds every name in any case: ASCII swapped, the code page 437
# letters upper-cased as the volume's case map does (é E, ü Ü, ñ Ñ, ä Ä).
section files | sed 's|^[0-9]* \./|/|' | tr 'a-zA-Z' 'A-Za-z' | tr '\202\201\244\204' 'E\232\245\216' > swapped.txt
mapfile -t swapped < swapped.txt
set +e; "$PROBE" findfile $img "${swapped[@]}" > find.txt; rc=$?; set -e
check "FindFile: every name found in swapped case" [ "$rc" = 0 ]
check "FindFile: ${#swapped[@]} found" [ "$(grep -c '^found ' find.txt)" = "${#swapped[@]}" ]
check "GetStartDir: a nested directory" grep -q ' 0$' <("$PROBE" startdir $img /D01/d02/D03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/D20)
check "GetStartDir: a file is no directory" grep -q ' -7$' <("$PROBE" startdir $img /big100.bin)
check "GetStartDir: missing" grep -q ' -12$' <("$PROBE" startdir $img /many/nothing)

# WhatIsIt over every sector against the walk and CheckHPFS.
set +e; "$PROBE" classify $img > classify.txt; rc=$?; set -e
check "WhatIsIt agrees with the walk on every sector" [ "$rc" = 0 ]
grep -q "allocSector" classify.txt || bad "no allocation sector met"

# The fragmented file's fnode points to allocation sectors.
"$PROBE" runs $img /frag/frag.bin > frag-runs.txt
check "frag.bin has more than 8 runs behind allocation sectors" grep -qE ' allocs [1-9]' frag-runs.txt
"$PROBE" runs $img /big100.bin > big-runs.txt

# TestGood and TestUse on live files (on a copy: TestAllocGood rewrites
# the allocation sectors it checks).
cp --sparse=always $img copy.img
set +e; "$PROBE" testgood copy.img /big100.bin /frag/frag.bin /many/File0001.txt /empties/e1 /intl/plain.txt > tg.txt; rc=$?; set -e
check "TestGood and TestUse give the allocation trees' runs" [ "$rc" = 0 ]

# Deleted by the driver: TestGood rebuilds the headers, same runs.
printf 'set -e\nrm big100.bin frag/frag.bin\nsync\n' > rm.sh
hpfs_vm --rw --check strict $img rm.sh > rm.log 2>&1 || { tail -20 rm.log; exit 1; }
for f in frag big; do
  fnode=$(sed 's/.* fnode \([0-9]*\) .*/\1/' $f-runs.txt)
  want=$(sed 's/.* runs \(.*\) allocs.*/\1/' $f-runs.txt)
  set +e; "$PROBE" deleted $img "$fnode" > del-$f.txt; rc=$?; set -e
  got=$(sed 's/.* runs \(.*\)$/\1/' del-$f.txt)
  check "deleted $f: TestGood sound" [ "$rc" = 0 ]
  check "deleted $f: the runs it had" [ "$got" = "$want" ]
  # The driver keeps the headers; OS/2 clears the used counts and
  # signatures. Cleared so, TestGood must rebuild them as they were.
  used=$(sed 's/.* testgood 0 used \([0-9]* free [0-9]* firstfree [0-9]*\) .*/\1/' del-$f.txt)
  cp --sparse=always $img erased.img
  "$PROBE" erase erased.img "$fnode" > /dev/null
  set +e; "$PROBE" deleted erased.img "$fnode" > era-$f.txt; rc=$?; set -e
  check "erased $f: signature and used count gone" grep -q "signature gone used-before 0 " era-$f.txt
  check "erased $f: TestGood rebuilds the header" [ "$rc" = 0 ] && grep -q "testgood 0 used $used " era-$f.txt
  check "erased $f: the runs it had" [ "$(sed 's/.* runs \(.*\)$/\1/' era-$f.txt)" = "$want" ]
done
check "hpfs-ls no longer lists the deleted files" bash -c "! \"$LS\" -R $img | grep -qE '^(big100.bin|frag.bin)$'"
finish
