#!/usr/bin/env bash
# Speed and memory of hpfs-defrag against a plain copy of the same bytes,
# side by side in one run, on a 1 GiB volume pelmark formats and the Linux
# HPFS driver fills with a few thousand files fragmented by interleaved
# writes (hpfs-vm):
#  - hpfs-defrag --mount over the whole volume against cp -r of the same
#    directories to a new directory of the same mounted volume, both from
#    a cold cache and flushed to the disk (target: at most 1.5 times the
#    copy);
#    (and, for the cost of flushing each copy before its file is deleted,
#    against the same copy flushing every file);
#  - runs per file before and after, counted on the host from the image;
#  - hpfs-defrag's peak resident memory (target: under 64 MiB).
# The times are the guest's, under the emulation hpfs-vm runs. The guest
# has 1 GiB and the fill flushes after each directory: with 256 MB the
# Linux driver was seen to hang in the fill under memory pressure.
# Usage: bench/defrag.sh [BUILD_DIR]   (default: build)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
BIN=$BUILD/bin
VM=${HPFS_SHARED:-$ROOT/../shared}/tools/hpfs-vm
for p in "$BIN/hpfs-defrag" "$BIN/pelmark"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
[ -x "$VM" ] || { echo "needs $VM" >&2; exit 1; }
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/defrag-bench.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
source "$ROOT/bench/lib.sh"

DIRS=${DEFRAG_BENCH_DIRS:-30}
FILES=${DEFRAG_BENCH_FILES:-80}    # per directory
mkdir -p tools/bin tools/lib
cp "$BIN/hpfs-defrag" tools/bin/
cp -P "$BUILD"/lib/*.so* tools/lib/
truncate -s 1G bench.img
printf 'y' | "$BIN/pelmark" --drive C=bench.img C: BENCH > fmt.txt 2>&1 || { cat fmt.txt >&2; exit 1; }

cat > fill.sh <<GUEST
set -e
head -c 32768 /dev/urandom > /tmp/chunk
d=1; while [ \$d -le $DIRS ]; do
  dir=d\$d; mkdir \$dir
  # Room beside the directory's files, as a deleted file leaves it, where
  # copies in one piece can go; without it the driver fills copies into
  # the holes between the files' pieces and most are left as they are.
  head -c $((FILES * 131072 + 1000000)) /dev/zero > \$dir/reserve
  r=1; while [ \$r -le 4 ]; do
    i=1; while [ \$i -le $FILES ]; do cat /tmp/chunk >> \$dir/f\$i; i=\$((i + 1)); done
    r=\$((r + 1)); done
  rm \$dir/reserve
  sync
  d=\$((d + 1)); done
sync
GUEST
"$VM" --rw --check none --mem 1024 --timeout 3000 bench.img fill.sh > fill.log 2>&1 || { tail -20 fill.log >&2; exit 1; }
grep -q "script rc=0, umount ok" fill.log || { tail -20 fill.log >&2; exit 1; }
"$BIN/hpfs-defrag" --report bench.img > report-before.txt

cat > run.sh <<'GUEST'
set -e
now() { cut -d' ' -f1 /proc/uptime; }
sync; echo 3 > /proc/sys/vm/drop_caches
s=$(now); mkdir /mnt/copy; cp -r /mnt/d* /mnt/copy/; sync; e=$(now)
echo "cp $s $e"
rm -rf /mnt/copy; sync; echo 3 > /proc/sys/vm/drop_caches
# The same copy with every file flushed before the next, as the optimizer
# flushes each copy before it deletes the file.
s=$(now); mkdir /mnt/copy
for d in /mnt/d*; do mkdir /mnt/copy/${d#/mnt/}; for f in $d/*; do dd if=$f of=/mnt/copy/${f#/mnt/} bs=64k conv=fsync 2>/dev/null; done; done
sync; e=$(now)
echo "cpsync $s $e"
rm -rf /mnt/copy; sync; echo 3 > /proc/sys/vm/drop_caches
s=$(now)
if time -v true > /dev/null 2>&1; then
  time -v hpfs-defrag --mount /mnt $HPFS_DEV > /tmp/out 2> /tmp/time
else
  hpfs-defrag --mount /mnt $HPFS_DEV > /tmp/out 2> /tmp/time
fi
sync; e=$(now)
echo "defrag $s $e"
tail -2 /tmp/out
grep -i "maximum resident" /tmp/time || echo "Maximum resident set size (kbytes): unknown"
GUEST
"$VM" --rw --check none --mem 1024 --timeout 3000 --with tools bench.img run.sh > run.log 2>&1 || { tail -20 run.log >&2; exit 1; }
grep -q "script rc=0, umount ok" run.log || { tail -20 run.log >&2; exit 1; }
"$BIN/hpfs-defrag" --report bench.img > report-after.txt
tr -d '\r' < run.log > r.log
cp_s=$(awk '/^cp /{ printf "%.2f", $3 - $2 }' r.log)
df_s=$(awk '/^defrag /{ printf "%.2f", $3 - $2 }' r.log)
cs_s=$(awk '/^cpsync /{ printf "%.2f", $3 - $2 }' r.log)
peak=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' r.log)
pieces() { awk '/Files by number of pieces/{on=1; next} /Most fragmented/{on=0} on { gsub(/[>=:]/, " "); n += $2; p += $1 * $2 } END { printf "%.2f", n ? p / n : 0 }' "$1"; }
echo "== hpfs-defrag --mount of $((DIRS * FILES)) files of 128 KiB against cp -r of the same bytes, on the same mount"
grep -E "files defragmented|left as they were" r.log | sed 's/^/      /'
printf '      cp -r %7.2fs   hpfs-defrag %7.2fs   ratio %s (target <= 1.5: %s)\n' "$cp_s" "$df_s" \
  "$(ratio "$df_s" "$cp_s")" "$(verdict "$df_s <= 1.5 * $cp_s")"
printf '      copy flushing each file (dd conv=fsync) %7.2fs   ratio %s\n' "$cs_s" "$(ratio "$df_s" "$cs_s")"
replaced=$(sed -n 's/.* \([0-9]*\) replaced in all;.*/\1/p' r.log)
files=$((DIRS * FILES))
printf '      per file: hpfs-defrag %s ms a replaced file (%s of %s); cp -r %s ms, the flushing copy %s ms a file\n' \
  "$(awk "BEGIN{ printf \"%.1f\", ${replaced:-0} ? 1000 * $df_s / $replaced : 0 }")" "${replaced:-0}" $files \
  "$(awk "BEGIN{ printf \"%.1f\", 1000 * $cp_s / $files }")" "$(awk "BEGIN{ printf \"%.1f\", 1000 * $cs_s / $files }")"
printf '      pieces per file: before %s, after %s\n' "$(pieces report-before.txt)" "$(pieces report-after.txt)"
if [ "$peak" = unknown ]; then echo "      peak memory: the guest's time cannot tell"
else printf '      peak memory %d KiB (target < 65536: %s)\n' "$peak" "$(verdict "$peak < 65536")"; fi
