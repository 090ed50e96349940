#!/usr/bin/env bash
# Repaired volumes as the kernel's own HPFS driver sees them: a partition
# whose boot record lost its jump and whose spareblock was left dirty is
# mounted read-only; after the repair (FixOBR, WriteOBR, FixPartTable,
# WritePartTable, CleanSpare) it mounts read-write with its files intact.
# A formatted diskette carries the boot-through bootstrap, mounts, and
# boots the hard disk.
#
#   repair_mount.sh TEST_MBR_DIR BOOTSTRAP_DIR
source "$(dirname "$0")/lib.sh"
MBRS=${1:?test boot record directory}
PIECES=${2:?bootstrap directory}
TOOL=$HPFS_TEST_BIN/repairtool
PELMARK=$HPFS_BIN/pelmark
BOOTSCREEN=$HPFS_SHARED/tools/bootscreen
need "$TOOL" "$PELMARK" python3 cmp
have_vm || skip "hpfs-vm not available"
cd "$W"

VOL=$(( 63 * 512 ))   # the partition's first byte
bytes() { dd if="$1" bs=1 skip="$2" count="$3" status=none; }
hex() { bytes "$@" | od -An -tx1 | tr -d ' \n'; }
poke() {  # poke IMAGE OFFSET HEXBYTES
  python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); f.write(bytes.fromhex(sys.argv[3]))' "$@"
}
# vm's status is judged from its log by the checks below.
vm_run() { vm "$@" || true; }
mounted_rw() { grep -q "^hpfs-vm: mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$W/vm.log"; }

# ------------------------------------------------------------ partition
truncate -s 4M part.img
dd if="$MBRS/chain_mbr.bin" of=part.img conv=notrunc status=none
printf y | "$PELMARK" --drive C=part.img,part=1 C: DATA > fmt.txt
check "partition formatted" grep -q "Format complete" fmt.txt
vm_run part.img 'set -e; echo hello > hello.txt; mkdir sub; echo two > sub/two.txt' --rw --partition 1
check "files written on the new volume" mounted_rw
params=$(hex part.img $(( VOL + 11 )) 25)

# The damage: no jump, a foreign OEM name and size, the dirty bit set.
poke part.img "$VOL" 000000
poke part.img $(( VOL + 3 )) 4a554e4b4a554e4b
poke part.img $(( VOL + 32 )) 01000000
status=$(hex part.img $(( VOL + 17 * 512 + 8 )) 4)
poke part.img $(( VOL + 17 * 512 + 8 )) "$(printf '%02x' $(( 0x${status:0:2} | 1 )))"
vm_run part.img 'cat hello.txt' --rw --partition 1
check "damaged volume: the driver refuses to write" grep -q "READ-ONLY" vm.log

"$TOOL" --drive C=part.img,part=1 C: --hpfs --parttable --clean > repair.txt
for line in "FixOBR 1" "WriteOBR 0" "FixPartTable 0" "WritePartTable 0" "CleanSpare 0"; do
  check "repair: $line" grep -qx "$line" repair.txt
done
check "jump restored" test "$(hex part.img "$VOL" 3)" = eb4e90
check "SYSINSTX stub installed" cmp -s <(bytes part.img $(( VOL + 80 )) 176) "$PIECES/sysinstx_stub.bin"
check "parameter block as the formatter left it" test "$(hex part.img $(( VOL + 11 )) 25)" = "$params"
check "OEM name and type restored" \
  test "$(bytes part.img $(( VOL + 3 )) 8)/$(bytes part.img $(( VOL + 54 )) 8)" = "OS2 20.0/HPFS    "
check "spareblock clean" test "$(hex part.img $(( VOL + 17 * 512 + 8 )) 4)" = 00000000

vm_run part.img 'set -e; test "$(cat hello.txt)" = hello; test "$(cat sub/two.txt)" = two; echo more > more.txt' \
  --rw --partition 1
check "repaired volume mounts read-write, files intact" mounted_rw
[ "$fails" = 0 ] || cat vm.log

# ------------------------------------------------------------- diskette
truncate -s 1474560 fd.img
printf y | "$PELMARK" --drive A=fd.img,removable A: > fmt-fd.txt
check "diskette formatted" grep -q "Format complete" fmt-fd.txt
check "formatted diskette carries the boot-through code" \
  cmp -s <(bytes fd.img 80 176) "$PIECES/boot_through.bin"
vm_run fd.img 'set -e; echo x > x.txt; ls' --rw --partition 0
check "diskette mounts read-write" mounted_rw
# Repairing it again keeps it a volume and keeps the bootstrap.
"$TOOL" --drive A=fd.img,removable A: --hpfs > repair-fd.txt
check "diskette repair: bootstrap (re)installed" grep -qx "FixOBR 1" repair-fd.txt
vm_run fd.img 'set -e; test -f x.txt' --rw --partition 0
check "repaired diskette mounts read-write" mounted_rw

if command -v qemu-system-x86_64 >/dev/null && [ -x "$BOOTSCREEN" ]; then
  truncate -s 4M hd.img
  dd if="$MBRS/reached_mbr.bin" of=hd.img conv=notrunc status=none
  screen=$("$BOOTSCREEN" --fda fd.img --hda hd.img --boot a --wait 40)
  check "formatted diskette boots the hard disk" grep -qx "exit: 33" <<<"$screen"
fi

finish
