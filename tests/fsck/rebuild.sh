#!/usr/bin/env bash
# A destroyed superblock or spareblock, or one field of either that leads
# nowhere, on volumes of several kinds filled by the Linux kernel's HPFS
# driver in one hpfs-vm boot: a 1440 KB diskette, a volume of whole bands,
# a partition inside a disk image, a partition with bad sectors in its list
# and a volume with a hot fix in use. No bootblock save is at hand.
#
# For every damaged copy: fsck.hpfs -n changes nothing and exits 4; -y
# rebuilds (exit 1) and puts back the very sectors the formatter and the
# driver had left (the volume is byte for byte as before the damage); a
# second -y finds nothing (exit 0). Then the kernel judges every fixed
# copy: mounted with check=strict, every file read back with the checksum
# the filling guest gave, a clean kernel log.
. "$(dirname "$0")/../scenarios/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
FSCK="$HPFS_BIN/fsck.hpfs"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
need "$FSCK" "$PELMARK" "$MKFS" sfdisk python3 md5sum cmp
have_vm || skip "hpfs-vm not available"
cd "$W"

fmt() { "$MKFS" -q "$@" > fmt.txt 2>&1 || { cat fmt.txt; return 1; }; }
floppy() { printf y | "$PELMARK" --drive A=$1,removable A: /$2 FD$2 > fmt.txt 2>&1 || { cat fmt.txt; return 1; }; }

# name image partition files
volumes=(
  "fd1440 fd1440.img 0 60"
  "bands4 bands4.img 0 300"
  "part disk.img 1 300"
  "bad bad.img 1 300"
  "hot hot.img 0 200"
)
check "1440 KB diskette" floppy fd1440.img 1440
truncate -s 32M bands4.img
check "four whole bands" fmt bands4.img
truncate -s 40M disk.img
printf 'start=2048, size=60000, type=7\n' | sfdisk -q disk.img > /dev/null
check "a partition of a disk image" fmt --partition 1 disk.img
truncate -s 24M bad.img
echo "start=2048, type=7" | sfdisk -q bad.img > /dev/null
printf '5000\n5001\n9000\n30001\n' > bad.txt
check "bad sectors in the list" fmt --partition 1 -l bad.txt bad.img
truncate -s 24M hot.img
check "a volume for a hot fix" fmt hot.img

# The guest fills each volume and prints its files' checksums.
guest='set -e
fill() {
  mkdir -p /v; mount -t hpfs -o rw,check=strict $1 /v; cd /v
  mkdir -p a/b/c many
  i=1; while [ $i -le $2 ]; do echo "file $i" > many/f$i.txt; i=$((i + 1)); done
  yes "some text" | head -c 300000 > a/b/text.txt
  i=1; while [ $i -le 20 ]; do yes $i | head -c 3000 >> a/frag.bin; echo $i > a/b/c/s$i; i=$((i + 1)); done
  yes hot | head -c 4000 > hot.txt
  # Enough names in the root that its tree splits: its special entry then
  # lies in a leaf below the top dnode.
  i=1; while [ $i -le 80 ]; do echo $i > "a root file of a longer name $i"; i=$((i + 1)); done
  rm many/f1.txt many/f2.txt
  echo "--- $1"; find . -type f -exec md5sum {} + | sort -k2
  cd /; umount /v
}'
letters=(a b c d e f g h i j k l m n o p q r s t)
disks=()
i=0
for v in "${volumes[@]}"; do
  set -- $v
  dev=/dev/vd${letters[$i]}; [ "$3" != 0 ] && dev=$dev$3
  [ "$i" -gt 0 ] && disks+=(--disk "$W/$2")
  guest="$guest
fill $dev $4"
  i=$((i + 1))
done
guest="$guest
echo '--- end'"
set -- ${volumes[0]}
check "the Linux driver filled every volume" vm "$W/$2" "$guest" --check none --partition 0 "${disks[@]}" || { finish; exit; }
i=0
for v in "${volumes[@]}"; do
  set -- $v
  dev=/dev/vd${letters[$i]}; [ "$3" != 0 ] && dev=$dev$3
  sed -n "\\|^--- $dev\$|,/^--- /p" "$W/vm.log" | sed '1d;$d' > "$1.md5"
  check "$1: the guest gave checksums" [ -s "$1.md5" ]
  i=$((i + 1))
done
check "a hot fix put in" python3 "$HERE/hotfix.py" hot.img

