#!/usr/bin/env bash
# edit_apply_undo.sh: hpfs-edit --apply-undo on a disk image with a primary
# and a logical HPFS volume. The undo file (made by hpfs-undelete, whose
# undo files are the same) belongs to the logical drive 5: a --partition
# naming another partition, or given for an image without partitions, is
# refused with nothing written; none or the right one puts the sectors back.
. "$(dirname "$0")/lib.sh"
EDIT="$HPFS_BIN/hpfs-edit"
need "$EDIT" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/hpfs-put" "$HPFS_BIN/hpfs-rm" "$HPFS_BIN/hpfs-undelete" sfdisk
cd "$W"
truncate -s 16M disk.img
printf 'label: dos\nstart=2048, size=8192, type=7\nstart=12288, type=5\nstart=14336, type=7\n' | sfdisk -q disk.img
"$HPFS_BIN/mkfs.hpfs" -q -L PRIMARY --partition 1 disk.img
"$HPFS_BIN/mkfs.hpfs" -q -L LOGICAL --partition 5 disk.img
echo "a file to bring back" > gone.txt
"$HPFS_BIN/hpfs-put" --partition 5 disk.img gone.txt /
"$HPFS_BIN/hpfs-rm" --partition 5 disk.img /gone.txt
cp disk.img deleted.img
check "hpfs-undelete brings the file back, keeping an undo file" \
  bash -c "'$HPFS_BIN/hpfs-undelete' -a -u u.undo --partition 5 disk.img > /dev/null"
cp disk.img undeleted.img
check "and has changed the image" bash -c "! cmp -s disk.img deleted.img"
truncate -s 4M whole.img
"$HPFS_BIN/mkfs.hpfs" -q whole.img
cp whole.img whole.pristine

# what is given | the image | the words of the refusal
while IFS='|' read -r given image words; do
  rc=0; "$EDIT" --apply-undo u.undo $given "$image" > out.txt 2>&1 || rc=$?
  check "--apply-undo $given $image: refused, exit 1" \
    bash -c "[ $rc = 1 ] && grep -qF -- '$words' out.txt && grep -qF 'nothing was put back' out.txt"
done <<'CASES'
--partition 1|disk.img|belong to partition 5 of disk.img, not to partition 1
--partition 2|disk.img|belong to partition 5 of disk.img, not to partition 2
--partition 6|disk.img|belong to partition 5 of disk.img, not to partition 6
--partition 1|whole.img|belong to partition 5 of disk.img, not to partition 1
CASES
check "the disk image is left as it was" cmp -s disk.img undeleted.img
check "the other image is left as it was" cmp -s whole.img whole.pristine

check "--apply-undo --partition 5: put back" bash -c "'$EDIT' --apply-undo u.undo --partition 5 disk.img > out.txt"
check "the image is as before the undelete" cmp -s disk.img deleted.img
cp undeleted.img disk.img
check "--apply-undo without --partition: put back" bash -c "'$EDIT' --apply-undo u.undo disk.img > out.txt"
check "the image is as before the undelete, again" cmp -s disk.img deleted.img
finish
