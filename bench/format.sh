#!/usr/bin/env bash
# Speed of the formatter against the usual Linux tools, on sparse images:
#  - quick formats (mkfs.hpfs) beside mkfs.fat -F 32 and mkfs.ext4 at
#    2 GiB and 32 GiB: the time ratios (targets: at most half of mkfs.fat,
#    no slower than mkfs.ext4);
#  - the surface test, /V and /W (mkfs.hpfs -c, -w), on a 2 GiB image
#    against dd reading and writing the same file with 1 MiB blocks: the
#    throughput ratio (target: at least 0.8 of dd);
#  - peak memory of every formatter run, up to a 64 GiB volume (target:
#    under 64 MiB).
# Usage: bench/format.sh [BUILD_BIN_DIR]   (default: build/bin)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bin}
MKFS=$BIN/mkfs.hpfs
[ -x "$MKFS" ] || { echo "no $MKFS: build first" >&2; exit 1; }
for t in mkfs.fat mkfs.ext4 dd /usr/bin/time; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/format-bench.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"

source "$ROOT/bench/lib.sh"
BEFORE_RUN=fresh   # each run starts from a fresh sparse image
SIZE=2G
fresh() { rm -f img; truncate -s $SIZE img; }
MAXPEAK=0
peak() { [ "$1" -gt "$MAXPEAK" ] && MAXPEAK=$1; return 0; }

echo "== quick format against mkfs.fat -F 32 and mkfs.ext4 (sparse images, best of 5)"
for SIZE in 2G 32G; do
  measure "$MKFS" -q img; hpfs=$SECONDS_; peak $PEAK_KB; hpfs_kb=$PEAK_KB
  measure mkfs.fat -F 32 img; fat=$SECONDS_
  measure mkfs.ext4 -q -F img; ext4=$SECONDS_
  printf '%-4s  mkfs.hpfs %7.4fs (%d KiB peak)  mkfs.fat %7.4fs  mkfs.ext4 %7.4fs\n' $SIZE $hpfs $hpfs_kb $fat $ext4
  printf '      hpfs/fat %s (target <= 0.5: %s)   hpfs/ext4 %s (target <= 1: %s)\n' \
    "$(ratio $hpfs $fat)" "$(verdict "$hpfs <= 0.5 * $fat")" "$(ratio $hpfs $ext4)" "$(verdict "$hpfs <= $ext4")"
done

echo "== surface test on 2 GiB against dd with 1 MiB blocks"
SIZE=2G
bytes=$((2 * 1024 * 1024 * 1024))
measure dd if=img of=/dev/null bs=1M; dd_read=$SECONDS_
measure dd if=/dev/zero of=img bs=1M count=2048 conv=notrunc,fdatasync; dd_write=$SECONDS_
measure "$MKFS" -q -c img; verify=$SECONDS_; peak $PEAK_KB; verify_kb=$PEAK_KB
measure "$MKFS" -q -w img; wipe=$SECONDS_; peak $PEAK_KB; wipe_kb=$PEAK_KB
mbps() { awk "BEGIN{ printf \"%.0f\", $bytes / 1048576 / ($1 > 0 ? $1 : 0.001) }"; }
printf '      -c (/V) %6.2fs %5s MiB/s  dd read  %6.2fs %5s MiB/s  ratio %s (target >= 0.8: %s)  %d KiB peak\n' \
  $verify "$(mbps $verify)" $dd_read "$(mbps $dd_read)" "$(ratio $dd_read $verify)" "$(verdict "$dd_read >= 0.8 * $verify")" $verify_kb
printf '      -w (/W) %6.2fs %5s MiB/s  dd write %6.2fs %5s MiB/s  ratio %s (target >= 0.8: %s)  %d KiB peak\n' \
  $wipe "$(mbps $wipe)" $dd_write "$(mbps $dd_write)" "$(ratio $dd_write $wipe)" "$(verdict "$dd_write >= 0.8 * $wipe")" $wipe_kb

# A fresh sparse image is all holes, which the drive layer hands over as
# zeros without reading anything, so the figure above measures little for
# -c; the same comparison on an image whose every block is written does.
echo "== surface test on a written 2 GiB image (no holes) against dd with 1 MiB blocks"
rm -f img
dd if=/dev/zero of=img bs=1M count=2048 status=none
fresh() { :; }
measure dd if=img of=/dev/null bs=1M; dd_read=$SECONDS_
measure "$MKFS" -q -c img; verify=$SECONDS_; peak $PEAK_KB; verify_kb=$PEAK_KB
printf '      -c (/V) %6.2fs %5s MiB/s  dd read  %6.2fs %5s MiB/s  ratio %s (target >= 0.8: %s)  %d KiB peak\n' \
  $verify "$(mbps $verify)" $dd_read "$(mbps $dd_read)" "$(ratio $dd_read $verify)" "$(verdict "$dd_read >= 0.8 * $verify")" $verify_kb
fresh() { rm -f img; truncate -s $SIZE img; }

echo "== peak memory up to 64 GiB"
SIZE=64G
measure "$MKFS" -q img; peak $PEAK_KB
printf '      64G quick format %6.2fs, %d KiB peak\n' $SECONDS_ $PEAK_KB
printf '      largest peak of all formatter runs: %d KiB (target < 65536: %s)\n' $MAXPEAK "$(verdict "$MAXPEAK < 65536")"
