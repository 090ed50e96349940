#!/usr/bin/env bash
# The engine judged by the Linux kernel's HPFS driver (hpfs-vm, check=strict),
# on volumes pelmark made:
#  - trees the engine wrote: 5000 files in one directory, then all but 500
#    deleted (the B-tree splits, then merges), a name of 254 characters,
#    names outside ASCII, directories 20 deep, renames across directories,
#    times set, extended attributes (an owner and a mode the driver
#    reads from them, inside the fnode and in sectors), a file of hundreds of runs (an allocation tree), a volume
#    filled to its last free sector, and one filled and emptied again, a
#    1.44 MB diskette, an 8 GiB partition with 10000 files thinned to 2500;
#    the driver must list the same names, sizes, md5sums and times;
#  - a tree the driver wrote, changed by the engine (in the VM, on the
#    unmounted device) and read and changed again by the driver;
#  - a power cut at many writes of a series: each image mounts (read-only,
#    as the driver mounts a volume left dirty) and every file complete
#    before the series reads back unchanged.
# Every run must end without a kernel complaint, but for the dirty volumes'
# "improperly stopped".
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
TOOL="$HPFS_TEST_BIN/engine-tool"
AUDIT="$HPFS_TEST_BIN/volume-audit"
need "$PELMARK" "$TOOL" "$AUDIT" md5sum sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

format() {  # format IMAGE SIZE
  truncate -s "$2" "$1"
  printf 'y' | "$PELMARK" --drive C="$1" C: ENGINE > "$1.fmt" 2>&1 || { cat "$1.fmt"; exit 1; }
  cp --sparse=always "$1" "$1.fresh"
}
# audit IMAGE [--crashed]: the check returns 0, every tree and run is sound
# and free space adds up against the volume as formatted.
audit() { "$AUDIT" ${2:-} "$1.fresh" "$1" > "$1.audit" 2>&1 || { cat "$1.audit"; return 1; }; }
mkdir -p with/bin/src
head -c 300000 /dev/urandom > with/bin/src/big
head -c 358400 /dev/urandom > with/bin/src/frag
echo hello > with/bin/src/small
printf '\350\003' > with/bin/src/uid      # 1000, little-endian
printf '\200\201' > with/bin/src/mode     # 0100600
head -c 3000 /dev/urandom > with/bin/src/bigea
cp "$TOOL" with/bin/
md5() { md5sum < "$1" | cut -c1-32; }
BIG=$(md5 with/bin/src/big) FRAG=$(md5 with/bin/src/frag) SMALL=$(md5 with/bin/src/small)
long=$(printf 'L%.0s' $(seq 254))
deep=; for i in $(seq 0 19); do deep=$deep/d$i; done

# ---- A: the engine's tree
format a.img 100M
{
  echo "mkdir /big"; echo "many /big 5000"; echo "unmany /big 5000 10"
  echo "put /$long with/bin/src/small"
  echo 'put /caf\x82.txt with/bin/src/small'
  echo 'put /\x81ber with/bin/src/big'
  p=; for i in $(seq 0 19); do p=$p/d$i; echo "mkdir $p"; done
  echo "put $deep/deep.bin with/bin/src/big"
  echo "mkdir /r1"; echo "mkdir /r2"; echo "put /r1/a with/bin/src/big"
  echo "mv /r1/a /r2/b"; echo "mv /r2 /r1/r2moved"
  echo "times /r1/r2moved/b 1000000000 1100000000 1200000000"
  echo "ea /r1/r2moved/b BIG with/bin/src/bigea"; echo "ea /r1/r2moved/b UID with/bin/src/uid"
  echo 'ea /caf\x82.txt MODE with/bin/src/mode'
  echo "put /grow with/bin/src/small"; echo "append /grow with/bin/src/big"; echo "trunc /grow 100000"
} > cmdsA
check "the engine writes tree A" "$TOOL" a.img < cmdsA
head -c 100000 <(cat with/bin/src/small with/bin/src/big) > grow.want
GROW=$(md5 grow.want)

# ---- C: hundreds of runs, then full to the last sector
format c.img 8M
printf '%s\n' "mkdir /m" "many /m 1500" "fill /rest" "unmany /m 1500 2" "put /frag with/bin/src/frag" "fill /full" > cmdsC
check "the engine fragments and fills volume C" "$TOOL" c.img < cmdsC 2> c.log
check "volume C is full to its last sector" test "$(grep -c ' 0 sectors free' c.log)" = 2

# ---- D: filled, then emptied
format d.img 8M
"$TOOL" d.img < <(echo "fill /f") 2> d.log || { cat d.log; bad "the engine fills volume D"; }
check "volume D is full to its last sector" grep -q ' 0 sectors free' d.log
n=$("$TOOL" d.img < <(echo "ls /") | grep -c '^f\.' || true)
{ echo "rm /f"; for i in $(seq 0 $((n - 1))); do echo "rm /f.$i"; done; } > cmdsD
check "the engine fills and empties volume D" "$TOOL" d.img < cmdsD

