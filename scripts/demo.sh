#!/usr/bin/env bash
# demo.sh: installs what is needed, builds, makes a 64 MiB demo disk with
# one HPFS partition (type 7, made by sfdisk) under build/demo/, formats it
# with pelmark, shows what blkid and the drive binding see, and saves the
# new volume's bootblock with castella.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh plain

bin=build/bin
demo=build/demo
img=$demo/disk.img
mkdir -p "$demo"
rm -f "$img"
truncate -s 64M "$img"
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$img"
echo "== partition table of $img"
sfdisk -d "$img"

echo "== pelmark --drive X=$img X: DEMO   (the question answered with y)"
printf 'y' | "$bin/pelmark" --drive X="$img" X: DEMO
echo
echo "== blkid of the new volume"
blkid -p -O $((2048 * 512)) "$img" || true
echo "== castella saves its bootblock"
(cd "$demo" && "$OLDPWD/$bin/castella" --drive X=disk.img X: /S)

echo "== drivefacts --drive X=$img X:"
"$bin/drivefacts" --drive X="$img" X:
