#!/usr/bin/env bash
# The bootstraps FixOBR lays into a boot record, booted under the emulator's
# own BIOS: a repaired diskette hands over to the hard disk (message C) or,
# without a bootable one, shows message B; a repaired partition without a
# loader shows message A.
#
#   bootstraps.sh TEST_MBR_DIR BOOTSTRAP_DIR
# TEST_MBR_DIR holds reached_mbr.bin and chain_mbr.bin, BOOTSTRAP_DIR the
# assembled pieces the library embeds.
source "$(dirname "$0")/lib.sh"
MBRS=${1:?test boot record directory}
PIECES=${2:?bootstrap directory}
BOOTSCREEN=$HPFS_SHARED/tools/bootscreen
TOOL=$HPFS_TEST_BIN/repairtool
need qemu-system-x86_64 python3 "$BOOTSCREEN" "$TOOL"

MSG_A="       You must run SYSINSTX to make this a bootable partition"
MSG_B="                 No bootable partition could be found"

# boot_screen EXPECT-REGEX BOOTSCREEN-ARGS...: boots, waiting longer on a
# busy machine until the screen (or exit line) matches; leaves it in $screen.
boot_screen() {
  local want=$1; shift
  for wait in 6 15 40; do
    screen=$("$BOOTSCREEN" "$@" --wait "$wait")
    grep -Eq -- "$want" <<<"$screen" && return 0
    case $screen in *"exit: "[0-9]*) return 0 ;; esac  # the guest ended: no point waiting
  done
  return 0
}
not_on_screen() { ! grep -q -- "$1" <<<"$screen"; }
row() { sed -n "$(( $1 + 1 ))p" <<<"$screen"; }
byte_at() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }

# --------------------------------------------------- diskette, boot-through
truncate -s 1474560 "$W/fd.img"
out=$("$TOOL" --drive "A=$W/fd.img,removable" A: --fat --media 1440)
check "blank diskette: bootstrap replaced" grep -qx "FixOBR 1" <<<"$out"
check "blank diskette: boot record written" grep -qx "WriteOBR 0" <<<"$out"
check "diskette code is the boot-through piece" \
  cmp -s <(dd if="$W/fd.img" bs=1 skip=80 count=176 status=none) "$PIECES/boot_through.bin"
check "diskette boot record ends in 55 AA" \
  test "$(byte_at "$W/fd.img" 510)/$(byte_at "$W/fd.img" 511)" = "85/170"

truncate -s 4M "$W/hd.img"
dd if="$MBRS/reached_mbr.bin" of="$W/hd.img" conv=notrunc status=none
boot_screen '^exit: [0-9]' --fda "$W/fd.img" --hda "$W/hd.img" --boot a
# The test boot record ends the emulator with 33 only when it was entered
# with DL = 80h and found message C on row 11.
check "diskette showed message C and booted the hard disk (exit 33)" grep -qx "exit: 33" <<<"$screen"
[ "$fails" = 0 ] || printf '%s\n' "$screen"

boot_screen "^$MSG_B\$" --fda "$W/fd.img" --boot a
check "no hard disk: message B on row 11" test "$(row 11)" = "$MSG_B"
check "no hard disk: the bootstrap stops" grep -qx "exit: running" <<<"$screen"
check "no hard disk: the rest of the screen is clear" \
  test -z "$(sed -n '1,11p;13,25p' <<<"$screen" | tr -d ' \n')"

truncate -s 4M "$W/blank.img"
boot_screen "^$MSG_B\$" --fda "$W/fd.img" --hda "$W/blank.img" --boot a
check "hard disk without a boot record: message B" test "$(row 11)" = "$MSG_B"

# The keep bit leaves a sound diskette bootstrap (the one just written) alone.
cp "$W/fd.img" "$W/fd-keep.img"
out=$("$TOOL" --drive "A=$W/fd-keep.img,removable" A: --fat --keep)
check "keep bit: bootstrap left alone" grep -qx "FixOBR 0" <<<"$out"
check "keep bit: code unchanged" \
  cmp -s <(dd if="$W/fd-keep.img" bs=1 skip=80 count=432 status=none) \
         <(dd if="$W/fd.img" bs=1 skip=80 count=432 status=none)

# ------------------------------------------------- partition, SYSINSTX stub
truncate -s 4M "$W/part.img"
dd if="$MBRS/chain_mbr.bin" of="$W/part.img" conv=notrunc status=none
out=$("$TOOL" --drive "C=$W/part.img,part=1" C: --hpfs --parttable)
check "blank partition: bootstrap replaced" grep -qx "FixOBR 1" <<<"$out"
check "blank partition: boot record written" grep -qx "WriteOBR 0" <<<"$out"
check "partition entry corrected" grep -qx "FixPartTable 0" <<<"$out"
check "partition table written" grep -qx "WritePartTable 0" <<<"$out"
check "partition entry is now type 7" test "$(byte_at "$W/part.img" $(( 446 + 4 )))" = 7
check "partition code is the SYSINSTX stub" \
  cmp -s <(dd if="$W/part.img" bs=1 skip=$(( 63 * 512 + 80 )) count=176 status=none) \
         "$PIECES/sysinstx_stub.bin"
check "partition boot record says HPFS" \
  test "$(dd if="$W/part.img" bs=1 skip=$(( 63 * 512 + 54 )) count=8 status=none)" = "HPFS    "

boot_screen "^$MSG_A\$" --hda "$W/part.img" --boot c
check "partition shows message A" grep -qx -- "$MSG_A" <<<"$screen"
check "partition: the stub stops" grep -qx "exit: running" <<<"$screen"
check "partition: nothing else on the screen" \
  test "$(grep -cv -e '^$' -e '^exit: ' <<<"$screen")" = 1
[ "$fails" = 0 ] || printf '%s\n' "$screen"

# The whole road: the diskette boots the disk, whose master boot record
# loads the partition, whose stub shows message A where the cursor was left
# (right after message C, so it wraps onto the next row).
boot_screen "bootable partition\$" --fda "$W/fd.img" --hda "$W/part.img" --boot a
check "diskette -> master boot record -> partition: message A" \
  grep -q "You must run SYSINSTX to make this a bootable partition" <<<"$(tr -s ' \n' ' ' <<<"$screen")"
check "the stub cleared message C" not_on_screen "boot from your hard drive"
[ "$fails" = 0 ] || printf '%s\n' "$screen"

finish
