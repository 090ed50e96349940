#!/usr/bin/env bash
# Random file operations (engine-fsx) through a mount of hpfs-fuse on a
# pelmark volume, each done the same way on a host directory and compared
# as they go; after fusermount3 -u the volume checks clean, free space
# adds up, and hpfs-get -R gives back exactly the host directory's tree.
# Names are spelt in any case, and some renames change only the case.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" FUSE="$HPFS_BIN/hpfs-fuse" GET="$HPFS_BIN/hpfs-get"
FSX="$HPFS_TEST_BIN/engine-fsx" AUDIT="$HPFS_TEST_BIN/engine-audit" CHECKV="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$FUSE" "$GET" "$FSX" "$AUDIT" "$CHECKV" fusermount3 mountpoint
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
cd "$W"
mkdir mnt
trap 'mountpoint -q "$W/mnt" && fusermount3 -u "$W/mnt"; rm -rf "$W"' EXIT

for seed in 16 20261224; do
  rm -rf ref got vol.img; mkdir ref got
  truncate -s 128M vol.img
  feed y "$PELMARK" --drive C=vol.img C: FSX > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
  cp --sparse=always vol.img fresh.img
  "$FUSE" -f vol.img mnt 2> fuse.err & pid=$!
  for _ in $(seq 1 100); do mountpoint -q mnt && break; sleep 0.1; done
  mountpoint -q mnt || skip "FUSE mounts are not possible here: $(cat fuse.err)"
  check "seed $seed: 2000 operations through the mount agree with a host directory" \
    "$FSX" --seed $seed --ops 2000 --check-every 500 --data-mb 60 --dir mnt ref
  fusermount3 -u mnt
  check "seed $seed: hpfs-fuse ends with 0 at the unmount" wait $pid
  check "seed $seed: after unmount the volume checks clean" bash -c "'$CHECKV' --drive C=vol.img C: | grep -q '^check 00000 '"
  check "seed $seed: free space adds up" "$AUDIT" vol.img fresh.img
  check "seed $seed: hpfs-get -R gives the host directory's tree" bash -c "'$GET' -R vol.img / got/ && diff -r ref got"
done
finish
