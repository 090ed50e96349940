#!/usr/bin/env bash
# pelmark as a user meets it through a pipe: its banner, usage, failure
# statuses and messages, the question, and quick formats of whole images
# and diskettes of every size, blank, with our format mark and with FAT.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" cmp
cd "$W"
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }

# fails STATUS MESSAGE ARGS...: the run prints the banner, the message and
# the cannot continue line, byte for byte, and ends with the status.
fails() { local st=$1 msg=$2; shift 2; run "$st" "" "$@" &&
  printf '\n                         OS/2 HPFS Format Utility\n\n%s\n   Pelmark cannot continue\n\n' "$msg" > want-fail.txt &&
  cmp -s out.txt want-fail.txt || { echo "got:"; cat -A out.txt; return 1; }; }
# run WANT_STATUS INPUT ARGS...: pelmark with INPUT on its standard input.
run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$PELMARK" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
audit() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
field() { sed -n "s/^$1=//p" audit.txt; }

# --- the command line
printf '\n                         OS/2 HPFS Format Utility\n\n' > want.txt
printf '   To use Pelmark type:\n     Pelmark d: [label] [/W] [/V] [/JAZ] [/2880] [/1440] [/720] [/1200] [/360]\n\n' >> want.txt
printf '   d:  drive to format\n   label can be up to 11 characters\n' >> want.txt
printf '   default does a quick format (uses old bad sector map, if one exists)\n' >> want.txt
printf '   /W  Wipe drive (overwrites entire drive and builds bad sector map)\n' >> want.txt
printf '   /V  Verify drive (does nondestructive verify and builds bad sector map)\n' >> want.txt
printf '   /JAZ  for use with Iomega JAZ drives.  See quenby.inf for details.\n' >> want.txt
printf '   /2880, /1440, /720, /1200, /360\n       use to set parameters for low-level formatting floppies\n\n' >> want.txt
check "no arguments: banner and usage, exit 0" run 0 "" 
check "usage text byte for byte" cmp -s out.txt want.txt
check "two drives: status 3" fails 3 "   Only one drive may be specified on the command line" c: D:
check "two sizes: status 13" fails 13 "   Only one format may be specified for the disk" a: /720 -1440
check "a size after /JAZ: status 13" fails 13 "   Only one format may be specified for the disk" a: /jaz /360
check "no drive: status 22" fails 22 "   A drive letter was not specified" /w LABEL
check "1: is a drive that is not there: status 6" fails 6 "   Drive not found" 1:
check "an unbound letter: status 6" fails 6 "   Drive not found" q:
check "a missing image: status 7" fails 7 "   Could not access drive M:  15" --drive M=missing.img M:

# --- a whole image, quick format, answered through the pipe
truncate -s 100M whole.img
cp whole.img untouched.img
check "N ends the run with 0" run 0 n --drive E=whole.img e: DATA
check "the question was asked" grep -q "^   Warning: All data on drive E: will be lost.$" out.txt
check "then Y or N is asked for" grep -q "^   Please type Y or N$" out.txt
check "nothing was written after N" cmp -s whole.img untouched.img
check "end of input is a no" run 0 "" --drive E=whole.img E: DATA
check "nothing was written at end of input" cmp -s whole.img untouched.img
check "other keys are read past: x, then y" run 0 xy --drive E=whole.img E: 'My Volume'
check "format complete" grep -q "   Format complete                       $" out.txt
check "a blank image has no usable old list" grep -q "^   HPFS structures not reliable, assuming no bad sectors$" out.txt
check "system areas announced" grep -q "   Initializing system areas, please wait" out.txt
check "the volume is sound" audit --drive E=whole.img E:
check "label as typed" test "$(field label)" = "My Volume"
serial1=$(field serial)
sleep 1  # the serial number is made from the time in seconds
check "quick format of our own volume" run 0 y --drive E=whole.img E:
check "it reports the old list" grep -q "^   0 bad sectors reported$" out.txt
check "sound again" audit --drive E=whole.img E:
check "no label: empty label field" test -z "$(field label)"
check "label field all zero" test "$(sectors whole.img 0 1 | od -An -tx1 -j43 -N11 | tr -d ' \n')" = 0000000000000000000000
check "the serial number changes" test "$(field serial)" != "$serial1"
check "a long label is cut to 11" run 0 y --drive E=whole.img E: ThirteenChar
audit --drive E=whole.img E: || true
check "label of 11 characters" test "$(field label)" = "ThirteenCha"
check "a size switch on a fixed disk: status 8" fails 8 "   Invalid format specified" --drive E=whole.img E: /1440

