#!/usr/bin/env bash
# mkfs.hpfs's command line as Linux users expect it, and labels: options
# through getopt_long (bundles, --, --label=X), -v, -V, -n (a dry run that
# writes nothing), -i SERIAL, -l FILE with a badblocks list; different
# serial numbers for formats in one second; labels the boot record repair
# would clear refused before any write, by mkfs.hpfs and by pelmark. One
# volume made with -l and -i is mounted by the kernel's driver.
. "$(dirname "$0")/lib.sh"
MKFS="$HPFS_BIN/mkfs.hpfs"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$MKFS" "$PELMARK" "$AUDIT" sfdisk blkid
cd "$W"

status() { local want=$1; shift; set +e; "$@" > out.txt 2> err.txt < /dev/null; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
# The audit's facts for field(); its verdict is checked as field sound.
audit() { "$AUDIT" "$@" > audit.txt || true; }
field() { sed -n "s/^$1=//p" audit.txt; }
says() { grep -q -- "$1" "${2:-err.txt}" || { echo "no '$1' in:"; cat "${2:-err.txt}"; return 1; }; }
blk() { blkid -p -o value -s "$1" "${@:2}"; }
same() { cmp -s "$1" "$2" || { echo "$1 changed"; return 1; }; }
start_of() { sfdisk -d "$1" | sed -n "s|^$1$2 : start= *\([0-9]*\),.*|\1|p"; }

# ---- item 12: labels the boot record repair would clear
truncate -s 40M lab.img
"$MKFS" -q -L BEFORE lab.img
cp lab.img lab0.img
for l in 'Süd' $'A\x01B' $'\x1b[2J' 'ABCDEFGHIJé' $'Caf\xe9' $'X\x7f'; do
  name=$(printf '%q' "$l")
  check "mkfs.hpfs -L $name: refused" status 2 "$MKFS" -L "$l" lab.img
  check "mkfs.hpfs -L $name: says which byte and why" bash -c "grep -q 'byte [0-9]* (0x' err.txt && grep -q '0x20 to 0x7E' err.txt"
  check "mkfs.hpfs -L $name: nothing written" same lab.img lab0.img
  check "pelmark C: $name: refused with status 14" status 14 "$PELMARK" --drive C=lab.img C: "$l"
  check "pelmark C: $name: says so" says "Invalid volume label" out.txt
  check "pelmark C: $name: nothing written" same lab.img lab0.img
done
check "mkfs.hpfs: the refusal never echoes raw bytes" status 2 "$MKFS" -L $'\x1b[2J' lab.img
check "mkfs.hpfs: escaped in the message" bash -c "grep -q '\\\\x1B\\[2J' err.txt && ! grep -q \$'\\x1b' err.txt"
check "every printable ASCII byte is stored" status 0 "$MKFS" -q -L ' !~az09/\-' lab.img
audit --drive C=lab.img C:
check "  and the volume's own check calls the boot record sound" test "$(field sound)/$(field bootcheck)" = yes/0
check "  blkid reads it back" test "$(blk LABEL lab.img)" = ' !~az09/\-'
check "a later -L replaces a refused one" status 0 "$MKFS" -q -L 'Süd' -L SUED lab.img
check "  stored" test "$(blk LABEL lab.img)" = SUED

# ---- item 16: getopt_long's forms
truncate -s 100M img
check "bundled flags -qw" status 0 "$MKFS" -qw -LBUNDLE img
check "  quiet: nothing printed" bash -c '! test -s out.txt && ! test -s err.txt'
check "  -w wrote the fill pattern" test "$(sectors img 150000 1 | od -An -tx1 -N1 | tr -d ' ')" = f6
check "  the label joined to -L" test "$(blk LABEL img)" = BUNDLE
check "--label=X" status 0 "$MKFS" -q --label=LONGFORM img
check "  stored" test "$(blk LABEL img)" = LONGFORM
check "--label X and options after the device" status 0 "$MKFS" img --label SPACED -q
check "  stored" test "$(blk LABEL img)" = SPACED
truncate -s 30M ./-dash.img
check "-- ends the options: a device named -dash.img" status 0 "$MKFS" -q -L DASH -- -dash.img
check "  formatted" test "$(blk LABEL ./-dash.img)" = DASH
check "without --, -dash.img is an unknown option" status 2 "$MKFS" -dash.img
check "  and says so" says "unknown option -d"
check "an unknown long option" status 2 "$MKFS" --frobnicate img
check "  named" says "unknown option --frobnicate"
check "a flag given a value" status 2 "$MKFS" --quiet=yes img
check "  named" says "option --quiet takes no value"
check "a missing value" status 2 "$MKFS" img -L
check "  named" says "option -L needs a value"

cp img img0
check "-V prints the version" status 0 "$MKFS" -V
check "  and nothing else happens" bash -c 'grep -q "^mkfs.hpfs (hpfs-tools) " out.txt && cmp -s img img0'
check "--version" status 0 "$MKFS" --version img
check "--help lists every option" status 0 "$MKFS" --help
for o in -L --label -c -w -q -v -n --dry-run -i --serial -l --bad-blocks-file --partition -V --version -h; do
  check "  --help: $o" says " $o" out.txt
done

check "-v prints what was made" status 0 "$MKFS" -v -L VERBOSE img
check "  the account" says "Made an HPFS volume" out.txt
check "  the format's own messages too" says "Format complete" out.txt
check "  with the serial blkid reads" says "serial number  *$(blk UUID img)\$" out.txt
check "  and the label" says "label  *VERBOSE\$" out.txt

# ---- -i SERIAL
check "-i 1234-ABCD" status 0 "$MKFS" -q -i 1234-abcd img
check "  blkid's UUID" test "$(blk UUID img)" = 1234-ABCD
check "--serial=0xDEADBEEF" status 0 "$MKFS" -q --serial=0xDEADBEEF img
check "  blkid's UUID" test "$(blk UUID img)" = DEAD-BEEF
cp img img0
check "-i that is not hex" status 2 "$MKFS" -i 12G4 img
check "  said, nothing written" bash -c 'grep -q "invalid serial number" err.txt && cmp -s img img0'

# ---- two formats in one second get different serial numbers
truncate -s 20M s1.img s2.img s3.img
for try in 1 2 3 4 5; do
  t0=$(date +%s)
  "$MKFS" -q s1.img & "$MKFS" -q s2.img & "$MKFS" -q s3.img & wait
  [ "$(date +%s)" = "$t0" ] && break
done
check "three formats in one second: three serial numbers" \
  test "$(for i in 1 2 3; do blk UUID s$i.img; echo; done | sort -u | grep -c .)" = 3

# ---- -n: a dry run
cp img img0
check "-n: a dry run" status 0 "$MKFS" -n -L DRYRUN -i CAFE-0001 img
check "  tells what would be made" says "Would make an HPFS volume (dry run: nothing was written)" out.txt
check "  the size" says "sectors  *204800 of 512 bytes" out.txt
check "  the label" says "label  *DRYRUN\$" out.txt
check "  the serial" says "serial number  *CAFE-0001\$" out.txt
check "  the layout" bash -c 'grep -q "directory band  *[0-9]*-[0-9]*" out.txt && grep -q "root fnode  *[0-9]" out.txt'
check "  no format messages" bash -c '! grep -q "Format complete" out.txt'
check "  nothing written" same img img0
check "  the same layout as the real run" bash -c "grep -v -e '^Would' -e serial -e label out.txt > dry.txt;
  '$MKFS' -v -L DRYRUN -i CAFE-0001 img > real.txt; sed -n '/^Made/,\$p' real.txt | grep -v -e '^Made' -e serial -e label | diff dry.txt -"
cp img img0
chmod 444 img0
check "-n on an image opened read-only" status 0 "$MKFS" -n -q img0
check "  nothing written" same img img0
chmod 644 img0
check "-n -w: no surface test, and says so" status 0 "$MKFS" -n -w img
check "  said" says "no surface test in a dry run" out.txt
check "  nothing written" same img img0
check "-n that would fail fails" status 2 "$MKFS" -n -L 'Süd' img
check "  nothing written" same img img0

# ---- -l FILE: a badblocks list, sectors of 512 bytes relative to the volume
truncate -s 100M disk.img
printf 'start=2048, size=120000, type=7\nsize=60000, type=83\n' | sfdisk -q disk.img >/dev/null
start=$(start_of disk.img 1)
# What badblocks itself writes, for a part of the volume where it finds
# nothing: an empty file; then the numbers in its format.
if command -v badblocks >/dev/null; then
  dd if=disk.img of=part1.img bs=512 skip="$start" count=120000 status=none
  badblocks -b 512 -o bb-real.txt part1.img 119999 0 2>/dev/null
  check "badblocks' own (empty) list is taken" status 0 "$MKFS" -q --partition 1 -l bb-real.txt disk.img
  audit --drive C=disk.img,part=1 C:
  check "  no bad sectors" test "$(field bad)/$(field sound)" = /yes
fi
printf '70000\n5000\n\n  5001\n70000\n' > bad.txt
check "-l: the sectors join the list" status 0 "$MKFS" -q --partition 1 -l bad.txt -i 0BAD-5EC7 -L LISTED disk.img
audit --drive C=disk.img,part=1 C:
check "  recorded, sorted, once; sound" test "$(field bad)/$(field sound)" = 5000,5001,70000/yes
check "  from a pipe (-l /dev/stdin)" bash -c "printf '9000\n9001\n' | '$MKFS' -q -w --partition 1 -l /dev/stdin -L LISTED -i 0BAD-5EC7 disk.img"
audit --drive C=disk.img,part=1 C:
check "  a wipe records them too" test "$(field bad)/$(field sound)" = 9000,9001/yes
check "  blkid: label and serial" test "$(blk LABEL -O $((start * 512)) disk.img)/$(blk UUID -O $((start * 512)) disk.img)" = LISTED/0BAD-5EC7
cp disk.img disk0.img
check "-n -l: the list in the account" status 0 "$MKFS" -n --partition 1 -l bad.txt disk.img
check "  listed" says "bad sectors  *5: 5000 5001 9000 9001 70000\$" out.txt
check "  nothing written" same disk.img disk0.img
printf '5000\n120000\n' > outside.txt
check "-l: a sector past the volume" status 15 "$MKFS" -q --partition 1 -l outside.txt disk.img
check "  says which" says "Bad sector 120000 cannot be recorded"
check "  nothing written" same disk.img disk0.img
printf '16\n' > fixed.txt
check "-l: the superblock's sector" status 15 "$MKFS" -q --partition 1 -l fixed.txt disk.img
check "  nothing written" same disk.img disk0.img
printf '5000\nfive\n' > words.txt
check "-l: a line that is no number" status 2 "$MKFS" -q --partition 1 -l words.txt disk.img
check "  says where" says "words.txt: line 2: 'five' is not a sector number"
check "  nothing written" same disk.img disk0.img
check "-l: a file that is not there" status 2 "$MKFS" -q --partition 1 -l nothere.txt disk.img
check "  says so" says "cannot read the bad block list nothere.txt"
seq 1000 3100 > many.txt
check "-l: more than the list holds" status 17 "$MKFS" -q --partition 1 -l many.txt disk.img
check "  nothing written" same disk.img disk0.img
cp img img0
check "-l on an image without a partition table" status 16 "$MKFS" -q -l bad.txt img
check "  says why" says "bad sectors can be recorded only in a partition"
check "  nothing written" same img img0

# ---- the man page gains each option
MAN="$HPFS_SRC/format/mkfs.hpfs.8"
sed 's/\\-/-/g' "$MAN" > man.txt   # the roff source with its \- as plain dashes
for o in L c w q v n i l V h; do
  check "man page: -$o" grep -q "^\.B.* -$o\b" man.txt
done
for o in label check wipe quiet verbose dry-run serial bad-blocks-file partition version help; do
  check "man page: --$o" grep -q -- "--$o\b" man.txt
done
check "man page: --" grep -qx '\.B --' man.txt
if command -v man >/dev/null && man --help 2>&1 | grep -q -- '--local-file'; then
  check "man page renders" bash -c "MANWIDTH=80 man -l '$MAN' 2>&1 | grep -q 'dry run'"
fi

# ---- the kernel's driver takes a volume made with -l and -i
if have_vm; then
  cat > vm.sh <<'VM'
set -e
echo "label and serial" > note.txt
mkdir -p a/b
i=1; while [ $i -le 200 ]; do echo "file $i" > a/b/f$i.txt; i=$((i + 1)); done
dd if=/dev/urandom of=big.bin bs=1M count=20 2>/dev/null
sha256sum big.bin note.txt a/b/f200.txt
VM
  strict_run() {
    hpfs_vm --check strict --partition 1 disk.img vm.sh > vm.log 2>&1 &&
      grep -q 'mount ok, script rc=0, umount ok, kernel hpfs messages: 0' vm.log || { tail -30 vm.log; return 1; }
  }
  check "-l, -i volume: strict mount, files written" strict_run
  audit --drive C=disk.img,part=1 C:
  check "  still sound, the list kept" test "$(field bad)/$(field sound)" = 9000,9001/yes
  check "  blkid -p after the mount: label and serial" test "$(blk LABEL -O $((start * 512)) disk.img)/$(blk UUID -O $((start * 512)) disk.img)" = LISTED/0BAD-5EC7
else
  echo "SKIP: hpfs-vm not available: the strict mount of the -l, -i volume"
fi
finish
