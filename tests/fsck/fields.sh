#!/usr/bin/env bash
# Single-field damage to the structures every check starts from: the boot
# record, superblock, spareblock, root fnode and dnode, a band bitmap, the
# directory band bitmap and the code page sectors of the base volume. Each
# field of the table below is changed alone (its value plus one, or with
# bit 4 flipped); fsck.hpfs -n must report it (exit 4 or 8, never 0), and
# never touch the image. Fields whose every value is sound (serial number,
# label characters, FAT fields of an HPFS boot record, counts of unused
# slots) are not in the table.
#
# Then -y must repair each (a second -y finds nothing), and one hpfs-vm boot
# per 20 repaired copies has the Linux driver judge them: mounted with
# check=strict, a clean kernel log, every file read back with the checksum
# of base.md5. A field marked "renames" leaves entries of the root's dnode
# unreadable (or renames one): their files come back whole, those with
# names over 15 bytes under the first 15 (all the fnode keeps), so only the
# contents are compared. A
# boot record that names another file system (boot.file-system) is no HPFS
# volume to the checker (exit 8, nothing written); the Linux driver mounts
# it as it is.
. "$(dirname "$0")/../scenarios/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
FSCK="$HPFS_BIN/fsck.hpfs"
need "$FSCK" xz md5sum python3
cd "$W"
xz -dc "$HERE/base.img.xz" > base.img
bump() { python3 - "$@" <<'PY'
import sys
f = open(sys.argv[1], "r+b"); s, o, n = map(int, sys.argv[2:5])
f.seek(s * 512 + o); v = int.from_bytes(f.read(n), "little")
v = v + 1 if v < 0xFFFF else v ^ 0x10
f.seek(s * 512 + o); f.write((v % (1 << (8 * n))).to_bytes(n, "little"))
PY
}
found() { [ "$1" = 4 ] || [ "$1" = 8 ] || { cat out.txt; false; }; }
repaired() { [ "$1" = 1 ] && [ "$2" = 0 ] || { cat out.1 out.2; false; }; }
fixed=()
while read -r name s o n how; do
  [ -n "$name" ] || continue
  cp base.img t.img; bump t.img "$s" "$o" "$n"
  sum=$(md5sum < t.img)
  rc=0; "$FSCK" -n t.img > out.txt 2>&1 || rc=$?
  check "$name (sector $s, offset $o): found" found "$rc"
  [ "$sum" = "$(md5sum < t.img)" ] || bad "$name: -n changed the image"
  [ "$name" = boot.file-system ] && continue
  rc=0; "$FSCK" -y t.img > out.1 2>&1 || rc=$?
  rc2=0; "$FSCK" -y t.img > out.2 2>&1 || rc2=$?
  check "$name: -y repairs it, a second -y finds nothing" repaired "$rc" "$rc2"
  mv t.img "$name.img"
  fixed+=("$name ${how:-same}")
done <<'LIST'
boot.jump 0 0 1
boot.bytes-per-sector 0 11 2
boot.total16 0 19 2
boot.sectors-per-track 0 24 2
boot.hidden 0 28 4
boot.total32 0 32 4
boot.file-system 0 54 1
boot.signature 0 510 2
super.signature1 16 0 4
super.signature2 16 4 4
super.version 16 8 1
super.functional-version 16 9 1
super.root-fnode 16 12 4
super.total-sectors 16 16 4
super.bad-sectors 16 20 4
super.bitmap-list 16 24 4
super.bad-list 16 32 4
super.dir-band-sectors 16 48 4
super.dir-band-start 16 52 4
super.dir-band-end 16 56 4
super.dir-band-bitmap 16 60 4
super.user-id-table 16 96 4
spare.signature1 17 0 4
spare.signature2 17 4 4
spare.hot-fix-list 17 12 4
spare.hot-fixes-used 17 16 4
spare.max-hot-fixes 17 20 4
spare.free-spare-dnodes 17 24 4
spare.max-spare-dnodes 17 28 4
spare.code-page-dir 17 32 4
spare.code-pages 17 36 4
spare.spare-dnode-0 17 108 4
root-fnode.signature 8208 0 4
root-fnode.parent 8208 28 4
root-fnode.ea-size 8208 44 4
root-fnode.ea-inline 8208 52 2
root-fnode.dir-flag 8208 55 1
root-fnode.free-entries 8208 60 1
root-fnode.used-entries 8208 61 1
root-fnode.first-free 8208 62 2
root-fnode.top-dnode 8208 72 4
root-dnode.signature 8192 0 4 renames
root-dnode.first-free 8192 4 4
root-dnode.parent 8192 12 4
root-dnode.self 8192 16 4
root-dnode.dotdot-length 8192 20 2 renames
root-dnode.dotdot-fnode 8192 24 4
root-dnode.entry-length 8192 56 2
root-dnode.entry-flags 8192 58 1
root-dnode.entry-fnode 8192 60 4
root-dnode.entry-size 8192 68 4
root-dnode.entry-name-length 8192 86 1
root-dnode.entry-name 8192 87 1 renames
band-bitmap.used 24 100 1
band-bitmap.free 24 1500 1
band-bitmap.first-word 24 0 4
dir-band-bitmap.first 8196 0 1
code-page-dir.signature 76 0 4
code-page-dir.count 76 4 4
code-page-dir.first-index 76 8 4
code-page-dir.country 76 16 2
code-page-dir.code-page 76 18 2
code-page-dir.checksum 76 20 4
code-page-dir.data-sector 76 24 4
code-page-dir.index 76 28 2
code-page-data.signature 77 0 4
code-page-data.first-index 77 6 2
code-page-data.checksum 77 8 4
code-page-data.offset 77 20 2
code-page-data.code-page 77 28 2
LIST

# The kernel's judgement, 20 copies a boot.
judge() {
  local items=("$@") disks=() c dev i=0
  for c in "${items[@]}"; do set -- $c; disks+=(--disk "$W/$1.img"); done
  local guest=$JUDGE_DISKS_GUEST
  if ! vm base.img "$guest" --ro "${disks[@]}" --timeout 600; then
    bad "the kernel judged the repaired copies"
    return
  fi
  ok "the kernel mounted ${#items[@]} repaired copies without a complaint"
  for c in "${items[@]}"; do
    set -- $c
    dev=/dev/vd$(printf "\\x$(printf %x $((98 + i)))"); i=$((i + 1))
    sed -n "\\|^--- $dev\$|,/^--- /p" "$W/vm.log" | sed '1d;$d' > "$1.md5"
    if [ "$2" = renames ]; then
      check "$1: every file's contents read back" diff <(cut -d' ' -f1 "$HERE/base.md5" | sort) <(cut -d' ' -f1 "$1.md5" | sort)
    else
      check "$1: every file read back with its checksum" diff "$HERE/base.md5" "$1.md5"
    fi
  done
}
if have_vm; then
  for ((k = 0; k < ${#fixed[@]}; k += 20)); do judge "${fixed[@]:k:20}"; done
else
  echo "SKIP: the kernel's judgement (hpfs-vm not available)"
fi
finish