# --- a volume of 30000 sectors: the small layout, in the middle.
truncate -s $((30000 * 512)) small.img
check "30000 sectors: format" run 0 y --drive S=small.img S:
check "30000 sectors: sound" audit --drive S=small.img S:
check "30000 sectors: root dnode, directory bitmap, user IDs, root fnode at 15000" test \
  "$(field root_dnode) $(field directory_band_bitmap) $(field user_ID_table) $(field root_fnode)" = "15000+4 15004+4 15008+8 15016+1"

# --- signals: a wipe interrupted half way ends with 100 and leaves the
# drive free for the next run.
truncate -s 4G long.img
for sig in INT TERM; do
  # Emptied here, not by the redirection in the child: the last round's
  # "tested" would otherwise send the signal before the child has become
  # pelmark, and the shell it still is would run this script's exit trap.
  : > sig.txt
  printf y | "$PELMARK" --drive L=long.img L: /W > sig.txt 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "tested" sig.txt && break; sleep 0.05; done
  kill -$sig $pid; set +e; wait $pid; rc=$?; set -e
  check "SIG$sig during a wipe ends with 100" test "$rc" = 100
  check "after SIG$sig the drive formats again" run 0 y --drive L=long.img L:
done
rm -f long.img

# --- diskettes: a blank one of each size, low-level formatted
for kb in 360 720 1200 1440 2880; do
  rm -f fd$kb.img
  check "$kb KB blank diskette, /$kb" run 0 y --drive A=fd$kb.img,removable A: /$kb
  check "$kb KB: low-level format progress" grep -q "   0% formatted" out.txt
  check "$kb KB: image of the size" test "$(stat -c %s fd$kb.img)" = $((kb * 1024))
  check "$kb KB: sound" audit --drive A=fd$kb.img,removable A:
  check "$kb KB: format mark set" test "$(sectors fd$kb.img 0 1 | od -An -tx1 -j508 -N2 | tr -d ' ')" = 4a4c
  # Formatted again: the mark spares the question, the low-level format
  # and the surface test.
  check "$kb KB: again, no reformat" run 0 y --drive A=fd$kb.img,removable A: AGAIN
  check "$kb KB: no reformat question" bash -c '! grep -q "will be reformatted" out.txt'
  check "$kb KB: no low-level format" bash -c '! grep -q "formatted\|Testing" out.txt'
  check "$kb KB: sound again" audit --drive A=fd$kb.img,removable A:
  if command -v blkid >/dev/null; then
    s=$(field serial)
    check "$kb KB: blkid sees hpfs, its label and serial" test "$(blkid -p -o export fd$kb.img | grep -E '^(TYPE|LABEL|UUID)=' | sort | tr '\n' ' ')" = "LABEL=AGAIN TYPE=hpfs UUID=${s:0:4}-${s:4:4} "
  fi
done

# A blank (zero-filled) diskette of each size, no size switch: formatted
# to its drive's capacity.
for kb in 360 720 1200 1440 2880; do
  rm -f z$kb.img; truncate -s ${kb}K z$kb.img
  check "$kb KB zero-filled diskette without a size" run 0 y --drive A=z$kb.img A: BLANK
  check "$kb KB: not formatted, so formatted to capacity" grep -q "^   Floppy is not formatted, Pelmark will format to drive capacity$" out.txt
  check "$kb KB: still $kb KB, sound" bash -c "test \$(stat -c %s z$kb.img) = $((kb * 1024)) && '$AUDIT' --drive A=z$kb.img A: > /dev/null"
done

rm -f blank.img
check "a blank diskette without a size" run 0 y --drive A=blank.img,removable A:
check "is formatted to the drive's capacity" grep -q "^   Floppy is not formatted, Pelmark will format to drive capacity$" out.txt
check "of 1440 KB" test "$(stat -c %s blank.img)" = 1474560
check "and is sound" audit --drive A=blank.img,removable A:

if command -v mkfs.fat >/dev/null; then
  rm -f fat.img; mkfs.fat -C fat.img 1440 >/dev/null
  check "a FAT diskette is reformatted after asking" run 0 yy --drive A=fat.img,removable A: FROMFAT
  check "the reformat question" grep -q "^   Floppy disk in drive A: will be reformatted to improve speed$" out.txt
  check "FAT diskette now sound HPFS" audit --drive A=fat.img,removable A:
  rm -f fat2.img; mkfs.fat -C fat2.img 1440 >/dev/null; cp fat2.img fat2.orig
  check "N to the reformat question ends the run" run 0 n --drive A=fat2.img,removable A:
  check "and leaves the diskette alone" cmp -s fat2.img fat2.orig
fi
finish