# offset IMAGE PARTITION: the volume's first byte in the image.
offset() {
  if [ "$2" = 0 ]; then echo 0; return; fi
  sfdisk -d "$1" | sed -n "s|^$1$2 *: *start= *\\([0-9]*\\).*|\\1|p" | awk '{ print $1 * 512 }'
}
# damage COPY OFFSET WHAT: zeroes sectors, or bumps one field (plus one).
damage() {
  python3 - "$@" <<'PY'
import sys
path, base, what = sys.argv[1], int(sys.argv[2]), sys.argv[3]
f = open(path, "r+b")
if what.startswith("zero:"):
    first, count = map(int, what[5:].split(","))
    f.seek(base + first * 512); f.write(bytes(512 * count))
else:
    s, o = map(int, what.split(","))
    f.seek(base + s * 512 + o); v = int.from_bytes(f.read(4), "little")
    f.seek(base + s * 512 + o); f.write(((v + 1) % (1 << 32)).to_bytes(4, "little"))
PY
}

# The copies: every volume with its superblock, its spareblock or both
# zeroed, and with the boot record, bootstrap and superblock zeroed (the
# volume's size then comes from the medium); the partition also with each
# field of either block (but the dirty flag, which -n does not judge) off
# by one.
copies=()   # name image partition volume
for v in "${volumes[@]}"; do
  set -- $v
  for z in super:16,1 spare:17,1 both:16,2 boot:0,17; do copies+=("$1-${z%%:*} $2 $3 $1 zero:${z#*:}"); done
done
while read -r field s o; do
  copies+=("part-$field disk.img 1 part $s,$o")
done <<'LIST'
version 16 8
functional-version 16 9
root-fnode 16 12
total-sectors 16 16
bad-sectors 16 20
bitmap-list 16 24
bad-list 16 32
dir-band-sectors 16 48
dir-band-start 16 52
dir-band-end 16 56
dir-band-bitmap 16 60
user-id-table 16 96
hot-fix-list 17 12
hot-fixes-used 17 16
max-hot-fixes 17 20
free-spare-dnodes 17 24
max-spare-dnodes 17 28
code-page-dir 17 32
code-pages 17 36
spare-dnode-0 17 108
spare-dnode-19 17 184
LIST

judged=()
for c in "${copies[@]}"; do
  set -- $c
  name=$1 img=$2 part=$3 vol=$4 what=$5
  args=(); [ "$part" != 0 ] && args=(--partition "$part")
  cp --sparse=always "$img" "$name.img"
  damage "$name.img" "$(offset "$img" "$part")" "$what"
  sum=$(md5sum < "$name.img")
  rc=0; "$FSCK" -n "${args[@]}" "$name.img" > "$name.n" 2>&1 || rc=$?
  check "$name: -n finds it (4)" [ "$rc" = 4 ] || cat "$name.n"
  check "$name: -n writes nothing" [ "$sum" = "$(md5sum < "$name.img")" ]
  rc=0; "$FSCK" -y "${args[@]}" "$name.img" > "$name.1" 2>&1 || rc=$?
  check "$name: -y rebuilds it (1)" [ "$rc" = 1 ] || cat "$name.1"
  rc=0; "$FSCK" -y "${args[@]}" "$name.img" > "$name.2" 2>&1 || rc=$?
  check "$name: a second -y finds nothing (0)" [ "$rc" = 0 ] || cat "$name.2"
  # A boot record is written anew (FixOBR), and the bootstrap behind it is
  # not the file system's: the rest must be as it was.
  from=0; [ "${what#zero:0,}" != "$what" ] && from=$(( $(offset "$img" "$part") + 16 * 512 ))
  check "$name: the volume is as the driver left it" cmp -s -i "$from" "$img" "$name.img"
  judged+=("$name $part $vol")
done

# One boot judges up to 20 copies, as many as hpfs-vm attaches.
judge() {
  local items=("$@") disks=() c dev i=0 guest='set -e
j() { mkdir -p /judge; mount -t hpfs -o ro,check=strict $1 /judge
  echo "--- $1"; (cd /judge && find . -type f -exec md5sum {} + | sort -k2); umount /judge; }'
  for c in "${items[@]}"; do
    set -- $c
    disks+=(--disk "$W/$1.img")
    dev=/dev/vd$(printf "\\x$(printf %x $((98 + i)))"); i=$((i + 1))
    [ "$2" != 0 ] && dev=$dev$2
    guest="$guest
j $dev"
  done
  guest="$guest
echo '--- end'"
  cp --sparse=always fd1440.img boot.img
  if ! vm boot.img "$guest" --ro --partition 0 "${disks[@]}" --timeout 600; then
    bad "the kernel judged the fixed copies"
    return
  fi
  ok "the kernel mounted ${#items[@]} fixed copies without a complaint"
  i=0
  for c in "${items[@]}"; do
    set -- $c
    dev=/dev/vd$(printf "\\x$(printf %x $((98 + i)))"); i=$((i + 1))
    [ "$2" != 0 ] && dev=$dev$2
    sed -n "\\|^--- $dev\$|,/^--- /p" "$W/vm.log" | sed '1d;$d' > "$1.guest"
    check "$1: every file read back with its checksum" diff "$3.md5" "$1.guest"
  done
}
for ((k = 0; k < ${#judged[@]}; k += 20)); do judge "${judged[@]:k:20}"; done
finish
