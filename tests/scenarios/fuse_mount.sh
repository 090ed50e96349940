#!/usr/bin/env bash
# hpfs-fuse on a volume made by pelmark, used through plain cp, mv, rm and
# mkdir: a tree (names outside ASCII, a name of 254 characters, 300 files
# in one directory, directories 20 deep, empty and multi-megabyte files)
# copied in, directories made, files and directories renamed and moved
# across directories, a name's case changed by mv, files and trees
# removed, 5000 files made in one
# directory and 4900 of them removed, two files appended to in turns until
# they have more than 8 runs; the same done to a host
# directory gives the same names, sizes and md5sums, in the mount and,
# after fusermount3 -u, read from the image by hpfs-get. The program goes
# into the background only once the mount is up, ends after the unmount
# with the volume sound and its free space adding up; filled to its last
# sector and emptied with rm -r, it is as free as before; -f stays in the
# foreground and ends with 0; SIGTERM unmounts cleanly; after SIGKILL the
# volume is sound and holds what was written before; -o ro changes
# nothing; a second mount of the same image is refused while the first
# holds it.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark" FUSE="$HPFS_BIN/hpfs-fuse" GET="$HPFS_BIN/hpfs-get"
AUDIT="$HPFS_TEST_BIN/volume-audit" PROBE="$HPFS_TEST_BIN/readprobe"
need "$PELMARK" "$FUSE" "$GET" "$AUDIT" "$PROBE" fusermount3 mountpoint md5sum sfdisk python3
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
cd "$W"
mkdir mnt mnt2
cleanup() {
  local m
  for m in "$W/mnt" "$W/mnt2"; do mountpoint -q "$m" 2>/dev/null && fusermount3 -u "$m" 2>/dev/null; done
  rm -rf "$W"
}
trap cleanup EXIT

# sound IMAGE: CheckHPFS finds nothing, every directory and file reads
# whole, and the bitmaps are free exactly where nothing lies (against the
# copy of IMAGE taken when it was formatted).
sound() { "$AUDIT" "$1.fresh" "$1" > audit.out 2>&1 || { cat audit.out; return 1; }; }
# tree DIR: "size md5 path" of every file, "dir path" of every directory.
tree() {
  (cd "$1" && find . -mindepth 1 -type d -printf 'dir %P\n' &&
     find . -type f -printf '%s %P\n' | while read -r s p; do
       echo "$s $(md5sum < "$p" | cut -c1-32) $p"; done) | LC_ALL=C sort
}
# The pid of the hpfs-fuse serving mount point $1 (from its command line).
server_pid() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' ' ' < "$p/cmdline" 2>/dev/null | grep -q "hpfs-fuse .* $1 \$" && { echo "${p#/proc/}"; return; }
  done
}
# gone PID: waits up to 20 s for the process to end.
gone() { local i; for i in $(seq 1 200); do [ -d "/proc/$1" ] || return 0; sleep 0.1; done; return 1; }

truncate -s 64M fs.img
feed y "$PELMARK" --drive C=fs.img C: FUSETEST > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
cp --sparse=always fs.img fs.img.fresh

# In the background once the mount is up.
rc=0; "$FUSE" fs.img "$W/mnt" > out.txt 2> err.txt || rc=$?
if [ "$rc" = 4 ]; then skip "FUSE mounts are not possible here: $(cat err.txt)"; fi
check "hpfs-fuse: 0, nothing on stdout or stderr" [ "$rc" = 0 ] && [ ! -s out.txt ] && [ ! -s err.txt ]
check "the mount is up when hpfs-fuse returns" mountpoint -q mnt
pid=$(server_pid "$W/mnt")
check "the server runs in the background" [ -n "$pid" ]
rc2=0; "$FUSE" fs.img "$W/mnt2" 2> err2.txt || rc2=$?
check "a second mount of the image is refused (3)" [ "$rc2" = 3 ]
check "a second mount: the reason, and nothing mounted" bash -c "grep -q 'locked by another process' err2.txt && ! mountpoint -q mnt2"

