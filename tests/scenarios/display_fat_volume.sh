#!/usr/bin/env bash
# The boot record display on a FAT volume made by mkfs.fat: every field of
# the table in its cells, from the options given and what mkfs.fat -v says
# it made (the cases are FatVolume.* of tests/display/volume_screens_test.cpp).
. "$(dirname "$0")/lib.sh"
SCREENS="$HPFS_TEST_BIN/volume_screens"
need "$SCREENS" mkfs.fat
cd "$W"

truncate -s 32M fat.img
# The options the test's expected table is written for.
mkfs.fat -v -F 16 -S 512 -s 4 -R 4 -f 2 -r 512 -M 0xF8 -h 63 -g 16/63 -i 1234ABCD -n SCREENSFAT fat.img > mkfs.txt
total=$(sed -n 's/.*media descriptor, with \([0-9]*\) sectors;.*/\1/p' mkfs.txt)
spf=$(sed -n 's/^FAT size is \([0-9]*\) sectors.*/\1/p' mkfs.txt)
check "mkfs.fat reported its size and FAT size" test -n "$total" -a -n "$spf"

screens() {
  HPFS_SCREENS_FAT_IMAGE=$W/fat.img HPFS_SCREENS_FAT_SECTORS=$total HPFS_SCREENS_FAT_SECTORS_PER_FAT=$spf \
    "$SCREENS" --gtest_filter='FatVolume.*' > screens.txt 2>&1 || { cat screens.txt; return 1; }
  grep -q '^\[  PASSED  \] 1 test' screens.txt && ! grep -q SKIPPED screens.txt || { cat screens.txt; return 1; }
}
check "FAT boot record: the table cell by cell" screens
finish
