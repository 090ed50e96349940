#!/usr/bin/env bash
# Round trips between our file tools and the Linux kernel's HPFS driver
# (hpfs-vm, check=strict), on pelmark volumes: a 1.44 MB diskette, a
# 100 MB image and an 8 GiB partition of a sparse disk.
#   Ours first: trees written by hpfs-mkdir, hpfs-put -R, hpfs-mv and
#   hpfs-rm are read by the driver: the same names, sizes, md5sums and
#   modification times.
#   The driver first: trees it wrote are read by hpfs-get, changed and
#   extended by our tools, and read again by the driver, which then
#   changes them once more; the owners and modes it keeps in extended
#   attributes move with their files.
# The trees hold 5000 files in one directory (then most of them deleted,
# so the B-tree merges), names of 254 characters and outside ASCII,
# directories 20 deep, renames across directories and of case only, files
# of more than 8 runs (writes interleaved by the driver; free space in
# holes for ours), a diskette filled to its last free sector and emptied
# again. After every step of ours the volume checks clean (checkvolume)
# and free space adds up (engine-audit against the volume as formatted).
# All images go through two boots of the VM.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
PUT="$HPFS_BIN/hpfs-put" MKDIR="$HPFS_BIN/hpfs-mkdir" RM="$HPFS_BIN/hpfs-rm" MV="$HPFS_BIN/hpfs-mv"
GET="$HPFS_BIN/hpfs-get" LS="$HPFS_BIN/hpfs-ls"
CHECKV="$HPFS_TEST_BIN/checkvolume" AUDIT="$HPFS_TEST_BIN/engine-audit"
need "$PELMARK" "$PUT" "$MKDIR" "$RM" "$MV" "$GET" "$LS" "$CHECKV" "$AUDIT" iconv python3 sfdisk
have_vm || skip "hpfs-vm not available"
cd "$W"

# ---- helpers

# format IMAGE KIND LABEL: a diskette, a whole image or a partitioned disk;
# IMAGE.fresh keeps the volume as formatted.
format() {
  local img=$1 kind=$2 label=$3 rc=0
  case $kind in
    floppy) rm -f "$img"; feed y "$PELMARK" --drive A="$img",removable A: /1440 "$label" > fmt.txt 2>&1 || rc=$? ;;
    whole) truncate -s 100M "$img"; feed y "$PELMARK" --drive C="$img" C: "$label" > fmt.txt 2>&1 || rc=$? ;;
    disk) truncate -s 8G "$img"; echo "start=2048, type=7" | sfdisk -q "$img" > /dev/null
          feed y "$PELMARK" --drive D="$img",part=1 D: "$label" > fmt.txt 2>&1 || rc=$? ;;
  esac
  [ "$rc" = 0 ] || { cat fmt.txt; return 1; }
  cp --sparse=always "$img" "$img.fresh"
}
# sound IMAGE: CheckHPFS finds nothing, and the audit adds up free space.
sound() {
  "$CHECKV" --drive C="$1" C: > check.txt 2>&1 && grep -q '^check 00000 ' check.txt || { cat check.txt; return 1; }
  "$AUDIT" "$1" "$1.fresh" > audit.txt || { cat audit.txt; return 1; }
}
free_of() { "$AUDIT" "$1" "${2:-$1.fresh}" | sed -n 's/.* free \([0-9]*\)$/\1/p'; }
figure() { sed -n "s/.* $1 \([0-9]*\).*/\1/p" audit.txt; }
# step WHAT COMMAND...: a change by our tools, then the volume must be sound.
step() {
  local what=$1 img=$2; shift 2
  if "$@" > step.txt 2>&1 && sound "$img"; then ok "$what"; else bad "$what"; cat step.txt; fi
}
# listing DIR: "SIZE MTIME MD5 PATH" for each file, "dir PATH" for each
# directory, sorted; the form the guest prints.
listing() {
  python3 - "$1" <<'EOF' | LC_ALL=C sort
import hashlib, os, sys
top = sys.argv[1]
for d, dirs, files in os.walk(top):
    for x in dirs:
        print("dir " + os.path.relpath(os.path.join(d, x), top))
    for x in files:
        p = os.path.join(d, x)
        st = os.lstat(p)
        with open(p, "rb") as f:
            print("%d %d %s %s" % (st.st_size, int(st.st_mtime), hashlib.md5(f.read()).hexdigest(), os.path.relpath(p, top)))
EOF
}
# guest_listing LOG NAME: what the guest printed for NAME, names in UTF-8.
guest_listing() {
  sed -n "/^--- list $2\$/,/^--- end $2\$/p" "$1" | sed '1d;$d' | iconv -f CP437 -t UTF-8 | LC_ALL=C sort
}
same_tree() {  # same_tree WHAT EXPECTED-LISTING ACTUAL-LISTING
  if [ -s "$2" ] && cmp -s "$2" "$3"; then ok "$1"; else bad "$1"; diff "$2" "$3" | head -20; fi
}

