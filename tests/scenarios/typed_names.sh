#!/usr/bin/env bash
# One typed name finds one file in every program that takes names on an
# image: hpfs-mkdir, hpfs-put, hpfs-mv and hpfs-rm change the volume by
# names that mix \xHH escapes with letters beyond ASCII, and hpfs-ls and
# hpfs-get find the same files by the same names (the letters converted to
# code page 437, each escape the byte it names, case ignored through the
# volume's case map, in which é is E and ä is Ä, ".." going up one); a name the code page cannot hold,
# or an escaped separator, is refused by each of them alike. With the
# argument vm: the Linux driver (check=strict) finds the directory and the
# file by the volume's bytes and writes one that hpfs-ls shows in UTF-8.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
PUT="$HPFS_BIN/hpfs-put" MKDIR="$HPFS_BIN/hpfs-mkdir" RM="$HPFS_BIN/hpfs-rm" MV="$HPFS_BIN/hpfs-mv"
LS="$HPFS_BIN/hpfs-ls" GET="$HPFS_BIN/hpfs-get"
CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$PUT" "$MKDIR" "$RM" "$MV" "$LS" "$GET" "$CHECK"
cd "$W"

img=names.img
truncate -s 4M $img
feed y "$PELMARK" --drive C=$img C: NAMES > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
# run WANT COMMAND...: the status must be WANT; out.txt and err.txt kept.
run() { local want=$1 rc=0; shift; "$@" > out.txt 2> err.txt || rc=$?
  [ "$rc" = "$want" ] || { echo "status $rc, wanted $want: $*"; cat out.txt err.txt | head -5; return 1; }; }
sound() { "$CHECK" --drive C=$img C: > check.out; grep -q '^check 00000 hpfs 1 ' check.out || { cat check.out; return 1; }; }

echo one > one.txt
echo two > two.txt
# "dir-\x82é": an escaped é (0x82 in 437) and a typed one.
check "mkdir by a mixed name" run 0 "$MKDIR" $img 'dir-\x82é'
check "put by a mixed name" run 0 "$PUT" $img one.txt '/dir-\x82é/a\x82é.txt'
# "\xC3\xA9": the two bytes the escapes name, not the letter they spell in UTF-8.
check "put by escapes of UTF-8 bytes" run 0 "$PUT" $img two.txt '/dir-éé/\xC3\xA9'
check "the volume is sound" sound

check "hpfs-ls by the mixed name" run 0 "$LS" $img '/dir-\x82é'
check "hpfs-ls shows both names converted" \
  bash -c "[ \"\$(sort out.txt | tr '\n' ' ')\" = 'aéé.txt ├⌐ ' ]"
for typed in '/dir-\x82é/a\x82é.txt' '/dir-éé/aéé.txt' '/DIR-E\x82/A\x45é.TXT' '/dir-éé/../dir-\x82\x82/a\x82é.txt'; do
  check "hpfs-get $typed" run 0 "$GET" $img "$typed" -
  check "hpfs-get $typed: the file put" grep -qx one out.txt
done
check "hpfs-get by escapes of UTF-8 bytes" run 0 "$GET" $img '/dir-éé/\xC3\xA9' -
check "hpfs-get by escapes of UTF-8 bytes: its own file" grep -qx two out.txt
check "the letter those bytes spell is another name" run 1 "$GET" $img '/dir-éé/é' -

check "hpfs-mv by mixed names" run 0 "$MV" $img '/dir-\x82é/A\x45é.txt' '/dir-éé/b\x82Ä'
check "the moved name as stored" bash -c "[ \"\$(\"$LS\" $img '/dir-\x82\x82' | sort | head -1)\" = 'béÄ' ]"
check "hpfs-get finds the moved file by another mixture" run 0 "$GET" $img '/dir-éé/B\x45\x84' -
check "hpfs-get finds the moved file: its data" grep -qx one out.txt
check "hpfs-rm by a mixed name" run 0 "$RM" $img '/DIR-E\x82/bé\x84'
check "hpfs-ls: the removed file is gone" run 0 "$LS" $img '/dir-éé'
check "hpfs-ls: only the other file left" bash -c "[ \"\$(cat out.txt)\" = '├⌐' ]"
check "the volume is sound after the changes" sound

# Refused alike: a letter 437 cannot hold beside an escape, and an escaped
# separator inside a name.
for typed in '/dir-éé/\x82€' '/dir-éé/a\x5Cb'; do
  check "hpfs-ls refuses $typed" run 1 "$LS" $img "$typed"
  check "hpfs-ls names the name it cannot store" grep -q "cannot be written" err.txt
  check "hpfs-get refuses $typed" run 1 "$GET" $img "$typed" -
  check "hpfs-put refuses $typed" bash -c "! \"$PUT\" $img one.txt '$typed' 2>/dev/null"
  check "hpfs-mkdir refuses $typed" bash -c "! \"$MKDIR\" $img '$typed' 2>/dev/null"
done
check "the refused names changed nothing" run 0 "$LS" $img '/dir-éé'
check "only the other file is there" bash -c "[ \"\$(cat out.txt)\" = '├⌐' ]"
# The byte FF alone (a no-break space typed, in 437) is the name of the
# entry that ends a directory's list: no file may take it, while a name
# that begins with it is listed after the others.
check "hpfs-put refuses a name of the byte FF" bash -c "! \"$PUT\" $img one.txt '/dir-éé/\xFF' 2>/dev/null"
check "hpfs-mkdir refuses a no-break space" bash -c "! \"$MKDIR\" $img \"/dir-éé/\$(printf '\302\240')\" 2>/dev/null"
check "hpfs-put takes a name that begins with it" run 0 "$PUT" $img one.txt '/dir-éé/\xFFz'
check "hpfs-ls lists every name" run 0 "$LS" $img '/dir-éé'
check "  ... the one after FF too" grep -qx "$(printf '\302\240')z" out.txt
check "hpfs-rm takes it away" run 0 "$RM" $img '/dir-éé/\xFFz'

if [ "${1:-}" = vm ]; then
  have_vm || skip "hpfs-vm not available"
  vmrc=0
  vm $img 'cd "$(printf "dir-\202\202")" &&
    echo "read $(cat "$(printf "\303\251")")" && echo three > "$(printf "new\204")"' --check strict || vmrc=$?
  check "the Linux driver mounts, reads and writes the volume, check=strict, no complaint" [ $vmrc = 0 ]
  check "the driver reads the file by those bytes" grep -qx "read two" "$W/vm.log"
  check "the driver's new file: hpfs-get finds it by a mixed name" run 0 "$GET" $img '/DIR-\x82é/NEW\x8E' -
  check "the driver's new file: its data" grep -qx three out.txt
  check "hpfs-ls shows the driver's name in UTF-8" bash -c "\"$LS\" $img '/dir-éé' | grep -qx 'newä'"
  check "the volume is sound after the driver" sound
fi
finish
