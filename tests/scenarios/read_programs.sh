#!/usr/bin/env bash
# hpfs-ls and hpfs-get through pipes on image files: their conventions
# (--help, --version, usage, a message naming the path, nothing else on
# stdout), the listing and the copies of a hand-built volume checked
# against the sectors of its runs read with dd, names converted from the
# code page, and damaged volumes (loops, bad entries, allocation trees that
# point back into themselves or hold more than the file) ending with a
# status and a message, never a crash.
. "$(dirname "$0")/lib.sh"
LS="$HPFS_BIN/hpfs-ls"
GET="$HPFS_BIN/hpfs-get"
PROBE="$HPFS_TEST_BIN/readprobe"
need "$LS" "$GET" "$PROBE" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/hpfs-mkdir" md5sum python3
cd "$W"
"$PROBE" images . >/dev/null
sum0=$(md5sum < sound.img)

# run WANT-STATUS PROGRAM ARGS...: out.txt, err.txt; the status must match.
run() { local want=$1; shift; set +e; "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want: $*"; cat out.txt err.txt | head; return 1; }; }
empty_stdout() { [ ! -s out.txt ] || { echo "stdout:"; head out.txt; return 1; }; }
names_path() { grep -qF -- "$1" err.txt || { echo "no mention of $1:"; cat err.txt; return 1; }; }

for p in "$LS" "$GET"; do
  n=$(basename "$p")
  check "$n --help" run 0 "$p" --help
  check "$n --help text" grep -q "^Usage: $n" out.txt
  check "$n --version" run 0 "$p" --version
  check "$n --version text" grep -q "^$n (hpfs-tools)" out.txt
  check "$n without arguments: usage" run 2 "$p"
  check "$n usage: nothing on stdout" empty_stdout
  check "$n unknown option" run 2 "$p" --frobnicate sound.img
  check "$n bad partition number" run 2 "$p" --partition 0 sound.img /x /tmp
done

check "missing image: status 3" run 3 "$LS" no-such.img
check "missing image: named" names_path no-such.img
check "missing image: nothing on stdout" empty_stdout
truncate -s 4M zeros.img
check "not HPFS: status 3" run 3 "$GET" zeros.img /x .
check "not HPFS: named" names_path zeros.img

# The listing of the sound volume, in the volume's order.
check "root" run 0 "$LS" sound.img
check "root names" diff <(printf '%s\n' "Big File.dat" Docs tree.bin) out.txt
check "hidden left out" run 0 "$LS" sound.img /docs
check "names in UTF-8, escaped control byte" diff <(printf '%s\n' alpha.txt 'bad\x01name' café.txt) out.txt
check "-a shows hidden" run 0 "$LS" -a sound.img '\DOCS'
check "-a names" diff <(printf '%s\n' alpha.txt 'bad\x01name' café.txt Zeta) out.txt
check "-l" run 0 "$LS" -l sound.img
check "-l fields" grep -qE '^----a +25617 +0 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Big File.dat$' out.txt
check "-l directory" grep -qE '^d---- +0 +0 .* Docs$' out.txt
check "-R" run 0 "$LS" -R sound.img
check "-R layout" diff <(printf '%s\n' '/:' "Big File.dat" Docs tree.bin '' '/Docs:' alpha.txt 'bad\x01name' café.txt) out.txt
check "a file alone" run 0 "$LS" sound.img 'docs/CAFé.TXT'
check "a file alone: its name" diff <(echo café.txt) out.txt
check "escaped name typed back" run 0 "$LS" sound.img 'Docs\bad\x01name'
check "no such path: status 1" run 1 "$LS" sound.img /Docs/nothing
check "no such path: named" names_path /Docs/nothing
check "through a file" run 1 "$LS" sound.img /tree.bin/x
check "through a file: said" grep -q "not a directory" err.txt

