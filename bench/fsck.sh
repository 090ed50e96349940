#!/usr/bin/env bash
# Speed and memory of a full check with fsck.hpfs against the usual
# checkers, side by side in one run: a 4 GiB HPFS volume holding 100 000
# files (100 directories of 1000 files of 100 bytes to 4 KiB, written by
# hpfs-put) checked by fsck.hpfs -n, against fsck.fat -n on a 4 GiB FAT32
# image and e2fsck -fn on a 4 GiB ext4 image holding the same tree.
# Targets: no slower than fsck.fat; peak memory under 64 MiB.
# Every figure is the best wall time of five runs with the image in the
# page cache, and the largest peak resident set.
# Usage: bench/fsck.sh [BUILD_BIN_DIR]   (default: build/bin)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bin}
for p in "$BIN/fsck.hpfs" "$BIN/hpfs-put" "$BIN/mkfs.hpfs"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
for t in fsck.fat mkfs.fat mcopy e2fsck mkfs.ext4 /usr/bin/time; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/fsck-bench.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
source "$ROOT/bench/lib.sh"
FILES_PER_DIR=${FILES_PER_DIR:-1000}

echo "== the tree: 100 directories of $FILES_PER_DIR files"
mkdir tree
for d in $(seq -w 0 99); do
  mkdir tree/d$d
  for f in $(seq -w 1 $FILES_PER_DIR); do head -c $(( (10#$d * 37 + 10#$f * 11) % 4000 + 100 )) /dev/zero > tree/d$d/f$f.txt; done
done

echo "== the images (4 GiB each)"
truncate -s 4G h.img; "$BIN/mkfs.hpfs" -q -L BENCH h.img
s=$EPOCHREALTIME; "$BIN/hpfs-put" -R h.img tree/d* /; e=$EPOCHREALTIME
echo "   hpfs-put of the tree: $(awk "BEGIN{printf \"%.1f\", $e - $s}")s"
truncate -s 4G f.img; mkfs.fat -F 32 f.img > /dev/null
mcopy -i f.img -s -Q tree/d* ::
truncate -s 4G e.img; mkfs.ext4 -q -F -d tree e.img

"$BIN/fsck.hpfs" -n h.img | tail -1
[ "$("$BIN/fsck.hpfs" -n h.img > /dev/null; echo $?)" = 0 ] || { echo "fsck.hpfs finds damage on the filled volume" >&2; exit 1; }
cat h.img f.img e.img > /dev/null

measure "$BIN/fsck.hpfs" -n h.img; ours=$SECONDS_ ours_kb=$PEAK_KB
measure fsck.fat -n f.img; fat=$SECONDS_ fat_kb=$PEAK_KB
measure e2fsck -fn e.img; ext=$SECONDS_ ext_kb=$PEAK_KB

echo "== full check of 100 directories, $((100 * FILES_PER_DIR)) files"
printf '   %-22s %8.3fs  peak %6d KiB\n' "fsck.hpfs -n" "$ours" "$ours_kb" "fsck.fat -n" "$fat" "$fat_kb" "e2fsck -fn" "$ext" "$ext_kb"
printf '   time ratio to fsck.fat %s (target <= 1: %s); to e2fsck %s\n' "$(ratio "$ours" "$fat")" \
  "$(verdict "$ours <= $fat")" "$(ratio "$ours" "$ext")"
printf '   peak memory %d KiB (target < 65536 KiB: %s)\n' "$ours_kb" "$(verdict "$ours_kb < 65536")"
