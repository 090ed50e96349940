#!/usr/bin/env bash
# The structure displays on a volume pelmark formatted and the Linux
# kernel's HPFS driver filled: boot record, superblock, spareblock, a file
# fnode with one run and one with eight, a file whose runs moved to an
# allocation sector, a directory fnode, a dnode of forty-four entries and
# the fnode of a deleted file. The guest reports what it made (inode
# numbers are fnode sectors, sizes, times and their calendar text); the
# cases HpfsVolume.* of tests/display/volume_screens_test.cpp compare the
# drawn cells with the layouts filled from those facts.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
SCREENS="$HPFS_TEST_BIN/volume_screens"
need "$PELMARK" "$SCREENS" "$HPFS_BIN/hpfs-info" sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

start=2048 sectors=63488
truncate -s 32M disk.img
printf 'start=%s, size=%s, type=7\n' $start $sectors | sfdisk -q disk.img >/dev/null
printf y | "$PELMARK" --drive C=disk.img C: SCREENS > format.txt 2>&1 || { cat format.txt; exit 1; }

# What the driver makes (fact, facts and chunks: driver_fill in lib.sh).
workload=$(cat <<'GUEST'
echo hello > one.txt
chunks eight.bin 8
chunks nine.bin 9
mkdir many
i=0; while [ $i -lt 40 ]; do echo "entry $i" > many/entry$i.txt; touch -d '1997-01-06 14:05:09' many/entry$i.txt; i=$((i + 1)); done
chmod a-w many/entry1.txt
mkdir many/sub
echo long > "many/A long name with spaces.text"
echo bye > gone.txt
sync
facts gone.txt
rm gone.txt
fact root $(stat -c %i .)
facts one.txt eight.bin nine.bin many many/entry0.txt many/entry1.txt many/sub "many/A long name with spaces.text"
for t in $(stat -c '%X %Y %Z' many/entry0.txt many/entry1.txt many/sub "many/A long name with spaces.text"); do
  fact time $t $(date -u -d @$t '+%a %b %d %I:%M:%S %p %Y')
done
GUEST
)
check "the driver filled the volume" driver_fill disk.img "$workload"

screens() {
  HPFS_SCREENS_IMAGE=$W/disk.img HPFS_SCREENS_START=$start HPFS_SCREENS_SECTORS=$sectors \
    HPFS_SCREENS_FACTS=$W/facts.txt "$SCREENS" --gtest_filter='HpfsVolume.*' > screens.txt 2>&1 || { cat screens.txt; return 1; }
  ! grep -q SKIPPED screens.txt || { cat screens.txt; return 1; }
  sed -n 's/^\[       OK \] /  case passed: /p' screens.txt
}
check "every structure drawn as its layout says" screens

info() {
  local rc=0
  "$HPFS_BIN/hpfs-info" --partition 1 disk.img > info.txt 2>&1 || rc=$?
  [ "$rc" = 0 ] && grep -qx '   The check found nothing wrong' info.txt || { echo "exit $rc"; cat info.txt; return 1; }
  "$HPFS_BIN/hpfs-info" --partition 1 --sector "$(sed -n 's/^file \([0-9]*\) .* eight.bin$/\1/p' facts.txt)" disk.img > fnode.txt
  grep -qx '   Sector [0-9]* *File Fnode' fnode.txt || { cat fnode.txt; return 1; }
}
check "hpfs-info: the filled volume is sound, eight.bin's fnode is a file fnode" info
finish
