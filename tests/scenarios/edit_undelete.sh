#!/usr/bin/env bash
# edit_undelete.sh MAKE_VOLUME: the undelete key of hpfs-edit on a file the
# Linux driver deleted. MAKE_VOLUME (tests/edit/volume/make.sh) makes the
# volume afresh in hpfs-vm: gone.txt written, synced and removed. In tmux
# the editor, started on gone.txt's fnode, refuses the key without
# --write; with --write it asks, and Y brings the file back; the undo file
# takes the undelete back byte for byte; and the kernel's driver, with
# check=strict, reads gone.txt at its old path with its old size and md5
# sum, takes a new file beside it and unmounts without a complaint.
. "$(dirname "$0")/lib.sh"
EDIT="$HPFS_BIN/hpfs-edit"
MAKE=$1
need "$EDIT" "$HPFS_BIN/pelmark" tmux gzip sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"
mkdir vol
check "the volume is made and filled by the Linux driver" bash "$MAKE" "$HPFS_BIN" "$W/vol"
gzip -dc vol/disk.img.gz > disk.img
read -r _ GONE SIZE MD5 < <(grep '^gone ' vol/facts.txt)
cp disk.img deleted.img

terminal_sessions undel 80 24
start() { session_start "'$EDIT' $*"; }
keys() { tmux send-keys -t $S "$@"; }

start --partition 1 -s "$GONE" disk.img
check "the deleted fnode is described as one" wait_for "File Fnode   not in use"
check "F11 is the undelete key" wait_for "F11 Uner"
keys F11
check "without --write the key is refused" wait_for "Read-only: start hpfs-edit with --write to undelete"
keys F3
check "and leaves" wait_for "EXIT=0"
check "the image is unchanged" cmp -s disk.img deleted.img

start --write --undo u.undo --partition 1 -s "$GONE" disk.img
wait_for "File Fnode   not in use" >/dev/null
keys F11
check "with --write it asks" wait_for "Undelete the file of fnode $GONE? (Y/N)"
keys y
check "Y brings the file back" wait_for 'Undeleted as \gone.txt'
keys F5
in_use() { wait_for "$(printf 'Sector %-14s  File Fnode' "$GONE")" && ! screen | grep -qF "not in use"; }
check "the fnode is in use again" in_use
keys F3
check "the editor ends with 0" wait_for "EXIT=0"
cp disk.img undeleted.img
cp disk.img again.img
"$EDIT" --apply-undo u.undo again.img > apply.txt 2>&1 || true
check "the undo file puts the deleted state back" cmp -s again.img deleted.img

judged() {
  vm disk.img "$(cat <<GUEST
set -e
test -f gone.txt
test "\$(stat -c %s gone.txt)" = "$SIZE"
test "\$(md5sum < gone.txt | cut -d' ' -f1)" = "$MD5"
seq 1 500 > beside.txt
sync
ls -l
GUEST
)" --rw --check strict --partition 1 || return 1
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$W/vm.log" || { tail -30 "$W/vm.log"; return 1; }
}
check "the kernel reads gone.txt back with its old size and md5 sum, check=strict" judged
finish
