#!/usr/bin/env bash
# hpfs-put, hpfs-mkdir, hpfs-rm, hpfs-mv and hpfs-fuse before any write:
# --help and --version, usage errors (2), an image that is missing or holds
# no HPFS (3), and a volume the system has mounted, which every one of them
# refuses before it writes anything (3, the mount named), leaving the image
# byte for byte as it was. hpfs-fuse reports all of that on the terminal
# that started it, before it mounts anything, and a mount point that is no
# directory with 4.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
PUT="$HPFS_BIN/hpfs-put" MKDIR="$HPFS_BIN/hpfs-mkdir" RM="$HPFS_BIN/hpfs-rm" MV="$HPFS_BIN/hpfs-mv"
FUSE="$HPFS_BIN/hpfs-fuse"
need "$PELMARK" "$PUT" "$MKDIR" "$RM" "$MV" "$FUSE" md5sum
cd "$W"

# status COMMAND...: its exit status, its standard error in err.txt.
status() { local rc=0; "$@" > out.txt 2> err.txt || rc=$?; echo "$rc"; }

for p in "$PUT" "$MKDIR" "$RM" "$MV" "$FUSE"; do
  n=$(basename "$p")
  check "$n --help: 0 and a usage line" bash -c "\"$p\" --help | grep -q '^Usage: $n '"
  check "$n --version: 0" bash -c "\"$p\" --version | grep -q '^$n '"
  check "$n without arguments: 2" [ "$(status "$p")" = 2 ]
  check "$n with an unknown option: 2" [ "$(status "$p" --bogus x y z)" = 2 ]
  check "$n --partition 0: 2" [ "$(status "$p" --partition 0 a b c)" = 2 ]
done

truncate -s 10M hpfs.img
feed y "$PELMARK" --drive C=hpfs.img C: REFUSE > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
echo data > host.txt
truncate -s 4M zeros.img
mkdir mnt

# name PROGRAM ARGS...: the runs below, each on an image given first.
runs=(
  "$PUT host.txt /"
  "$MKDIR /d"
  "$RM /x"
  "$MV /x /y"
)
for r in "${runs[@]}"; do
  set -- $r
  p=$1; shift
  n=$(basename "$p")
  check "$n on a missing image: 3" [ "$(status "$p" missing.img "$@")" = 3 ]
  check "$n on zeros: 3, not HPFS" bash -c "[ \"\$(cd '$W' && { \"$p\" zeros.img $* >/dev/null 2>e.txt; echo \$?; })\" = 3 ] && grep -q 'not an HPFS volume' e.txt"
done
check "hpfs-fuse on zeros: 3 before any mount" [ "$(status "$FUSE" zeros.img mnt)" = 3 ]
check "hpfs-fuse on zeros: the reason" grep -q 'zeros.img: not an HPFS volume' err.txt
check "hpfs-fuse on zeros: nothing mounted" bash -c "! mountpoint -q mnt"
check "hpfs-fuse on a mount point that is no directory: 4" [ "$(status "$FUSE" hpfs.img host.txt)" = 4 ]

# A volume the system has mounted: the image behind a mounted loop
# device. The host kernel may have no HPFS driver, so the mounted volume
# is ext2 inside the HPFS image's partition of a disk; refused as mounted,
# whatever it holds; mounted read-only, so that any change to the image
# would be ours. Needs root and loop devices.
if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && command -v mkfs.ext2 >/dev/null; then
  truncate -s 8M ext.img && mkfs.ext2 -q -F ext.img
  if loop=$(losetup -f --show ext.img 2>/dev/null); then
    trap 'umount "$W/emnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; rm -rf "$W"' EXIT
    mkdir emnt
    if mount -o ro "$loop" emnt 2>/dev/null; then
      before=$(md5sum < ext.img)
      for r in "${runs[@]}"; do
        set -- $r
        p=$1; shift
        n=$(basename "$p")
        rc=$(status "$p" ext.img "$@")
        check "$n on a mounted volume: 3" [ "$rc" = 3 ]
        check "$n on a mounted volume: the mount named" grep -q "is mounted on $W/emnt" err.txt
      done
      rc=$(status "$FUSE" -o ro ext.img mnt)
      check "hpfs-fuse -o ro on a mounted volume: 3" [ "$rc" = 3 ]
      check "hpfs-fuse on a mounted volume: the mount named" grep -q "is mounted on $W/emnt" err.txt
      umount emnt
      check "the mounted volume unchanged" [ "$(md5sum < ext.img)" = "$before" ]
    else
      echo "note: cannot mount ext2 here; the mounted-volume cases were not run"
    fi
  fi
else
  echo "note: not root or no loop devices; the mounted-volume cases were not run"
fi
finish