# make_tree DIR MANY: the host tree ours copy in: MANY files in many/,
# names of 254 characters, names outside ASCII, 20 nested directories, a
# file of 1.5 MB; old modification times, each its own.
make_tree() {
  python3 - "$1" "$2" <<'EOF'
import os, random, sys
top, many = sys.argv[1], int(sys.argv[2])
r = random.Random(16)
t = [1000000000]
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    t[0] += 7
    os.utime(path, (t[0], t[0]))
for i in range(1, many + 1):
    put(os.path.join(top, "many", "File%04d.txt" % i), b"file %d\n" % i + bytes(r.getrandbits(8) for _ in range(i % 700)))
base = "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 +-_=,;[]()!"
for k in range(3):
    name = (base[k:] + base * 6)[:254]
    put(os.path.join(top, "long", name), ("long %d\n" % k).encode())
for name in ["café.txt", "Niño", "Ärger über Öl", "façade ß", "smörgåsbord.dat", "£5 ¥"]:
    put(os.path.join(top, "intl", name), (name + "\n").encode())
deep = os.path.join(top, "deep", *["d%02d" % i for i in range(1, 21)])
put(os.path.join(deep, "deep.txt"), b"at the bottom\n")
put(os.path.join(top, "big.bin"), bytes(r.getrandbits(8) for _ in range(1500000)))
put(os.path.join(top, "empty"), b"")
EOF
}
long_name() { (cd "$1/long" && ls | head -n 1); }

# ---- ours first: the 100 MB image and the 8 GiB partition

make_tree src 5000
for v in a_mid:whole a_big:disk; do
  img=${v%%:*}.img
  check "$img: format" format "$img" "${v##*:}" OURS
  step "$img: hpfs-mkdir -p and hpfs-put -R of 5000 files, long and foreign names, 20 levels" "$img" \
    bash -c "'$MKDIR' -p '$img' /work/in/progress && '$PUT' -R '$img' src/many src/long src/intl src/deep src/big.bin src/empty /"
  check "$img: the 5000 files' directory is a B-tree of several dnodes ($(figure dnodes))" [ "$(figure dnodes)" -gt 20 ]
done
cp -pR src exp_a
mkdir -p exp_a/work/in/progress
# The driver reads the 5000 files as put, on a copy.
cp --sparse=always a_mid.img a_mid5000.img
listing exp_a > a_mid5000.want
gone=$(seq 1 5000 | awk '$1 % 10 != 3 { printf "/many/File%04d.txt\n", $1 }')
L=$(long_name src)
for img in a_mid.img a_big.img; do
  # shellcheck disable=SC2086
  step "$img: hpfs-rm of 4500 of the 5000 files" "$img" "$RM" "$img" $gone
  check "$img: the directory merged ($(figure dnodes) dnodes)" [ "$(figure dnodes)" -lt 40 ]
  step "$img: hpfs-mv across directories: a file, a directory 10 deep, a 254-character name" "$img" \
    bash -c "'$MV' '$img' /many/File0003.txt /deep/d01/renamed.txt && '$MV' '$img' /deep/d01/d02/d03/d04/d05/d06/d07/d08/d09/d10 /work/in &&
             '$MV' '$img' '/long/$L' /intl/ && '$MV' '$img' /intl/Niño /intl/NIÑO && '$RM' -r '$img' /work/in/progress"
  step "$img: hpfs-put into the moved directory's bottom, replacing a file" "$img" \
    bash -c "'$PUT' '$img' src/big.bin /work/in/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/ && '$PUT' '$img' src/intl/Niño /many/File0013.txt"
