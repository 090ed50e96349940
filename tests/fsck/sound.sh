#!/usr/bin/env bash
# Sound volumes of every kind the suite makes, filled by the Linux kernel's
# HPFS driver in one hpfs-vm boot: diskettes of 1440 and 2880 KB, a whole
# image, volumes of a whole number of bands, a primary and a logical
# partition, a partition with bad sectors in its list, and one with a hot
# fix in use. fsck.hpfs -n must find nothing on any of them and exit 0,
# and -y must leave every byte as it was.
. "$(dirname "$0")/../scenarios/lib.sh"
FSCK="$HPFS_BIN/fsck.hpfs"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
need "$FSCK" "$PELMARK" "$MKFS" sfdisk python3 md5sum
have_vm || skip "hpfs-vm not available"
cd "$W"

fmt() { "$MKFS" -q "$@" > fmt.txt 2>&1 || { cat fmt.txt; return 1; }; }
floppy() { printf y | "$PELMARK" --drive A=$1,removable A: /$2 FD$2 > fmt.txt 2>&1 || { cat fmt.txt; return 1; }; }

# name image partition: the volumes, in the order of the guest's disks.
volumes=()
rm -f fd1440.img fd2880.img
check "1440 KB diskette" floppy fd1440.img 1440 && volumes+=("fd1440 fd1440.img 0")
check "2880 KB diskette" floppy fd2880.img 2880 && volumes+=("fd2880 fd2880.img 0")
truncate -s 40M whole.img
check "whole image" fmt whole.img && volumes+=("whole whole.img 0")
truncate -s 32M bands2.img
check "two whole bands" fmt bands2.img && volumes+=("bands2 bands2.img 0")
truncate -s 64M bands4.img
check "four whole bands" fmt bands4.img && volumes+=("bands4 bands4.img 0")
truncate -s 120M disk.img
printf 'start=2048, size=60000, type=7\ntype=5\nsize=50000, type=7\n' | sfdisk -q disk.img > /dev/null
check "primary partition" fmt --partition 1 disk.img && volumes+=("primary disk.img 1")
check "logical partition" fmt --partition 5 disk.img && volumes+=("logical disk.img 5")
truncate -s 40M bad.img
echo "start=2048, type=7" | sfdisk -q bad.img > /dev/null
printf '5000\n5001\n9000\n30001\n' > bad.txt
check "bad sectors in the list" fmt --partition 1 -l bad.txt bad.img && volumes+=("bad bad.img 1")
truncate -s 40M hot.img
check "a volume for a hot fix" fmt hot.img && volumes+=("hot hot.img 0")

# The guest fills every volume: directories, a few hundred files, a file
# of many runs, then deletes some.
fill='fill() {
  mkdir -p /v; mount -t hpfs -o rw,check=strict $1 /v; cd /v
  mkdir -p a/b/c many
  i=1; while [ $i -le $2 ]; do echo "file $i" > many/f$i.txt; i=$((i + 1)); done
  yes "some text" | head -c 300000 > a/b/text.txt
  i=1; while [ $i -le 20 ]; do yes $i | head -c 3000 >> a/frag.bin; echo $i > a/b/c/s$i; i=$((i + 1)); done
  yes hot | head -c 4000 > hot.txt
  rm many/f1.txt many/f2.txt; chmod 600 a/b/text.txt
  cd /; umount /v
}'
guest="set -e
$fill"
first=${volumes[0]}
disks=()
letters=(a b c d e f g h i j k l m n o p q r s t)
i=0
for v in "${volumes[@]}"; do
  set -- $v
  dev=/dev/vd${letters[$i]}
  [ "$3" != 0 ] && dev=$dev$3
  # A disk with two volumes is attached once.
  if [ "$i" -gt 0 ] && [ "$2" = "$prev" ]; then dev=/dev/vd${letters[$((i - 1))]}$3; else
    [ "$i" -gt 0 ] && disks+=(--disk "$W/$2"); i=$((i + 1)); fi
  prev=$2
  files=300; case $1 in fd1440) files=60 ;; fd2880) files=120 ;; esac
  guest="$guest
fill $dev $files"
done
guest="$guest
echo filled"
set -- $first
check "the Linux driver filled every volume" vm "$W/$2" "$guest" --check none --partition 0 "${disks[@]}"

# A hot fix in use on the last volume: a sector of a file replaced by the
# first spare of the hot-fix list, holding its data.
hotfix() { python3 "$(dirname "$0")/hotfix.py" hot.img; }
check "a hot fix put in" hotfix

for v in "${volumes[@]}"; do
  set -- $v
  part=(); [ "$3" != 0 ] && part=(--partition "$3")
  rc=0; "$FSCK" -n "${part[@]}" "$2" > "$1.out" 2>&1 || rc=$?
  check "$1: fsck.hpfs -n finds nothing, 0" [ "$rc" = 0 ]
  check "$1: nothing but the passes and the summary" [ -z "$(grep -v -e '^Pass [123]: ' -e ' sectors used$' "$1.out")" ] || cat "$1.out"
  sum=$(md5sum < "$2")
  rc=0; "$FSCK" -y "${part[@]}" "$2" > "$1.y" 2>&1 || rc=$?
  check "$1: -y changes nothing" [ "$rc" = 0 ] && [ "$sum" = "$(md5sum < "$2")" ]
done
finish