# ---- F: a 1.44 MB diskette; G: an 8 GiB partition of a disk
rm -f f.img
printf 'y' | "$PELMARK" --drive A=f.img,removable A: /1440 FLOPPY > f.fmt 2>&1 || { cat f.fmt; exit 1; }
cp f.img f.img.fresh
printf '%s\n' "mkdir /d" "many /d 100" "put /big with/bin/src/big" "unmany /d 100 3" > cmdsF
check "the engine writes the diskette" "$TOOL" f.img < cmdsF
truncate -s 8G g.img
echo "start=2048, type=7" | sfdisk -q g.img > /dev/null
printf 'y' | "$PELMARK" --drive D=g.img,part=1 D: HUGE > g.fmt 2>&1 || { cat g.fmt; exit 1; }
cp --sparse=always g.img g.img.fresh
printf '%s\n' "mkdir /d" "many /d 10000" "put /big with/bin/src/big" "unmany /d 10000 4" "mv /big /d/big" > cmdsG
check "the engine writes the 8 GiB partition" "$TOOL" g.img --partition 1 < cmdsG

for i in a c d f g; do check "$i.img as the engine left it: free space adds up" audit $i.img; done

# ---- B: the driver's tree, changed by the engine in the VM
format b.img 64M
{
  for i in $(seq 0 1999); do [ $((i % 10)) = 0 ] || echo "rm /many/n$i"; done
  echo "put /d1/new /with/bin/src/big"; echo "mv /big /d1/d2/big2"
  echo "append /d1/d2/keep /with/bin/src/small"; echo "mkdir /e"; echo "many /e 300"
  echo "mv /d1/d2 /e/d2moved"
} > with/bin/cmdsB