done
# The same on the host.
(cd exp_a && rm $(sed 's|^/||' <<< "$gone") && mv many/File0003.txt deep/d01/renamed.txt &&
 mv deep/d01/d02/d03/d04/d05/d06/d07/d08/d09/d10 work/in/ && mv "long/$L" intl/ && mv intl/Niño intl/NIÑO && rmdir work/in/progress &&
 cp -p ../src/big.bin work/in/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/ && cp -p ../src/intl/Niño many/File0013.txt)
listing exp_a > a.want

# ---- ours first: the diskette, filled to its last free sector, then emptied

# fill IMAGE HOSTDIR VOLDIR: files put until no sector is free; the last
# few sectors by a file put again larger.
fill() {
  local img=$1 dir=$2 vdir=$3 n=0 free size last=
  mkdir -p "$dir"
  "$MKDIR" -p "$img" "$vdir" || return 1
  while free=$(free_of "$img") && [ "$free" -gt 0 ]; do
    n=$((n + 1)); size=$(( (free - 1) * 512 ))
    for _ in $(seq 1 20); do
      head -c "$size" /dev/urandom > "$dir/fill$n"
      if "$PUT" "$img" "$dir/fill$n" "$vdir/" 2> /dev/null; then last=fill$n; break; fi
      # A copy that does not fit is removed again.
      "$AUDIT" "$img" "$img.fresh" > /dev/null || { echo "a failed copy left $img unsound"; return 1; }
      rm -f "$dir/fill$n"
      [ "$size" -gt 0 ] || break
      size=$(( size / 1024 * 512 ))
    done
    if [ ! -e "$dir/fill$n" ]; then
      # No new file fits (its directory would need a dnode): the last one grows.
      [ -n "$last" ] || return 1
      head -c $(( free * 512 )) /dev/urandom >> "$dir/$last"
      "$PUT" "$img" "$dir/$last" "$vdir/" 2> /dev/null || { truncate -s -$(( free * 512 )) "$dir/$last"; "$PUT" "$img" "$dir/$last" "$vdir/"; return 1; }
    fi
  done
}
mkdir -p fd_src/spacers fd_src/frag
make_tree fd_src/t 0
check "a_fd.img: format" format a_fd.img floppy OURS
step "a_fd.img: hpfs-put -R: long and foreign names, 20 levels" a_fd.img "$PUT" -R a_fd.img fd_src/t/long fd_src/t/intl fd_src/t/deep /
# Free space in holes: 60 files of 8 KB, every other one removed, then a
# file of the holes' size.
for i in $(seq -w 1 60); do head -c 8192 /dev/urandom > fd_src/spacers/s$i; done
step "a_fd.img: 60 spacers" a_fd.img "$PUT" -R a_fd.img fd_src/spacers /
step "a_fd.img: every other spacer removed" a_fd.img bash -c "cd fd_src/spacers && '$RM' ../../a_fd.img \$(ls | awk 'NR % 2 { print \"/spacers/\" \$0 }') && rm \$(ls | awk 'NR % 2')"
free=$(free_of a_fd.img)
head -c $(( (free - 40) * 512 )) /dev/urandom > fd_src/frag/holes.bin
step "a_fd.img: a file through the holes" a_fd.img "$PUT" -R a_fd.img fd_src/frag /
check "a_fd.img: its runs hang from an allocation sector" [ "$(figure trees)" -ge 1 ]
step "a_fd.img: filled to the last free sector" a_fd.img fill a_fd.img fd_src/fill /fill
check "a_fd.img: no sector free" [ "$(free_of a_fd.img)" = 0 ]
step "a_fd.img: a file that does not fit is refused and leaves nothing behind" a_fd.img bash -c "! '$PUT' a_fd.img src/big.bin /"
cp --sparse=always a_fd.img a_fd_full.img
cp a_fd.img.fresh a_fd_full.img.fresh
(cd fd_src && mkdir -p full && cp -pR t/long t/intl t/deep spacers frag fill full/)
listing fd_src/full > a_fd_full.want
step "a_fd.img: emptied with hpfs-rm -r" a_fd.img "$RM" -r a_fd.img /long /intl /deep /spacers /frag /fill
check "a_fd.img: free space as formatted ($(free_of a_fd.img) of $(free_of a_fd.img.fresh a_fd.img.fresh))" [ "$(free_of a_fd.img)" = "$(free_of a_fd.img.fresh a_fd.img.fresh)" ]

# ---- the driver first: three fresh volumes

