#!/usr/bin/env bash
# A long run of random file operations (tests/engine/fsx.h) with a chosen
# seed: on a fresh pelmark volume through the front ends' volume (the
# engine), and, where FUSE mounts work, through a mount of hpfs-fuse;
# each compared with the same operations on a host directory as they go,
# the volume audited at every checkpoint. For scale, the same operations
# with a host directory on both sides, in the same run: the ratios are
# the engine's time over plain host directories'.
# Usage: bench/fsx.sh [SEED [OPERATIONS [BUILD_DIR]]]
#   (defaults: a seed from the clock, 30000 operations, build/)
# Images go to $BENCH_DIR (default: a scratch directory under /tmp). The
# seed is printed first: a difference found is reproduced by running
# again with it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SEED=${1:-$(date +%s)}
OPS=${2:-30000}
BUILD=${3:-$ROOT/build}
FSX=$BUILD/tests/bin/engine-fsx PELMARK=$BUILD/bin/pelmark FUSE=$BUILD/bin/hpfs-fuse
for p in "$FSX" "$PELMARK" "$FUSE"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
DIR=$(mktemp -d "${BENCH_DIR:-/tmp}/fsx-bench.XXXXXX")
cleanup() { mountpoint -q "$DIR/mnt" 2>/dev/null && fusermount3 -u "$DIR/mnt"; rm -rf "$DIR"; }
trap cleanup EXIT
cd "$DIR"
echo "seed $SEED, $OPS operations"

fresh() {
  rm -rf ref host vol.img; mkdir ref host
  truncate -s 256M vol.img
  printf y | "$PELMARK" --drive C=vol.img C: FSX > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
  cp --sparse=always vol.img fresh.img
}
# run LABEL ARGS...: one long run, its wall time in T.
run() {
  local label=$1 s e; shift
  s=$EPOCHREALTIME
  if ! "$FSX" --seed "$SEED" --ops "$OPS" --check-every 5000 --data-mb 160 "$@" ref > out.txt; then
    echo "$label: DIFFERENCE"; cat out.txt; exit 1
  fi
  e=$EPOCHREALTIME
  T=$(awk "BEGIN{printf \"%.2f\", $e - $s}")
  echo "$label: $T s: $(cat out.txt)"
}

fresh; run "host directory vs host directory" --exact-case --dir host; base=$T
fresh; run "engine (image) vs host directory" --image vol.img --fresh fresh.img; eng=$T
echo "ratio engine / host: $(awk "BEGIN{printf \"%.2f\", $eng / $base}")"
if [ -c /dev/fuse ] && command -v fusermount3 > /dev/null; then
  fresh; mkdir -p mnt
  if "$FUSE" vol.img mnt 2> fuse.err; then
    # Names as made, no case-only renames: under another spelling the
    # mount can serve a size up to a second old.
    run "hpfs-fuse mount vs host directory" --exact-case --no-case-renames --dir mnt; fz=$T
    fusermount3 -u mnt
    for _ in $(seq 1 50); do mountpoint -q mnt || break; sleep 0.1; done
    audit=$("$BUILD/tests/bin/engine-audit" vol.img fresh.img) || { echo "after the FUSE run: $audit"; exit 1; }
    echo "after the FUSE run: $audit"
    echo "ratio hpfs-fuse / host: $(awk "BEGIN{printf \"%.2f\", $fz / $base}")"
  else
    echo "hpfs-fuse could not mount: $(cat fuse.err)"
  fi
fi
