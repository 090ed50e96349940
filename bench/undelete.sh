#!/usr/bin/env bash
# Speed and memory of hpfs-undelete's scan against dd, side by side in one
# run, on a 2 GiB volume pelmark formats and the Linux HPFS driver fills in
# hpfs-vm: mostly data, a few thousand files in directories, some of them
# deleted (single files and a whole tree).
#  - hpfs-undelete IMAGE (the scan of every sector, the listing and the
#    verdict of every find) against dd reading the same image with 1 MiB
#    blocks: the throughput ratio (target: at least 0.8 of dd's);
#  - its peak memory, there and on a 64 GiB volume (a sparse image of
#    pelmark's structures) (target: under 64 MiB).
# Every figure is the best wall time of five runs, from the page cache.
# Usage: bench/undelete.sh [BUILD_BIN_DIR]   (default: build/bin)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bin}
VM=${HPFS_SHARED:-$ROOT/../shared}/tools/hpfs-vm
for p in "$BIN/hpfs-undelete" "$BIN/pelmark"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
[ -x "$VM" ] || { echo "needs $VM" >&2; exit 1; }
for t in dd /usr/bin/time; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/undelete-bench.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
source "$ROOT/bench/lib.sh"

echo "== hpfs-undelete's scan of a 2 GiB volume against dd reading the image with 1 MiB blocks"
truncate -s 2G vol.img
printf 'y' | "$BIN/pelmark" --drive C=vol.img C: BENCH > fmt.txt 2>&1 || { cat fmt.txt >&2; exit 1; }
# 40 directories of 75 files of 600 KiB (about 1.7 GiB of data), then
# every tenth file and one whole directory deleted.
cat > fill.sh <<'EOF'
set -e
yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c 614400 > /tmp/block
for d in $(seq -w 0 39); do
  mkdir d$d
  for f in $(seq -w 0 74); do cp /tmp/block d$d/f$f.dat; done
done
sync
for d in $(seq -w 0 39); do rm d$d/f*0.dat; done
rm -r d39
sync
df -k .
EOF
"$VM" --rw --check none --timeout 1800 vol.img fill.sh > vm.log 2>&1 || { tail -20 vm.log >&2; exit 1; }
grep -q "script rc=0, umount ok" vm.log || { tail -20 vm.log >&2; exit 1; }
"$BIN/hpfs-undelete" vol.img > list.txt
finds=$(($(wc -l < list.txt) - 1))
bytes=$(stat -c %s vol.img)
measure dd if=vol.img of=/dev/null bs=1M; dd_s=$SECONDS_; dd_kb=$PEAK_KB
measure "$BIN/hpfs-undelete" vol.img; scan_s=$SECONDS_; scan_kb=$PEAK_KB
mbps() { awk "BEGIN{ printf \"%.0f\", $bytes / 1048576 / ($1 > 0 ? $1 : 0.001) }"; }
printf '      %d deleted files and directories found\n' $finds
printf '      hpfs-undelete %6.3fs %5s MiB/s  dd %6.3fs %5s MiB/s  throughput ratio %s (target >= 0.8: %s)\n' \
  $scan_s "$(mbps $scan_s)" $dd_s "$(mbps $dd_s)" "$(ratio $dd_s $scan_s)" "$(verdict "$dd_s >= 0.8 * $scan_s")"
printf '      peak memory: hpfs-undelete %d KiB, dd %d KiB (target < 65536 KiB: %s)\n' \
  $scan_kb $dd_kb "$(verdict "$scan_kb < 65536")"

echo "== peak memory of the scan of a 64 GiB volume (a sparse image holding pelmark's structures)"
rm -f vol.img
truncate -s 64G big.img
printf 'y' | "$BIN/pelmark" --drive C=big.img C: BIG > fmt.txt 2>&1 || { cat fmt.txt >&2; exit 1; }
measure "$BIN/hpfs-undelete" big.img; big_s=$SECONDS_; big_kb=$PEAK_KB
printf '      hpfs-undelete %6.3fs, %d KiB peak (target < 65536 KiB: %s)\n' $big_s $big_kb "$(verdict "$big_kb < 65536")"
