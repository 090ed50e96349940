#!/usr/bin/env bash
# hpfs-undelete --all stopped by SIGINT (Ctrl-C) at several moments while it
# brings back 400 files with an undo file: every file it reached is back
# whole or not at all (fsck.hpfs -n finds nothing: no fnode without its
# entry, no sector in use but free in the bitmap), and the undo file puts
# the image back byte for byte.
. "$(dirname "$0")/lib.sh"
U="$HPFS_BIN/hpfs-undelete"
FSCK="$HPFS_BIN/fsck.hpfs"
need "$U" "$FSCK" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/hpfs-put" "$HPFS_BIN/hpfs-rm" cmp
cd "$W"
truncate -s 64M vol.img
"$HPFS_BIN/mkfs.hpfs" -q vol.img
mkdir files
for i in $(seq 1 400); do echo "file $i" > files/f$i; done
"$HPFS_BIN/hpfs-put" -R vol.img files /
"$HPFS_BIN/hpfs-rm" -r vol.img /files
cp vol.img deleted.img
set -m   # the program in a process group of its own, where SIGINT is not ignored
stopped=0
for delay in 0.02 0.05 0.1 0.15 0.2 0.3; do
  cp deleted.img run.img
  rm -f run.undo
  "$U" --all --undo run.undo run.img > run.txt 2>&1 &
  pid=$!
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true
  rc=0; wait "$pid" || rc=$?
  [ "$rc" = 130 ] && stopped=$((stopped + 1))
  check "stopped after ${delay}s (status $rc, $(grep -c 'undeleted as' run.txt) back): the volume is sound" \
    bash -c "'$FSCK' -n run.img > fsck.txt || { cat fsck.txt; exit 1; }"
  # A signal before the first write ends the run before the undo file is
  # made: then nothing may have been written.
  check "stopped after ${delay}s: the undo file puts the image back (or nothing was written)" \
    bash -c "{ [ ! -e run.undo ] || '$U' --apply-undo run.undo run.img > /dev/null; } && cmp -s run.img deleted.img"
done
echo "$stopped of 6 runs were stopped by the signal"
finish
