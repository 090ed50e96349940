#!/usr/bin/env bash
# make.sh BUILD_BIN OUT_DIR: makes the volume the editor's terminal
# scenarios walk (tests/scenarios/edit_terminal.sh, edit_undelete.sh):
# a 16 MiB disk with one HPFS partition that pelmark formats and the Linux
# kernel's HPFS driver fills in hpfs-vm (check=strict): hello.txt (one
# run), eight.bin (eight runs), a directory docs of 30 files, and gone.txt,
# written, synced and removed again, so its fnode is a deleted one as the
# Linux driver leaves it. The guest's facts (fnode sectors are inode
# numbers, sizes, md5 sums) go to facts.txt; the image, compressed, to
# disk.img.gz. Run by hand when the volume has to change; the scenarios use
# the files kept here.
set -euo pipefail
bin=$1 out=$2
shared=${HPFS_SHARED:-$(cd "$(dirname "$0")/../../../.." && pwd)/shared}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
truncate -s 16M disk.img
printf 'start=2048, size=30720, type=7\n' | sfdisk -q disk.img >/dev/null
printf y | "$bin/pelmark" --drive C=disk.img C: EDITVOL > /dev/null
cat > guest.sh <<'GUEST'
set -e
fact() { printf 'fact %s\n' "$*"; }
printf 'hello world\n' > hello.txt
i=0; : > eight.bin
while [ $i -lt 8 ]; do
  dd if=/dev/zero bs=2048 count=1 2>/dev/null | tr '\0' "$(printf "\\$(printf %o $((65 + i)))")" >> eight.bin
  sync; dd if=/dev/zero bs=512 count=1 of=gap$i 2>/dev/null; sync; i=$((i + 1)); done
mkdir docs
i=0; while [ $i -lt 30 ]; do echo "document $i" > docs/doc$i.txt; i=$((i + 1)); done
seq 1 1200 > gone.txt
sync
fact gone $(stat -c '%i %s' gone.txt) $(md5sum < gone.txt | cut -d' ' -f1)
rm gone.txt
sync
for f in hello.txt eight.bin docs docs/doc0.txt; do fact file $(stat -c '%i %s' $f) $f; done
fact root $(stat -c %i .)
GUEST
"$shared/tools/hpfs-vm" --rw --check strict --partition 1 disk.img guest.sh > vm.log 2>&1 || { tail -30 vm.log; exit 1; }
grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" vm.log || { tail -30 vm.log; exit 1; }
sed -n 's/^fact //p' vm.log > "$out/facts.txt"
gzip -9n < disk.img > "$out/disk.img.gz"