# Every copy equals the sectors of its runs, cut to its size. The volume
# is partition 1 from sector 63.
from_runs() { # IMAGE PATH SIZE
  local runs
  runs=$("$PROBE" runs "$1" "$2" | sed 's/.* runs //; s/ allocs.*//')
  : > expect.bin
  for r in $runs; do a=${r%-*}; b=${r#*-}
    dd if="$1" bs=512 skip=$((63 + a)) count=$((b - a + 1)) status=none >> expect.bin; done
  truncate -s "$3" expect.bin
}
# (readprobe takes the name's bytes as stored: café is caf\x82 in code page 437.)
for f in "/Big File.dat:25617:" "/tree.bin:18432:" "/Docs/alpha.txt:1000:" "/Docs/café.txt:3:$(printf '/Docs/caf\202.txt')"; do
  IFS=: read -r path size raw <<<"$f"
  from_runs sound.img "${raw:-$path}" "$size"
  rm -f copy.bin
  check "copy of $path" run 0 "$GET" sound.img "$path" copy.bin
  check "copy of $path: nothing on stdout" empty_stdout
  check "copy of $path: the sectors of its runs" cmp copy.bin expect.bin
  check "$path to stdout" run 0 "$GET" sound.img "$path" -
  check "$path to stdout: the same" cmp out.txt expect.bin
done
check "modification time kept" run 0 "$GET" sound.img '/big file.dat' kept.bin
check "modification time: 1600000000" [ "$(stat -c %Y kept.bin)" = 1600000000 ]
mkdir tree
check "-R copy of the root" run 0 "$GET" -R sound.img / tree
check "-R tree" diff <(cd tree && find . | sort) <(printf '%s\n' . "./Big File.dat" ./Docs ./Docs/Zeta ./Docs/alpha.txt './Docs/bad\x01name' ./Docs/café.txt ./tree.bin | sort)
check "-R times" [ "$(stat -c %Y tree/Docs/alpha.txt)" = 1700000000 ]
check "directory without -R" run 1 "$GET" sound.img /Docs tree
check "directory without -R: said" grep -q "use -R" err.txt
check "two files into a directory" run 0 "$GET" sound.img /tree.bin '/Docs/alpha.txt' tree
check "two files, no directory" run 2 "$GET" sound.img /tree.bin /Docs/alpha.txt nodir
check "two files to stdout" run 2 "$GET" sound.img /tree.bin /Docs/alpha.txt -
check "a missing file among others" run 1 "$GET" sound.img /nothing /tree.bin tree
check "a missing file: named" names_path /nothing
check "the others copied" cmp tree/tree.bin <("$GET" sound.img /TREE.BIN -)
# Started with standard output closed, the image the program opens must
# not take its place.
check "hpfs-ls with stdout closed" bash -c "'$LS' -laR sound.img >&-"
check "hpfs-get - with stdout closed" bash -c "'$GET' sound.img /tree.bin - >&-"
check "the image is unchanged" [ "$(md5sum < sound.img)" = "$sum0" ]

# Damaged volumes: a status, a message naming the image and the place,
# what could be read listed, and no signal.
damaged() { # IMAGE WANT-LS WANT-GET WORDS
  local img=$1 wl=$2 wg=$3 words=$4
  check "$img: hpfs-ls -R" run "$wl" "$LS" -aR "$img"
  [ "$wl" = 0 ] || check "$img: hpfs-ls says so" grep -q "$words" err.txt
  rm -rf out.d; mkdir out.d
  check "$img: hpfs-get -R" run "$wg" "$GET" -R "$img" / out.d
  check "$img: hpfs-get nothing on stdout" empty_stdout
  check "$img: hpfs-get names the image" names_path "$img"
  check "$img: hpfs-get says so" grep -q "$words" err.txt
}
damaged dnode-loop.img 1 1 "directory is damaged"
damaged entry-length-zero.img 1 1 "directory is damaged"
damaged name-past-entry.img 1 1 "directory is damaged"
damaged down-outside.img 1 1 "directory is damaged"
damaged alloc-loop.img 0 1 "allocation is damaged"
damaged runs-past-size.img 0 1 "allocation is damaged"
damaged run-outside.img 0 1 "allocation is damaged"
check "root without a dnode signature: status 3" run 3 "$LS" root-unsigned.img
check "root without a dnode signature: named" names_path root-unsigned.img
check "no partial copy left of a damaged file" [ ! -e "out.d/Big File.dat" ]
check "the sound files beside it copied" cmp out.d/tree.bin tree/tree.bin

# A directory entry that leads back to a directory above it: -R names it
# once and does not follow it, instead of listing and copying the same
# directory again and again as deep as the depth limit.
truncate -s 3M loop.img
"$HPFS_BIN/mkfs.hpfs" -q loop.img
"$HPFS_BIN/hpfs-mkdir" -p loop.img /outer/inner
python3 - loop.img <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
def entry(name):  # the directory entry of `name`: its length at +0, the name's at +30
    size = (31 + len(name) + 3) & ~3
    at = d.find(bytes([len(name)]) + name)
    while at >= 0 and struct.unpack_from('<H', d, at - 30)[0] != size: at = d.find(bytes([len(name)]) + name, at + 1)
    assert at > 0, name
    return at - 30
outer = struct.unpack_from('<I', d, entry(b'outer') + 4)[0]
struct.pack_into('<I', d, entry(b'inner') + 4, outer)
open(sys.argv[1], 'wb').write(d)
PY
loop_named() { grep -qx "$1: loop.img: /outer/inner: a directory that leads back to itself or to one above it (fnode [0-9]*), not followed" err.txt \
  || { echo "stderr:"; head -3 err.txt; return 1; }; }
check "hpfs-ls -R, an entry back up the tree: status 1" run 1 "$LS" -R loop.img
check "hpfs-ls -R, an entry back up the tree: named once" loop_named hpfs-ls
check "hpfs-ls -R, an entry back up the tree: the tree listed once" \
  bash -c "[ \"\$(grep -c '^/outer/inner' out.txt)\" = 0 ] && grep -qx inner out.txt"
check "hpfs-get -R, an entry back up the tree: status 1" run 1 "$GET" -R loop.img / loop.d
check "hpfs-get -R, an entry back up the tree: named once" loop_named hpfs-get
check "hpfs-get -R, an entry back up the tree: nothing made for it" \
  bash -c "[ -d loop.d/outer ] && [ ! -e loop.d/outer/inner ]"

# A partition of a whole-disk image, as mkfs.hpfs binds it.
if command -v sfdisk >/dev/null; then
  truncate -s 64M disk.img
  printf 'label: dos\nstart=2048, size=40000, type=7\nstart=43008, type=7\n' | sfdisk -q disk.img
  "$HPFS_BIN/mkfs.hpfs" -q -L SECOND --partition 2 disk.img
  check "--partition 2: empty root" run 0 "$LS" --partition 2 disk.img
  check "--partition 2: nothing listed" empty_stdout
  check "--partition 1 holds no HPFS" run 3 "$LS" --partition 1 disk.img
  # The advice names the option these programs take, not only the binding's part=N.
  check "--partition 3 does not exist: status 3" run 3 "$LS" --partition 3 disk.img
  check "--partition 3 does not exist: the advice names --partition" \
    grep -qF "partition 3 does not exist on disk.img; name a partition that exists with --partition N, or part=N in a --drive binding" err.txt
  truncate -s 16M gpt.img
  printf 'label: gpt\nstart=2048, size=8192\n' | sfdisk -q gpt.img
  check "GPT disk without --partition: status 3" run 3 "$GET" gpt.img /x out.x
  check "GPT disk without --partition: the advice names --partition" \
    grep -qF "gpt.img is a GPT disk; name the partition with --partition N, or part=N in a --drive binding" err.txt
fi
finish
