#!/usr/bin/env bash
# demo.sh: installs what is needed, builds, makes a 64 MiB demo disk with
# one HPFS partition (type 7, made by sfdisk) under build/demo/, formats it
# when the formatter is built, and shows what the drive binding sees.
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

if [ -x "$bin/pelmark" ]; then
  echo "== pelmark --drive X=$img X: /L:DEMO"
  printf 'y' | "$bin/pelmark" --drive X="$img" X: /L:DEMO
else
  echo "== (no formatter built yet)"
fi

echo "== drivefacts --drive X=$img X:"
"$bin/drivefacts" --drive X="$img" X:
