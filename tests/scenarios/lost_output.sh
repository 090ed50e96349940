#!/usr/bin/env bash
# A reader that goes away (`| head -c 1`, `| true`), or a terminal that
# hangs up, never ends a run that has begun writing: the formatters finish,
# exit 0 and leave a whole volume, whatever became of their messages.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$MKFS" "$AUDIT" head blkid
cd "$W"
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
hpfs() { [ "$(blkid -p -o value -s TYPE "$1" 2>/dev/null)" = hpfs ] || { echo "blkid: not hpfs"; return 1; }; }

# writer_status COMMAND... : runs the command into a reader that takes one
# byte and leaves, and gives the writer's own status (not the reader's).
first_byte() { set +e; "$@" | head -c 1 > /dev/null; local rc=${PIPESTATUS[0]}; set -e; echo "$rc"; }
no_reader() { set +e; "$@" | true; local rc=${PIPESTATUS[0]}; set -e; echo "$rc"; }
answer_y() { printf y | "$@"; }

# name | reader | image size | command (IMG stands for the image)
while IFS='|' read -r name reader size cmd; do
  [ -n "$name" ] || continue
  rm -f img; truncate -s "$size" img
  eval "set -- ${cmd//IMG/img}"
  check "$name: the writer ends with 0" test "$("$reader" "$@")" = 0
  check "$name: the volume is sound" sound --drive C=img C:
  check "$name: blkid sees HPFS" hpfs img
done <<EOF
pelmark quick format, one byte read|first_byte|300M|answer_y "$PELMARK" --drive C=IMG C: QUICK
pelmark wipe, one byte read|first_byte|48M|answer_y "$PELMARK" --drive C=IMG C: /W
pelmark, no reader at all|no_reader|100M|answer_y "$PELMARK" --drive C=IMG C:
mkfs.hpfs, one byte read|first_byte|300M|"$MKFS" -L PIPED IMG
mkfs.hpfs -c, one byte read|first_byte|48M|"$MKFS" -c IMG
mkfs.hpfs, no reader at all|no_reader|100M|"$MKFS" IMG
EOF

# A hangup (the terminal gone) once the writes have begun: the output is
# lost, the run is not.
rm -f img; truncate -s 2G img
printf y | "$PELMARK" --drive C=img C: /W > hup.txt 2>&1 &
pid=$!
for _ in $(seq 1200); do grep -q "tested" hup.txt && break; sleep 0.05; done
check "a hangup reaches the wipe while it runs" kill -HUP "$pid"
set +e; wait "$pid"; rc=$?; set -e
check "a hangup during a wipe: the run ends with 0" test "$rc" = 0
check "a hangup during a wipe: format complete" grep -q "Format complete" hup.txt
check "a hangup during a wipe: the volume is sound" sound --drive C=img C:
rm -f img; truncate -s 2G img
"$MKFS" -w img > hup.txt 2>&1 &
pid=$!
# mkfs.hpfs shows no progress on a pipe: the first blocks of the sparse
# image say that the wipe has begun (a slow, loaded machine may take long).
for _ in $(seq 1200); do [ "$(stat -c %b img)" -gt 0 ] && break; sleep 0.05; done
check "a hangup reaches mkfs.hpfs -w while it runs" kill -HUP "$pid"
set +e; wait "$pid"; rc=$?; set -e
check "a hangup during mkfs.hpfs -w: the run ends with 0" test "$rc" = 0
check "a hangup during mkfs.hpfs -w: the volume is sound" sound --drive C=img C:
# Before the question nothing is written, and a hangup still ends the run.
rm -f img; truncate -s 40M img
mkfifo q
"$PELMARK" --drive C=img C: < q > hup.txt 2>&1 &
pid=$!
exec 3> q
for _ in $(seq 100); do grep -q "Please type Y or N" hup.txt && break; sleep 0.05; done
kill -HUP "$pid"; set +e; wait "$pid"; rc=$?; set -e
exec 3>&-
check "a hangup at the question ends the run with 100" test "$rc" = 100
check "a hangup at the question: nothing was written" cmp -s img <(head -c 40M /dev/zero)

finish
