#!/usr/bin/env bash
# A reader that goes away (`| head -c 1`, `| true`) never ends a run that
# has begun writing: the formatters finish, exit 0 and leave a whole
# volume, whatever became of their messages.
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

finish