cat > guest.sh <<EOF
set -e
fail() { echo "GUEST FAIL: \$*"; exit 1; }
cd /mnt
[ \$(ls big | wc -l) = 500 ] || fail "big holds \$(ls big | wc -l) names"
for f in big/*; do [ "\$(cat \$f)" = "\${f#big/f}" ] || fail "\$f holds \$(cat \$f)"; done
[ "\$(md5sum < $long | cut -c1-32)" = $SMALL ] || fail "the long name"
[ "\$(md5sum < "\$(printf 'caf\202.txt')" | cut -c1-32)" = $SMALL ] || fail "caf\\\\202.txt"
[ "\$(md5sum < "\$(printf '\201ber')" | cut -c1-32)" = $BIG ] || fail "\\\\201ber"
[ "\$(md5sum < .$deep/deep.bin | cut -c1-32)" = $BIG ] || fail "the deep file"
[ "\$(md5sum < r1/r2moved/b | cut -c1-32)" = $BIG ] || fail "the moved file"
[ ! -e r1/a ] && [ ! -e r2 ] || fail "the old names"
[ "\$(stat -c '%X %Y %Z' r1/r2moved/b)" = "1100000000 1200000000 1000000000" ] || fail "times \$(stat -c '%X %Y %Z' r1/r2moved/b)"
[ "\$(md5sum < grow | cut -c1-32)" = $GROW ] || fail "grow"
# Extended attributes the driver reads: an owner kept in a list of sectors
# of its own, a mode kept inside the fnode.
[ "\$(stat -c %u r1/r2moved/b)" = 1000 ] || fail "the owner from the extended attribute"
[ "\$(stat -c %a "\$(printf 'caf\202.txt')")" = 600 ] || fail "the mode from the extended attribute"
echo more >> r1/r2moved/b
set -- \$HPFS_DISKS
mkdir -p /c /d /b
mount -t hpfs -o rw,check=strict /dev/\$1 /c
[ "\$(md5sum < /c/frag | cut -c1-32)" = $FRAG ] || fail "the fragmented file"
[ \$(ls /c/m | wc -l) = 750 ] || fail "/c/m"
df /c
umount /c
mount -t hpfs -o rw,check=strict /dev/\$2 /d
[ -z "\$(ls /d)" ] || fail "D is not empty"
df /d
dd if=/dev/zero of=/d/again bs=1024 count=6000 2>/dev/null || fail "D's free space"
umount /d
mount -t hpfs -o rw,check=strict /dev/\$3 /b
mkdir /b/many /b/d1 /b/d1/d2
i=0; while [ \$i -lt 2000 ]; do echo \$i > /b/many/n\$i; i=\$((i + 1)); done
cp /with/bin/src/big /b/big; echo keep > /b/d1/d2/keep
umount /b
/with/bin/engine-tool /dev/\$3 < /with/bin/cmdsB || fail "the engine on the driver's volume"
mount -t hpfs -o rw,check=strict /dev/\$3 /b
[ \$(ls /b/many | wc -l) = 200 ] || fail "/b/many holds \$(ls /b/many | wc -l)"
for f in /b/many/*; do [ "\$(cat \$f)" = "\${f#/b/many/n}" ] || fail "\$f"; done
[ "\$(md5sum < /b/d1/new | cut -c1-32)" = $BIG ] || fail "/b/d1/new"
[ "\$(md5sum < /b/e/d2moved/big2 | cut -c1-32)" = $BIG ] || fail "big2"
[ "\$(cat /b/e/d2moved/keep)" = "keep
hello" ] || fail "keep"
[ \$(ls /b/e | wc -l) = 301 ] || fail "/b/e"
echo again > /b/e/d2moved/after; rm /b/many/n0; rm -r /b/e/d2moved; mkdir /b/x
umount /b
mkdir -p /f /g
mount -t hpfs -o rw,check=strict /dev/\$4 /f
[ \$(ls /f/d | wc -l) = 34 ] || fail "the diskette's /d"
[ "\$(md5sum < /f/big | cut -c1-32)" = $BIG ] || fail "the diskette's big"
umount /f
mount -t hpfs -o rw,check=strict /dev/\${5}1 /g
[ \$(ls /g/d | wc -l) = 2501 ] || fail "the 8 GiB partition's /d holds \$(ls /g/d | wc -l)"
[ "\$(cat /g/d/f09996)" = 09996 ] || fail "/g/d/f09996"
[ "\$(md5sum < /g/d/big | cut -c1-32)" = $BIG ] || fail "the 8 GiB partition's big"
echo more > /g/d/after
umount /g
echo GUEST OK
EOF
vm a.img "$(cat guest.sh)" --disk c.img --disk d.img --disk b.img --disk f.img --disk g.img --with with/bin --mem 512 --timeout 600 ||
  { cat "$W/vm.log"; }
for i in a c d f g b; do check "$i.img after the VM: free space adds up" audit $i.img; done
check "the driver reads A, C, D, F, G and B (changed by the engine) with a clean kernel log" grep -q "GUEST OK" "$W/vm.log"
check "hpfs-vm saw no kernel complaint" grep -q "kernel hpfs messages: 0" "$W/vm.log"

# ---- E: a power cut at writes of a series
format e.img 8M
printf '%s\n' "mkdir /keep" "put /keep/a with/bin/src/big" "put /keep/b with/bin/src/small" "mkdir /many" "many /many 200" > cmdsE
check "the engine writes the kept files" "$TOOL" e.img < cmdsE
{
  echo "put /new1 with/bin/src/big"; echo "mkdir /d"; echo "put /d/x with/bin/src/small"
  echo "mv /new1 /d/new1"; echo "append /d/new1 with/bin/src/big"; echo "trunc /d/new1 1000"
  echo "unmany /many 200 3"; echo "mv /d /keep/d"; echo "rm /keep/d/x"
} > series
disks=()
for k in 1 3 6 10 15 25 40 60 90 130 180 250 400; do
  cp e.img "e$k.img"
  { echo "crash $k"; cat series; } | "$TOOL" "e$k.img" 2>/dev/null || true
  cp e.img.fresh "e$k.img.fresh"
  check "power cut after write $k: sound, at worst with space lost" audit "e$k.img" --crashed
  disks+=(--disk "e$k.img")
done
cat > crash.sh <<EOF
fail() { echo "GUEST FAIL: \$*"; exit 1; }
n=0
for d in \$HPFS_DISKS; do
  mkdir -p /e; mount -t hpfs -o ro,check=strict /dev/\$d /e || fail "\$d does not mount"
  [ "\$(md5sum < /e/keep/a | cut -c1-32)" = $BIG ] || fail "\$d: /keep/a"
  [ "\$(md5sum < /e/keep/b | cut -c1-32)" = $SMALL ] || fail "\$d: /keep/b"
  for f in /e/many/*; do [ "\$(cat \$f)" = "\${f#/e/many/f}" ] || fail "\$d: \$f"; done
  ls -R /e > /dev/null || fail "\$d: listing"
  umount /e; n=\$((n + 1))
done
echo "GUEST OK \$n"
EOF
vm e.img "$(cat crash.sh)" --ro "${disks[@]}" --timeout 600 || true
check "every image left by a power cut mounts with the kept files whole" grep -q "GUEST OK 13" "$W/vm.log"
# The only complaint allowed: the dirty bit of a volume whose changes stopped.
others=$(sed -n '/^--- kernel messages/,/^hpfs-vm:/p' "$W/vm.log" | grep '^ *<' | grep -v 'improperly stopped' || true)
check "no kernel complaint but the dirty volumes' (${others:-none})" test -z "$others"
finish
