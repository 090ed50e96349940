#!/usr/bin/env bash
# Speed and memory of the reading programs against the usual tools, side by
# side in one run, on volumes pelmark formats and the Linux HPFS driver
# fills in hpfs-vm:
#  - hpfs-get of a 1 GiB file against dd reading as many bytes of the image
#    with 1 MiB blocks: the throughput ratio (target: at least 0.8 of dd);
#  - hpfs-ls -R of a volume of 100 000 files in nested directories against
#    mdir -/ of mtools on a FAT image holding the same tree (target: no
#    slower than mdir);
#  - peak memory of hpfs-ls and hpfs-get on a directory of 20 000 entries
#    (target: under 64 MiB).
# Every figure is the best wall time of five runs, from the page cache.
# Usage: bench/read.sh [BUILD_BIN_DIR]   (default: build/bin)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bin}
VM=${HPFS_SHARED:-$ROOT/../shared}/tools/hpfs-vm
for p in "$BIN/hpfs-ls" "$BIN/hpfs-get" "$BIN/pelmark"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
[ -x "$VM" ] || { echo "needs $VM" >&2; exit 1; }
for t in dd mdir mformat mcopy /usr/bin/time; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/read-bench.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"

source "$ROOT/bench/lib.sh"
format() { rm -f "$1"; truncate -s "$2" "$1"; printf 'y' | "$BIN/pelmark" --drive C="$1" C: BENCH > fmt.txt 2>&1 || { cat fmt.txt >&2; exit 1; }; }
fill() { "$VM" --rw --check none "$1" "$2" > vm.log 2>&1 || { tail -20 vm.log >&2; exit 1; }
  grep -q "script rc=0, umount ok" vm.log || { tail -20 vm.log >&2; exit 1; }; }

echo "== hpfs-get of a 1 GiB file against dd reading 1 GiB of the image with 1 MiB blocks"
format big.img 1200M
printf 'dd if=/dev/urandom of=big.bin bs=1M count=1024 2>/dev/null\nsync\n' > big.sh
fill big.img big.sh
measure dd if=big.img of=/dev/null bs=1M count=1024; dd_s=$SECONDS_
measure "$BIN/hpfs-get" big.img /big.bin -; get_s=$SECONDS_; get_kb=$PEAK_KB
mbps() { awk "BEGIN{ printf \"%.0f\", 1024 / ($1 > 0 ? $1 : 0.001) }"; }
printf '      hpfs-get %6.3fs %5s MiB/s  dd %6.3fs %5s MiB/s  throughput ratio %s (target >= 0.8: %s)  %d KiB peak\n' \
  $get_s "$(mbps $get_s)" $dd_s "$(mbps $dd_s)" "$(ratio $dd_s $get_s)" "$(verdict "$dd_s >= 0.8 * $get_s")" $get_kb

echo "== hpfs-ls -R of 100 000 files against mdir -/ of the same tree on FAT"
# 100 directories of 10 subdirectories of 100 empty files each.
cat > tree.sh <<'EOF'
set -e
for d in $(seq -w 0 99); do for s in 0 1 2 3 4 5 6 7 8 9; do
  mkdir -p d$d/s$s; cd d$d/s$s; for f in $(seq -w 0 99); do : > f0$f; done; cd ../..
done; done
sync
EOF
format tree.img 400M
fill tree.img tree.sh
mkdir tree
(cd tree && sh ../tree.sh)
rm -f fat.img; truncate -s 400M fat.img; mformat -i fat.img -F ::
mcopy -i fat.img -s -Q tree/* ::
files_hpfs=$("$BIN/hpfs-ls" -R tree.img | grep -c '^f0')
files_fat=$(mdir -i fat.img -/ :: | grep -ci '^f0')
measure "$BIN/hpfs-ls" -R tree.img; ls_s=$SECONDS_; ls_kb=$PEAK_KB
measure mdir -i fat.img -/ ::; mdir_s=$SECONDS_; mdir_kb=$PEAK_KB
printf '      %d and %d files listed; hpfs-ls -R %6.3fs (%d KiB peak)  mdir -/ %6.3fs (%d KiB peak)  time ratio %s (target <= 1: %s)\n' \
  $files_hpfs $files_fat $ls_s $ls_kb $mdir_s $mdir_kb "$(ratio $ls_s $mdir_s)" "$(verdict "$ls_s <= $mdir_s")"

echo "== peak memory on a directory of 20 000 entries"
format wide.img 200M
printf 'set -e\nmkdir wide\nfor i in $(seq -w 0 19999); do echo x > wide/file$i; done\nsync\n' > wide.sh
fill wide.img wide.sh
measure "$BIN/hpfs-ls" -la wide.img /wide; wls_s=$SECONDS_; wls_kb=$PEAK_KB
mkdir out
measure "$BIN/hpfs-get" -R wide.img /wide out; wget_s=$SECONDS_; wget_kb=$PEAK_KB
max=$(( wls_kb > wget_kb ? wls_kb : wget_kb ))
printf '      hpfs-ls -la %6.3fs %d KiB peak   hpfs-get -R %6.3fs %d KiB peak   (target < 65536 KiB: %s)\n' \
  $wls_s $wls_kb $wget_s $wget_kb "$(verdict "$max < 65536")"