check "b_fd.img: format" format b_fd.img floppy DRIVER
check "b_mid.img: format" format b_mid.img whole DRIVER
check "b_big.img: format" format b_big.img disk DRIVER

# ---- boot 1: the driver reads ours and writes its own

cat > boot1.sh <<'EOF'
set -e
list() {
  echo "--- list $2"
  (cd "$1" && find . -mindepth 1 -type d | sed 's|^\./|dir |' &&
   find . -type f | while IFS= read -r f; do echo "$(stat -c '%s %Y' "$f") $(md5sum < "$f" | cut -c1-32) ${f#./}"; done)
  echo "--- end $2"
}
# driver_tree MANY ROUNDS: the driver's own tree in the current directory.
driver_tree() {
  mkdir many long intl frag
  i=1; while [ $i -le $1 ]; do echo "driver file $i" > many/Driver$i.txt; i=$((i + 1)); done
  base=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789
  base=$base$base$base$base$base$base$base$base
  for k in 1 2 3; do echo "long $k" > "long/$k$(echo "$base" | cut -c1-253)"; done
  for name in 'caf\202' '\220t\202 \201ber' 'Ni\244o' '\216rger' 'sm\224rg\206sbord'; do
    printf "$name" > /tmp/n; echo "$name" > "intl/$(cat /tmp/n)"
  done
  p=deep; i=1; while [ $i -le 20 ]; do p=$p/e$(printf %02d $i); i=$((i + 1)); done
  mkdir -p $p; echo "driver deep" > $p/deep.txt
  i=1; while [ $i -le $2 ]; do
    dd if=/dev/urandom bs=2k count=2 2>/dev/null >> frag/frag.bin
    dd if=/dev/urandom of=frag/spacer$i bs=2k count=2 2>/dev/null
    i=$((i + 1))
  done
  echo old > old.txt; touch -d '2003-04-05 06:07:08' old.txt
  # Owners and modes the driver keeps in extended attributes.
  echo owned > owned.txt; chown 1000:1001 owned.txt; chmod 600 owned.txt
  mkdir ownd; echo inner > ownd/inner; chown 1002 ownd; chmod 750 ownd; chmod 640 ownd/inner
}
owners() { echo "--- owners $1"; shift; for p in "$@"; do stat -c '%u %g %a %n' "$p"; done; echo "--- end owners"; }
set -- $(for d in $HPFS_DISKS; do echo /dev/${d#/dev/}; done)
# Ours: read-only, except the emptied diskette, which the driver fills and
# reads back.
for spec in a_mid:$1 a_big:${2}1 a_mid5000:$3 a_fd_full:$4 a_fd:$5; do
  name=${spec%%:*}; dev=${spec#*:}; mkdir -p /x/$name
  if [ $name = a_fd ]; then mount -t hpfs -o rw,check=strict $dev /x/$name; else mount -t hpfs -o ro,check=strict $dev /x/$name; fi
  list /x/$name $name
done
(cd /x/a_fd && [ -z "$(ls)" ] && dd if=/dev/urandom of=all bs=1k count=1000 2>/dev/null && sync && md5sum all > /tmp/sum && md5sum -c /tmp/sum >/dev/null && rm all && echo "--- a_fd took and gave back 1000 KB")
# The driver's trees: on /mnt (b_mid), the 8 GiB partition and the diskette.
mkdir -p /x/b_big /x/b_fd
mount -t hpfs -o rw,check=strict ${6}1 /x/b_big
mount -t hpfs -o rw,check=strict $7 /x/b_fd
(cd /mnt && driver_tree 5000 40 && owners b_mid owned.txt ownd ownd/inner); list /mnt b_mid
(cd /x/b_big && driver_tree 5000 40 && owners b_big owned.txt ownd ownd/inner); list /x/b_big b_big
(cd /x/b_fd && driver_tree 0 30); list /x/b_fd b_fd
for m in /x/*; do umount $m; done
EOF
booted=0
vm b_mid.img "$(cat boot1.sh)" --rw --check strict --timeout 600 --mem 512 \
  --disk a_mid.img --disk a_big.img --disk a_mid5000.img --disk a_fd_full.img --disk a_fd.img --disk b_big.img --disk b_fd.img &&
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" vm.log && booted=1
cp vm.log boot1.log
check "boot 1: every volume mounted with check=strict, no kernel complaint" [ $booted = 1 ]

for n in a_mid a_big; do
  guest_listing boot1.log $n > $n.got
  same_tree "$n: the driver reads names, sizes, md5sums and times as ours wrote them" a.want $n.got
done
guest_listing boot1.log a_mid5000 > a_mid5000.got
same_tree "a_mid5000: the driver reads the 5000 files in one directory" a_mid5000.want a_mid5000.got
guest_listing boot1.log a_fd_full > a_fd_full.got
same_tree "a_fd_full: the driver reads the full diskette" a_fd_full.want a_fd_full.got
check "a_fd: the driver reads the emptied diskette as empty, fills and empties it" \
  bash -c "[ -z \"\$(sed -n '/^--- list a_fd\$/,/^--- end a_fd\$/p' boot1.log | sed '1d;\$d')\" ] && grep -q -- '--- a_fd took and gave back' boot1.log"

# ---- the driver's trees, read by ours, changed and extended

for n in b_mid b_big b_fd; do
  guest_listing boot1.log $n > $n.driver
  check "$n: the driver's volume checks clean and free space adds up" sound $n.img
  rm -rf got_$n; mkdir got_$n
  check "$n: hpfs-get -R" "$GET" -R $n.img / got_$n/
  listing got_$n > $n.ours
  same_tree "$n: hpfs-get gives the driver's names, sizes, md5sums and times" $n.driver $n.ours
  check "$n: hpfs-ls -laR lists every name" bash -c "[ \$('$LS' -laR $n.img | grep -c '^[-d]') = \$(wc -l < $n.driver) ]"
done
check "the driver's frag.bin has more than 8 runs" bash -c "'$AUDIT' b_mid.img b_mid.img.fresh | grep -qv ' trees 0 '"

gone_b=$(seq 1 5000 | awk '$1 % 10 != 7 { printf "/many/Driver%d.txt\n", $1 }')
for n in b_mid b_big; do
  img=$n.img
  # shellcheck disable=SC2086
  step "$n: hpfs-rm of 4500 of the driver's 5000 files" $img "$RM" $img $gone_b
  check "$n: the driver's directory merged ($(figure dnodes) dnodes)" [ "$(figure dnodes)" -lt 40 ]
  step "$n: hpfs-mv across directories, of case only, a directory 10 deep" $img \
    bash -c "'$MV' $img /many/Driver7.txt /deep/e01/moved.txt && '$MV' $img /deep/e01/e02/e03/e04/e05/e06/e07/e08/e09/e10 /intl/ &&
             '$MV' $img /old.txt /OLD.TXT && '$MV' $img /frag/frag.bin /many/ && '$MV' $img /owned.txt /deep/e01/ &&
             '$MV' $img /ownd /intl/ && '$PUT' $img src/intl/Niño /intl/ownd/"
  step "$n: hpfs-mkdir -p and hpfs-put -R of ours into the driver's tree" $img \
    bash -c "'$MKDIR' -p $img /ours/a/b && '$PUT' -R $img src/intl src/long /ours/a/b/ && '$PUT' $img src/big.bin /intl/e10/e11/e12/e13/e14/e15/e16/e17/e18/e19/e20/ &&
             '$PUT' $img src/many/File0042.txt /many/Driver17.txt && '$RM' -r $img /frag"
  rm -rf exp_$n; cp -pR got_$n exp_$n
  (cd exp_$n && rm $(sed 's|^/||' <<< "$gone_b") && mv many/Driver7.txt deep/e01/moved.txt && mv deep/e01/e02/e03/e04/e05/e06/e07/e08/e09/e10 intl/ &&
   mv old.txt OLD.TXT && mv frag/frag.bin many/ && mv owned.txt deep/e01/ && mv ownd intl/ && cp -p ../src/intl/Niño intl/ownd/ && mkdir -p ours/a/b && cp -pR ../src/intl ../src/long ours/a/b/ &&
   cp -p ../src/big.bin intl/e10/e11/e12/e13/e14/e15/e16/e17/e18/e19/e20/ && cp -p ../src/many/File0042.txt many/Driver17.txt && rm -r frag)
  listing exp_$n > $n.want
done
# The driver's diskette: filled to its last sector by ours, a copy kept,
# then emptied.
step "b_fd: filled to the last free sector" b_fd.img fill b_fd.img b_fill /fill
check "b_fd: no sector free" [ "$(free_of b_fd.img)" = 0 ]
cp --sparse=always b_fd.img b_fd_full.img
rm -rf exp_b_fd; cp -pR got_b_fd exp_b_fd; cp -pR b_fill exp_b_fd/fill
listing exp_b_fd > b_fd_full.want
step "b_fd: emptied with hpfs-rm -r" b_fd.img "$RM" -r b_fd.img /many /long /intl /frag /deep /old.txt /owned.txt /ownd /fill
check "b_fd: free space as formatted ($(free_of b_fd.img) of $(free_of b_fd.img.fresh b_fd.img.fresh))" [ "$(free_of b_fd.img)" = "$(free_of b_fd.img.fresh b_fd.img.fresh)" ]

# ---- boot 2: the driver reads the changed trees and changes them again

cat > boot2.sh <<'EOF'
set -e
list() {
  echo "--- list $2"
  (cd "$1" && find . -mindepth 1 -type d | sed 's|^\./|dir |' &&
   find . -type f | while IFS= read -r f; do echo "$(stat -c '%s %Y' "$f") $(md5sum < "$f" | cut -c1-32) ${f#./}"; done)
  echo "--- end $2"
}
set -- $(for d in $HPFS_DISKS; do echo /dev/${d#/dev/}; done)
mkdir -p /x/b_big /x/b_fd_full /x/b_fd
mount -t hpfs -o rw,check=strict ${1}1 /x/b_big
mount -t hpfs -o ro,check=strict $2 /x/b_fd_full
mount -t hpfs -o rw,check=strict $3 /x/b_fd
owners() { echo "--- owners $1"; shift; for p in "$@"; do stat -c '%u %g %a %n' "$p"; done; echo "--- end owners"; }
list /mnt b_mid; list /x/b_big b_big; list /x/b_fd_full b_fd_full; list /x/b_fd b_fd
(cd /mnt && owners b_mid deep/e01/owned.txt intl/ownd intl/ownd/inner)
(cd /x/b_big && owners b_big deep/e01/owned.txt intl/ownd intl/ownd/inner)
for m in /mnt /x/b_big; do
  (cd $m && i=1 && while [ $i -le 300 ]; do echo again > many/Again$i.txt; i=$((i + 1)); done &&
   rm many/Driver27.txt many/Driver37.txt && rm -r ours/a/b/long && mv intl/e10 deep/back && echo more >> OLD.TXT)
done
(cd /x/b_fd && mkdir x && dd if=/dev/urandom of=x/all bs=1k count=1000 2>/dev/null && rm -r x)
umount /x/b_big; umount /x/b_fd_full; umount /x/b_fd
EOF
booted=0
vm b_mid.img "$(cat boot2.sh)" --rw --check strict --timeout 600 --mem 512 --disk b_big.img --disk b_fd_full.img --disk b_fd.img &&
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" vm.log && booted=1
cp vm.log boot2.log
check "boot 2: every volume mounted with check=strict, changed, no kernel complaint" [ $booted = 1 ]
for n in b_mid b_big b_fd_full; do
  guest_listing boot2.log $n > $n.got
  same_tree "$n: the driver reads the tree as ours changed it" $n.want $n.got
done
# The owners and modes the driver keeps in extended attributes, moved by
# ours with their files and directories.
owners_of() { sed -n "/^--- owners $2\$/,/^--- end owners\$/p" "$1" | sed '1d;$d'; }
for n in b_mid b_big; do
  check "$n: the driver wrote owners and modes as extended attributes" \
    [ "$(owners_of boot1.log $n | tr '\n' ,)" = "1000 1001 600 owned.txt,1002 0 750 ownd,0 0 640 ownd/inner," ]
  check "$n: the driver reads them after ours moved the files and directories" \
    [ "$(owners_of boot2.log $n | tr '\n' ,)" = "1000 1001 600 deep/e01/owned.txt,1002 0 750 intl/ownd,0 0 640 intl/ownd/inner," ]
done
check "b_fd: the driver reads the emptied diskette as empty" \
  bash -c "[ -z \"\$(sed -n '/^--- list b_fd\$/,/^--- end b_fd\$/p' boot2.log | sed '1d;\$d')\" ]"
# What the driver did to the trees ours changed still checks clean here.
for n in b_mid b_big; do
  check "$n: after the driver's second round, CheckHPFS finds nothing" \
    bash -c "'$CHECKV' --drive C=$n.img C: | grep -q '^check 00000 '"
done
finish