# The host tree, and the same work on a host directory for comparison.
mkdir -p src/tree/many src/tree/intl src/tree/empty
p=src/tree; for i in $(seq -w 1 20); do p=$p/d$i; done; mkdir -p "$p"; echo deep > "$p/deep.txt"
for i in $(seq -w 1 300); do echo "file $i" > "src/tree/many/File$i.txt"; done
for n in 'café.txt' 'Ärger' 'Niño' 'plain.txt'; do echo "$n" > "src/tree/intl/$n"; done
long=$(printf 'L%.0s' $(seq 1 250)).txt
echo long > "src/tree/$long"
: > src/tree/empty/zero
head -c 5000000 /dev/urandom > src/tree/big.bin
head -c 70000 /dev/urandom > src/tree/mid.bin
mkdir ref
work() {
  cp -R src/tree "$1/" &&
  mkdir "$1/new" && mkdir "$1/new/a" &&
  mv "$1/tree/mid.bin" "$1/new/a/" &&
  mv "$1/tree/many/File001.txt" "$1/new/first.txt" &&
  mv "$1/tree/intl" "$1/new/a/intl" &&
  rm "$1/tree/many/File002.txt" &&
  rm -r "$1/tree/d01/d02/d03" &&
  cp "$1/new/a/mid.bin" "$1/new/copy.bin" &&
  echo appended >> "$1/new/first.txt" &&
  mv "$1/new/first.txt" "$1/new/First.TXT"
}
# 5000 files in one directory, most of them removed again (the B-tree
# splits, then merges), and two files appended to in turns until each has
# far more than 8 runs.
wide() {
  mkdir "$1/wide" && for i in $(seq 1 5000); do echo "w $i" > "$1/wide/f$i"; done &&
  rm "$1"/wide/f{101..5000} &&
  mkdir "$1/frag" && for i in $(seq 1 30); do cat chunk >> "$1/frag/a" && cat chunk >> "$1/frag/b" || return 1; done
}
head -c 8192 /dev/urandom > chunk
work ref && wide ref
check "cp, mkdir, mv, rm in the mount" work mnt
check "5000 files made in one directory, 4900 removed; appends in turns" wide mnt
tree ref > want.txt
tree mnt > got.txt
check "the mount shows what the host directory has" diff want.txt got.txt
check "mv changed the case of a name" bash -c "ls mnt/new | grep -qx First.TXT && ! ls mnt/new | grep -qx first.txt"
check "a name outside ASCII in another case" [ -f mnt/new/a/intl/ärger ]
check "a name of 254 characters" [ -f "mnt/tree/$long" ]
: > mnt/spelt; echo hello > mnt/SPELT
check "a write through one spelling is read at once through another" [ "$(cat mnt/spelt)" = hello ]
rm mnt/Spelt
check "a name that cannot be stored is refused" bash -c "! touch 'mnt/euro€' 2>/dev/null"
cp -p src/tree/big.bin mnt/kept.bin; cp -p src/tree/big.bin ref/kept.bin
check "cp -p keeps the modification time" [ "$(stat -c %Y mnt/kept.bin)" = "$(stat -c %Y src/tree/big.bin)" ]
chmod a-w mnt/kept.bin
check "chmod a-w makes a file read-only" bash -c "! echo x 2>/dev/null >> '$W/mnt/kept.bin'"
chmod u+w mnt/kept.bin
# A directory's modification time follows its contents as a host
# directory's does: each change below, made in the mount and in a host
# directory whose two directories were set back to an old time, moves the
# same directories' times (and only theirs) to now.
mkdir -p mnt/t1 mnt/t2 ref/t1 ref/t2; echo x > mnt/t1/f; echo x > ref/t1/f
stamped() {  # ROOT: the directories of ROOT/t1 and ROOT/t2 no longer at the old time
  local d; for d in t1 t2; do [ "$(stat -c %Y "$1/$d")" = 1000000000 ] || printf '%s ' $d; done
}
for op in 'echo y > %/t1/g' 'rm %/t1/g' 'mv %/t1/f %/t1/h' 'mv %/t1/h %/t2/h' 'mkdir %/t2/s' 'mv %/t2/s %/t1/s' \
          'rmdir %/t1/s' 'echo more >> %/t2/h' 'touch -d @5 %/t2/h' 'mv %/t2/h %/t2/H'; do
  host=${op//%/ref} ours=${op//%/mnt}
  touch -d @1000000000 ref/t1 ref/t2 mnt/t1 mnt/t2
  eval "$host"; eval "$ours"
  check "directory times after '${op//%\//}' as on the host ($(stamped ref))" [ "$(stamped mnt)" = "$(stamped ref)" ]
done
check "a stamped directory's time is the time of the change" \
  bash -c "touch -d @1000000000 mnt/t1; t=\$(date +%s); : > mnt/t1/new; [ \$(stat -c %Y mnt/t1) -ge \$t ]"
rm -r mnt/t1 mnt/t2 ref/t1 ref/t2
df_free=$(df -B1 --output=avail mnt | tail -1)
check "df counts the free space" [ "$df_free" -gt 0 ] && [ "$df_free" -lt 67108864 ]

# The unmount: every write in the image, the volume clean and sound.
check "fusermount3 -u" fusermount3 -u mnt
check "the server ends after the unmount" gone "$pid"
check "after the mount: sound" sound fs.img
mkdir back
"$GET" -R fs.img / back 2> get.err
check "hpfs-get reads back what the mount wrote" diff <(tree ref) <(tree back)
"$PROBE" runs fs.img /frag/a > runs.txt
check "a file of more than 8 runs, behind an allocation sector" grep -qE ' allocs [1-9]' runs.txt

# -f: in the foreground, ending with 0 at the unmount.
"$FUSE" -f fs.img "$W/mnt" > fg.out 2> fg.err & fpid=$!
for i in $(seq 1 100); do mountpoint -q mnt && break; sleep 0.1; done
check "-f: the mount comes up" mountpoint -q mnt
check "-f: the files read back through the mount" diff want.txt <(tree mnt | grep -v kept.bin)
fusermount3 -u mnt
frc=0; wait "$fpid" || frc=$?
check "-f: 0 after the unmount" [ "$frc" = 0 ]

# fallocate --keep-size sets room aside while the file is open: the size
# stays, df counts the room as taken, and the file written in turns with
# another lands in it in one run (without it, the two would take turns
# in the free space).
cat > prealloc.py <<'EOF'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
mnt = sys.argv[1]
a = os.open(mnt + "/pre", os.O_CREAT | os.O_WRONLY)
b = os.open(mnt + "/other", os.O_CREAT | os.O_WRONLY)
def free(): st = os.statvfs(mnt); return st.f_bavail * st.f_frsize
before = free()
assert libc.fallocate(a, 1, 0, 1 << 20) == 0, os.strerror(ctypes.get_errno())   # FALLOC_FL_KEEP_SIZE
assert os.fstat(a).st_size == 0
assert before - free() >= 1 << 20, before - free()
chunk = os.urandom(65536)
for i in range(16):
    os.write(a, chunk); os.write(b, chunk)
os.close(a); os.close(b)
EOF
"$FUSE" fs.img "$W/mnt"
apid=$(server_pid "$W/mnt")
check "fallocate --keep-size, then writes in turns with another file" python3 prealloc.py mnt
fusermount3 -u mnt
gone "$apid"
"$PROBE" runs fs.img /pre > runs.txt
check "the file that had room set aside lies in one run" grep -qE '^/pre .* runs [0-9]+-[0-9]+ allocs 0$' runs.txt
check "after the room set aside: sound" sound fs.img
"$HPFS_BIN/hpfs-rm" fs.img /pre /other

# SIGTERM (a shutdown): the server unmounts and closes the volume cleanly.
"$FUSE" fs.img "$W/mnt"
tpid=$(server_pid "$W/mnt")
echo "written before the signal" > mnt/term.txt
kill -TERM "$tpid"
check "SIGTERM: the server ends" gone "$tpid"
check "SIGTERM: the mount is gone" bash -c "! mountpoint -q mnt"
check "SIGTERM: sound and clean" sound fs.img
check "SIGTERM: the file written before it is there" bash -c "\"$GET\" fs.img /term.txt - | grep -qx 'written before the signal'"

# SIGKILL: the mount is dead until fusermount3 -u; the volume may be left
# dirty and lose free space, but it is sound and what was written and
# closed before the kill is there.
"$FUSE" fs.img "$W/mnt"
kpid=$(server_pid "$W/mnt")
cp src/tree/big.bin mnt/before-kill.bin
mkdir mnt/made-before-kill
kill -KILL "$kpid"
gone "$kpid"
fusermount3 -u mnt 2>/dev/null || true
check "SIGKILL: the volume is sound (free space may be lost)" bash -c "\"$AUDIT\" --crashed fs.img.fresh fs.img > audit.out"
check "SIGKILL: the file closed before it reads back whole" bash -c "\"$GET\" fs.img /before-kill.bin - | cmp -s - src/tree/big.bin"
check "SIGKILL: the directory made before it is there" bash -c "\"$HPFS_BIN/hpfs-ls\" fs.img / | grep -qx made-before-kill"
# The crash stays marked until a check has seen the volume, and nothing
# changes it before: a change on a volume a crash left can free what a
# second name still uses.
sha256sum fs.img > killed.sum
check "SIGKILL: the tools refuse the unchecked volume" bash -c "! \"$HPFS_BIN/hpfs-rm\" -r fs.img /before-kill.bin 2> refused.err"
check "SIGKILL: saying to check it first" grep -q "not cleanly unmounted: check it with fsck.hpfs first" refused.err
check "SIGKILL: a read-write mount is refused too" bash -c "! \"$FUSE\" -f fs.img \"$W/mnt\" 2> refused.err && grep -q fsck.hpfs refused.err"
"$FUSE" -o ro fs.img "$W/mnt"
rpid=$(server_pid "$W/mnt")
check "SIGKILL: a read-only mount is taken" cmp -s mnt/before-kill.bin src/tree/big.bin
fusermount3 -u mnt
gone "$rpid"
check "SIGKILL: the image unchanged by the refusals" sha256sum -c --quiet killed.sum
check "SIGKILL: still marked dirty" bash -c "\"$AUDIT\" fs.img.fresh fs.img 2>&1 | grep -qi dirty"
check "SIGKILL: fsck.hpfs -y marks it clean" bash -c "\"$HPFS_BIN/fsck.hpfs\" -y fs.img > fsck.out 2>&1; [ \$? -le 1 ]"
check "SIGKILL: sound and clean after the check" sound fs.img
check "SIGKILL: the tools take the volume again" bash -c "\"$HPFS_BIN/hpfs-rm\" -r fs.img /before-kill.bin /made-before-kill"

# Extended attributes: put by hpfs-put from the source's user.* ones, set
# through the mount, and read back through a new mount.
echo ea > ea.txt
if python3 -c "import os; os.setxattr('ea.txt', 'user..LONGNAME', b'A long name'); os.setxattr('ea.txt', 'user.BIN', bytes(range(256)))" 2>/dev/null; then
  check "hpfs-put of a file with extended attributes" "$HPFS_BIN/hpfs-put" fs.img ea.txt /
  check "hpfs-ls counts their size" bash -c "\"$HPFS_BIN/hpfs-ls\" -l fs.img /ea.txt | awk '{ exit !(\$3 > 256) }'"
  "$FUSE" fs.img "$W/mnt"
  xpid=$(server_pid "$W/mnt")
  check "the mount shows them" python3 -c "import os; f = 'mnt/ea.txt'; assert sorted(os.listxattr(f)) == ['user..LONGNAME', 'user.BIN']; assert os.getxattr(f, 'user.BIN') == bytes(range(256))"
  check "one set through the mount" python3 -c "import os; os.setxattr('mnt/ea.txt', 'user..TYPE', b'Plain Text')"
  fusermount3 -u mnt
  gone "$xpid"
  "$FUSE" fs.img "$W/mnt"
  xpid=$(server_pid "$W/mnt")
  check "it is there after a new mount" python3 -c "import os; assert os.getxattr('mnt/ea.txt', 'user..TYPE') == b'Plain Text'"
  check "removed through the mount" python3 -c "import os; os.removexattr('mnt/ea.txt', 'user..TYPE'); assert 'user..TYPE' not in os.listxattr('mnt/ea.txt')"
  rm mnt/ea.txt
  fusermount3 -u mnt
  gone "$xpid"
  check "after the extended attributes: sound" sound fs.img
else
  echo "note: this file system keeps no user extended attributes; hpfs-put's copy of them is not tried"
fi

# -o ro: nothing changes.
before=$(md5sum < fs.img)
"$FUSE" -o ro fs.img "$W/mnt" 2> ro.err
check "-o ro: mounted" mountpoint -q mnt
check "-o ro: a new file is refused" bash -c "! touch '$W/mnt/new-file' 2>/dev/null"
check "-o ro: a removal is refused" bash -c "! rm '$W/mnt/new/copy.bin' 2>/dev/null && [ -f '$W/mnt/new/copy.bin' ]"
rpid=$(server_pid "$W/mnt")
fusermount3 -u mnt
gone "$rpid"
check "-o ro: the image unchanged" [ "$(md5sum < fs.img)" = "$before" ]
# An 8 GiB partition of a disk image, named with --partition.
truncate -s 8200M disk.img
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q disk.img
feed y "$PELMARK" --drive C=disk.img,part=1 C: BIG > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
"$FUSE" --partition 1 disk.img "$W/mnt"
ppid_=$(server_pid "$W/mnt")
check "8 GiB partition: df shows its size" bash -c "[ \$(df -B1M --output=size mnt | tail -1) -gt 8000 ]"
check "8 GiB partition: cp and mkdir" bash -c "mkdir mnt/p && cp src/tree/big.bin mnt/p/"
fusermount3 -u mnt
gone "$ppid_"
check "8 GiB partition: read back after the unmount" bash -c "\"$GET\" --partition 1 disk.img /p/big.bin - | cmp -s - src/tree/big.bin"
rm -f disk.img

# Filled to the last sector it can give, then emptied: every sector free
# again, as on the volume before anything was written.
"$FUSE" fs.img "$W/mnt"
fpid=$(server_pid "$W/mnt")
dd if=/dev/zero of=mnt/fill bs=1M 2> dd.err || true
check "filling: the volume says it is full" grep -q 'No space left' dd.err
i=0; while echo x 2>/dev/null > "mnt/s$i"; do i=$((i + 1)); done
check "filled: less than 16 KiB left" [ "$(df -B1 --output=avail mnt | tail -1)" -lt 16384 ]
check "filled: what was written reads back" bash -c "cmp -n \$(stat -c %s mnt/fill) mnt/fill /dev/zero"
check "emptied with rm -r" bash -c "rm -r mnt/* && [ -z \"\$(ls -A mnt)\" ]"
fusermount3 -u mnt
gone "$fpid"
check "filled and emptied: sound" sound fs.img
check "emptied: no file or directory left" grep -q 'audit ok: 0 files, [01] directories' audit.out

finish
