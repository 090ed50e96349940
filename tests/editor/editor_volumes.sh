#!/usr/bin/env bash
# The editor's functions on a volume pelmark formatted and the Linux
# kernel's HPFS driver filled, in one boot: a file of one run, a file of
# eight, a directory of forty-two entries, a deleted file. The guest
# reports what it made (inode numbers are fnode sectors, sizes); the cases
# EditorRealVolume.* of tests/editor/real_volume_test.cpp walk the volume
# with the editor's moves and compare its windows, descriptions and keys
# cell by cell.
. "$(dirname "$0")/../scenarios/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
SCREENS="$HPFS_TEST_BIN/editor_screens"
need "$PELMARK" "$SCREENS" sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

truncate -s 32M disk.img
printf 'start=2048, size=63488, type=7\n' | sfdisk -q disk.img >/dev/null
printf y | "$PELMARK" --drive C=disk.img C: EDITOR > format.txt 2>&1 || { cat format.txt; exit 1; }

# What the driver makes (fact, facts and chunks: driver_fill in lib.sh).
workload=$(cat <<'GUEST'
echo hello > one.txt
chunks eight.bin 8
mkdir many
i=0; while [ $i -lt 40 ]; do echo "entry $i" > many/entry$i.txt; i=$((i + 1)); done
mkdir many/sub
echo bye > gone.txt
sync
facts gone.txt
rm gone.txt
fact root $(stat -c %i .)
facts one.txt eight.bin many
for f in many/entry*.txt; do facts "$f"; done
GUEST
)
check "the driver filled the volume" driver_fill disk.img "$workload"

screens() {
  sha256sum disk.img > before.sum
  HPFS_EDITOR_IMAGE=$W/disk.img HPFS_EDITOR_FACTS=$W/facts.txt \
    "$SCREENS" --gtest_filter='EditorRealVolume.*' > screens.txt 2>&1 || { cat screens.txt; return 1; }
  ! grep -q SKIPPED screens.txt || { cat screens.txt; return 1; }
  sed -n 's/^\[       OK \] /  case passed: /p' screens.txt
  sha256sum -c --quiet before.sum || { echo "the image changed"; return 1; }
}
check "every window, description and key bar as the layouts say; the image unchanged" screens

# The undelete key on gone.txt, then the driver reads it back.
undelete() {
  HPFS_EDITOR_IMAGE=$W/disk.img HPFS_EDITOR_FACTS=$W/facts.txt HPFS_EDITOR_WRITE=1 \
    "$SCREENS" --gtest_filter='EditorRealVolumeUndelete.*' > undelete.txt 2>&1 || { cat undelete.txt; return 1; }
  ! grep -q SKIPPED undelete.txt || { cat undelete.txt; return 1; }
  vm disk.img 'set -e; printf "back %s\n" "$(sha256sum < gone.txt)"; ls -l gone.txt' --check strict --partition 1 ||
    { tail -30 "$W/vm.log"; return 1; }
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$W/vm.log" || { tail -30 "$W/vm.log"; return 1; }
  grep -q "^back $(printf 'bye\n' | sha256sum)" "$W/vm.log" || { tail -30 "$W/vm.log"; return 1; }
}
check "undeleted with the editor, gone.txt reads back with its old checksum under check=strict" undelete
finish
