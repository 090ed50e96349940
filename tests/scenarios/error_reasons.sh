#!/usr/bin/env bash
# Failures say why. A malformed --drive ends every program with 64
# (EX_USAGE) and a line on stderr naming the fault; a drive that cannot be
# opened or locked keeps the programs' own numbered texts on stdout and
# adds one stderr line with the reason, the path and what to do.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
RAVELIN="$HPFS_BIN/ravelin"
CASTELLA="$HPFS_BIN/castella"
FACTS="$HPFS_BIN/drivefacts"
need "$PELMARK" "$MKFS" "$RAVELIN" "$CASTELLA" "$FACTS" flock sfdisk
cd "$W"

# run WANT_STATUS INPUT PROGRAM ARGS...
run() { local want=$1 input=$2; shift 2; set +e; feed "$input" "$@" > out.txt 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat out.txt err.txt; return 1; }; }
# one_line WORDS...: stderr is a single line holding every word given.
one_line() { local w; [ "$(wc -l < err.txt)" = 1 ] || { echo "stderr:"; cat err.txt; return 1; }
  for w in "$@"; do grep -qF -- "$w" err.txt || { echo "no \"$w\" in: $(cat err.txt)"; return 1; }; done; }
pelmark_says() { printf '\n                         OS/2 HPFS Format Utility\n\n%s\n   Pelmark cannot continue\n\n' "$1" > want.txt
  cmp -s out.txt want.txt || { cat -A out.txt; return 1; }; }

truncate -s 16M x.img
mkdir adir

# --- malformed --drive: 64 from every program, whatever the fault
# name | the drive options
while IFS='|' read -r name options; do
  [ -n "$name" ] || continue
  eval "set -- $options"
  for prog in "pelmark C:" "ravelin C:" "castella C: /S" "drivefacts C:"; do
    p=${prog%% *}; args=${prog#* }
    # shellcheck disable=SC2086
    check "$p, $name: exit 64" run 64 "" "$HPFS_BIN/$p" "$@" $args
    check "$p, $name: stdout is empty" test ! -s out.txt
    check "$p, $name: stderr names the fault" grep -q "^--drive" err.txt
  done
done <<'EOF'
no binding after --drive|--drive
no letter|--drive x.img
a digit for a letter|--drive 1=x.img
no path|--drive C=
part=0|--drive C=x.img,part=0
part= not a number|--drive C=x.img,part=abc
an unknown option|--drive C=x.img,prat=1
part= given twice|--drive C=x.img,part=1,part=2
removable given twice|--drive C=x.img,removable,removable
a fault file that is a directory|--drive C=x.img,faults=adir
a fault file that is missing|--drive C=x.img,faults=nofile
a fault file that is a device|--drive C=x.img,faults=/dev/null
a letter bound twice|--drive C=x.img --drive c=x.img
EOF
check "part= given twice: the message says so" run 64 "" "$PELMARK" --drive C=x.img,part=1,part=2 C:
check "part= given twice: stderr" one_line "part= is given twice" "LETTER=PATH"
check "a fault directory: the message says so" run 64 "" "$PELMARK" --drive C=x.img,faults=adir C:
check "a fault directory: stderr" one_line "adir" "is a directory"

# --- a drive that cannot be opened
check "pelmark, missing image: status 7" run 7 y "$PELMARK" --drive M=missing.img M:
check "pelmark, missing image: the numbered text" pelmark_says "   Could not access drive M:  15"
check "pelmark, missing image: stderr" one_line "missing.img" "No such file or directory" "check the path"
check "pelmark, a directory: status 7" run 7 y "$PELMARK" --drive M=adir M:
check "pelmark, a directory: stderr" one_line "adir" "Is a directory" "bind an image file or a block device"
check "pelmark, unbound letter: status 6" run 6 y "$PELMARK" --drive Q=x.img M:
check "pelmark, unbound letter: the numbered text" pelmark_says "   Drive not found"
check "pelmark, unbound letter: stderr" one_line "M: is not bound" "--drive M="
check "ravelin, missing image: exit 2" run 2 "" "$RAVELIN" --drive M=missing.img M:
check "ravelin, missing image: its text" grep -qx "   Drive M: is in use by another process" out.txt
check "ravelin, missing image: stderr" one_line "missing.img" "No such file or directory" "check the path"
check "castella save, missing image: exit 0" run 0 "" "$CASTELLA" --drive M=missing.img M: /S
check "castella save, missing image: its text" grep -qx "   Could not access drive M:" out.txt
check "castella save, missing image: stderr" one_line "missing.img" "No such file or directory" "check the path"
check "castella restore, missing image: exit 0" run 0 "" "$CASTELLA" --drive M=missing.img M: /R
check "castella restore, missing image: stderr" one_line "missing.img" "No such file or directory" "check the path"
check "mkfs.hpfs, missing image: status 7" run 7 "" "$MKFS" missing.img
check "mkfs.hpfs, missing image: stderr" one_line "missing.img" "No such file or directory" "check the path"

printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q x.img
check "pelmark, no such partition: status 7" run 7 y "$PELMARK" --drive M=x.img,part=3 M:
check "pelmark, no such partition: stderr" one_line "partition 3 does not exist on x.img" "part=N"
check "pelmark, no HPFS partition: status 7" run 7 y "$PELMARK" --drive M=x.img M:
check "pelmark, no HPFS partition: stderr" one_line "no partition of type 7 on x.img" "part=N"

# --- a drive that another process has open: it cannot be locked
truncate -s 16M held.img
exec 4< held.img
flock -s 4
check "pelmark, drive held: status 9" run 9 y "$PELMARK" --drive M=held.img M:
check "pelmark, drive held: the numbered text" pelmark_says "$(printf '   Cannot format drive M:\n   Drive is in use by another process')"
check "pelmark, drive held: stderr" one_line "held.img" "open in another process" "finish"
check "mkfs.hpfs, drive held: status 9" run 9 "" "$MKFS" held.img
check "mkfs.hpfs, drive held: stderr" one_line "held.img" "open in another process"
truncate -s 10240 CASTELLA.MDR
check "castella restore, drive held: quits at the lock warning" run 0 q "$CASTELLA" --drive M=held.img M: /R
check "castella restore, drive held: stderr" one_line "held.img" "open in another process"
check "castella restore, drive held: nothing was written" cmp -s held.img <(head -c 16M /dev/zero)
check "ravelin, drive held: goes on without the lock" run 0 n "$RAVELIN" --drive M=held.img M:
check "ravelin, drive held: its text" grep -qx "   Could not lock drive M:" out.txt
check "ravelin, drive held: stderr" one_line "held.img" "open in another process" "without the lock"
flock -u 4
exec 4<&-
check "released: the format runs" run 0 y "$PELMARK" --drive M=held.img M:

finish
