#!/usr/bin/env bash
# Speed of writing files into a volume with the suite's engine against the
# usual tools on FAT, side by side in one run:
#  - hpfs-put of 10 000 small files (one directory of 100 directories of
#    100 files of 1 to 4 KiB) and of one 1 GiB file into a fresh HPFS
#    volume, against mcopy of mtools into a fresh FAT image made by
#    mkfs.fat (target: no slower than mcopy);
#  - cp of the same through a mount of hpfs-fuse, against cp through the
#    FAT image mounted by fusefat (else the ext4 image through fuse2fs):
#    throughput (target: at least 0.8 of the peer's).
# Every figure is the best wall time of five runs, each on a fresh image
# and from sources in the page cache; a FUSE run includes its unmount and
# the end of its server, when every write has reached the image.
# Usage: bench/engine.sh [BUILD_BIN_DIR]   (default: build/bin)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bin}
for p in "$BIN/hpfs-put" "$BIN/hpfs-fuse" "$BIN/pelmark"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
for t in mcopy mkfs.fat fusermount3 mountpoint /usr/bin/time; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/engine-bench.XXXXXX")
cleanup() { mountpoint -q "$DIR/mnt" 2>/dev/null && fusermount3 -u "$DIR/mnt"; rm -rf "$DIR"; }
trap cleanup EXIT
cd "$DIR"
source "$ROOT/bench/lib.sh"

SIZE=1400M
if command -v fusefat >/dev/null; then PEER=fusefat; elif command -v fuse2fs >/dev/null; then PEER=fuse2fs
else echo "needs fusefat or fuse2fs" >&2; exit 1; fi

# The sources.
mkdir -p small
for d in $(seq -w 0 99); do
  mkdir small/d$d
  for f in $(seq -w 0 99); do head -c $(( (10#$d * 100 + 10#$f) % 3072 + 1024 )) /dev/urandom > small/d$d/f$f.txt; done
done
mkdir large; head -c 1073741824 /dev/urandom > large/big.bin
cat small/*/* large/big.bin > /dev/null

hpfs_image() { rm -f h.img; truncate -s $SIZE h.img; printf 'y' | "$BIN/pelmark" --drive C=h.img C: BENCH > fmt.txt 2>&1 || { cat fmt.txt >&2; exit 1; }; }
fat_image() { rm -f f.img; truncate -s $SIZE f.img; mkfs.fat -F 32 f.img > /dev/null; }
ext_image() { rm -f f.img; truncate -s $SIZE f.img; mkfs.ext4 -q -F f.img; }
# mount_run KIND SRC: mounts a fresh image of KIND (hpfs or the peer),
# copies SRC into it with cp -R, unmounts and waits for the server to end.
peer_image() { if [ $PEER = fusefat ]; then fat_image; else ext_image; fi; }
mount_run() {
  mkdir -p mnt
  if [ "$1" = hpfs ]; then "$BIN/hpfs-fuse" -f h.img "$DIR/mnt" & pid=$!
  elif [ $PEER = fusefat ]; then fusefat -f -o rw+ f.img "$DIR/mnt" & pid=$!
  else fuse2fs -f f.img "$DIR/mnt" & pid=$!; fi
  for i in $(seq 1 200); do mountpoint -q mnt && break; sleep 0.05; done
  cp -R "$2" mnt/
  fusermount3 -u mnt
  wait $pid
}
export -f mount_run
export BIN DIR PEER

row() { # label ours-seconds theirs-seconds bytes target-kind
  local mb; mb=$(awk "BEGIN{ printf \"%.1f\", $4 / 1048576 }")
  printf '      %-34s ours %7.3fs %7.1f MiB/s   %-8s %7.3fs %7.1f MiB/s   ' "$1" "$2" \
    "$(awk "BEGIN{ printf \"%.1f\", $mb / ($2 > 0 ? $2 : 0.001) }")" "$6" "$3" \
    "$(awk "BEGIN{ printf \"%.1f\", $mb / ($3 > 0 ? $3 : 0.001) }")"
  if [ "$5" = time ]; then
    printf 'time ratio %s (target <= 1: %s)\n' "$(ratio "$2" "$3")" "$(verdict "$2 <= $3")"
  else
    printf 'throughput ratio %s (target >= 0.8: %s)\n' "$(ratio "$3" "$2")" "$(verdict "$3 >= 0.8 * $2")"
  fi
}
small_bytes=$(du -sb small | cut -f1)
large_bytes=1073741824

echo "== hpfs-put against mcopy (fresh image for each run)"
BEFORE_RUN=hpfs_image measure "$BIN/hpfs-put" -R h.img small/d* /; put_small=$SECONDS_
BEFORE_RUN=fat_image measure mcopy -i f.img -s -Q small/d* ::; mcopy_small=$SECONDS_
row "10 000 small files" "$put_small" "$mcopy_small" "$small_bytes" time mcopy
BEFORE_RUN=hpfs_image measure "$BIN/hpfs-put" h.img large/big.bin /; put_large=$SECONDS_
BEFORE_RUN=fat_image measure mcopy -i f.img large/big.bin ::; mcopy_large=$SECONDS_
row "one 1 GiB file" "$put_large" "$mcopy_large" "$large_bytes" time mcopy

echo "== cp -R through hpfs-fuse against cp -R through $PEER (mount, copy, unmount)"
BEFORE_RUN=hpfs_image measure bash -c 'mount_run hpfs small'; fuse_small=$SECONDS_
BEFORE_RUN=peer_image measure bash -c 'mount_run peer small'; peer_small=$SECONDS_
row "10 000 small files" "$fuse_small" "$peer_small" "$small_bytes" throughput $PEER
BEFORE_RUN=hpfs_image measure bash -c 'mount_run hpfs large'; fuse_large=$SECONDS_
BEFORE_RUN=peer_image measure bash -c 'mount_run peer large'; peer_large=$SECONDS_
row "one 1 GiB file" "$fuse_large" "$peer_large" "$large_bytes" throughput $PEER
