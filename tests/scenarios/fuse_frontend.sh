#!/usr/bin/env bash
# hpfs-fuse's own side of a mount, over a volume kept in memory
# (hpfs-fuse-memory, a test build of the program): plain cp, mkdir, mv,
# rm, appends, truncation, cp -p and touch, chmod, renames that must not
# replace, a directory that is not empty, names that differ in case only
# and names the volume cannot hold; the same work on a host directory
# gives the same tree. The server goes into the background with the mount
# up and ends at fusermount3 -u; -f ends with 0.
. "$(dirname "$0")/lib.sh"
FUSE="$HPFS_TEST_BIN/hpfs-fuse-memory"
need "$FUSE" fusermount3 mountpoint md5sum python3
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
cd "$W"
mkdir mnt ref
trap 'mountpoint -q "$W/mnt" && fusermount3 -u "$W/mnt"; rm -rf "$W"' EXIT

tree() {
  (cd "$1" && find . -mindepth 1 -type d -printf 'dir %P\n' &&
     find . -type f -printf '%s %P\n' | while read -r s p; do
       echo "$s $(md5sum < "$p" | cut -c1-32) $p"; done) | LC_ALL=C sort
}

"$FUSE" -f x.img "$W/mnt" 2> fuse.err & pid=$!
for i in $(seq 1 100); do mountpoint -q mnt && break; sleep 0.1; done
mountpoint -q mnt || skip "FUSE mounts are not possible here: $(cat fuse.err)"

mkdir -p src/a/b/c src/many
for i in $(seq 1 200); do echo "n $i" > src/many/f$i; done
head -c 1500000 /dev/urandom > src/a/big
echo small > src/a/b/c/small
work() {
  cp -R src "$1/s" &&
  mkdir "$1/d" "$1/d/e" &&
  mv "$1/s/a/big" "$1/d/e/" &&
  mv "$1/s/many" "$1/d/many" &&
  rm "$1/d/many/f7" &&
  echo more >> "$1/d/many/f8" &&
  truncate -s 1000 "$1/d/e/big" &&
  truncate -s 5000 "$1/s/a/b/c/small" &&
  dd if=/dev/zero of="$1/d/e/big" bs=1 seek=200 count=10 conv=notrunc status=none &&
  rm -r "$1/s/a/b" &&
  cp "$1/d/e/big" "$1/copy"
}
work ref
check "cp, mkdir, mv, rm, appends and truncation" work mnt
check "the mount shows what the host directory has" diff <(tree ref) <(tree mnt)

check "names differ in case only: one file" bash -c "echo x > mnt/Case && echo y > mnt/CASE && [ \"\$(ls mnt | grep -ci '^case\$')\" = 1 ] && [ \"\$(cat mnt/case)\" = y ]"
check "the name keeps the case it was made with" bash -c "ls mnt | grep -qx Case"
check "a rename changes the case" bash -c "python3 -c 'import os; os.rename(\"mnt/Case\", \"mnt/cASE\")' && ls mnt | grep -qx cASE"
# mv tries a rename that must not replace, then compares the two names:
# another spelling of a file is a link to it, so both get through.
check "mv changes the case of a file's name" bash -c "mv mnt/cASE mnt/CaSe && [ \"\$(ls mnt | grep -i '^case\$')\" = CaSe ]"
check "another spelling reads the file, and cp takes it for the same file" \
  bash -c "[ \"\$(cat mnt/case)\" = y ] && ! cp mnt/CaSe mnt/case 2>/dev/null && [ \"\$(cat mnt/CaSe)\" = y ]"
check "a directory's case changes by rename(2)" bash -c "mkdir mnt/dcase && python3 -c 'import os; os.rename(\"mnt/dcase\", \"mnt/DCase\")' && ls mnt | grep -qx DCase && rmdir mnt/dcase"
check "mv -n does not replace" bash -c "echo 1 > mnt/one && echo 2 > mnt/two && mv -n mnt/one mnt/two; [ \"\$(cat mnt/two)\" = 2 ]"
check "mv replaces a file" bash -c "mv mnt/one mnt/two && [ \"\$(cat mnt/two)\" = 1 ] && [ ! -e mnt/one ]"
check "rmdir of a directory with entries fails" bash -c "! rmdir mnt/d 2>/dev/null && [ -d mnt/d ]"
check "a directory is not moved into itself" bash -c "! mv mnt/d mnt/d/e/ 2>/dev/null"
check "a backslash in a name is refused" bash -c "! touch 'mnt/back\\slash' 2>/dev/null"
check "a backslash as \\x5C is a name" bash -c "touch 'mnt/back\\x5Cslash' 2>/dev/null; true"
touch -d '2003-04-05 06:07:08' mnt/copy
check "touch sets the modification time" [ "$(stat -c %Y mnt/copy)" = "$(date -d '2003-04-05 06:07:08' +%s)" ]
cp -p src/a/b/c/small mnt/kept
check "cp -p keeps it" [ "$(stat -c %Y mnt/kept)" = "$(stat -c %Y src/a/b/c/small)" ]
chmod a-w mnt/kept
check "chmod a-w: the file reads as read-only" bash -c "[ \"\$(stat -c %a mnt/kept)\" = 444 ]"
check "chmod a-w: a write open fails (EACCES)" bash -c "! echo z 2>/dev/null >> mnt/kept"
chmod u+w mnt/kept
check "chmod u+w: writable again" bash -c "echo z >> mnt/kept"
check "chown to another user is refused" bash -c "! chown 12345 mnt/kept 2>/dev/null"
check "df answers" bash -c "df mnt > /dev/null"
check "a size past 4 GiB is refused (EFBIG)" bash -c "truncate -s 5G mnt/huge 2>&1 | grep -q 'too large'"
check "a write past 4 GiB is refused" bash -c "! dd if=/dev/zero of=mnt/huge bs=1 count=1 seek=4294967295 conv=notrunc status=none 2>/dev/null"
# Extended attributes as user.NAME.
cat > xattr.py <<'EOF'
import errno, os, sys
f = sys.argv[1]
os.setxattr(f, "user..LONGNAME", b"A long name")
os.setxattr(f, "user..TYPE", b"\xdf\xff\x00\x00")
assert os.getxattr(f, "user..LONGNAME") == b"A long name"
assert sorted(os.listxattr(f)) == ["user..LONGNAME", "user..TYPE"], os.listxattr(f)
try:
    os.setxattr(f, "user..TYPE", b"x", os.XATTR_CREATE); sys.exit("created over an existing one")
except FileExistsError:
    pass
try:
    os.setxattr(f, "user.NONE", b"x", os.XATTR_REPLACE); sys.exit("replaced a missing one")
except OSError as e:
    assert e.errno == errno.ENODATA, e
os.setxattr(f, "user..TYPE", b"replaced", os.XATTR_REPLACE)
assert os.getxattr(f, "user..TYPE") == b"replaced"
os.removexattr(f, "user..TYPE")
try:
    os.getxattr(f, "user..TYPE"); sys.exit("removed one still there")
except OSError as e:
    assert e.errno == errno.ENODATA, e
try:
    os.setxattr(f, "trusted.x", b"x"); sys.exit("a trusted attribute was kept")
except OSError as e:
    assert e.errno in (errno.ENOTSUP, errno.EPERM), e
EOF
check "extended attributes: set, list, get, create, replace, remove" python3 xattr.py mnt/copy

fusermount3 -u mnt
rc=0; wait "$pid" || rc=$?
check "-f: 0 after the unmount" [ "$rc" = 0 ]

rc=0; "$FUSE" x.img "$W/mnt" > out.txt 2> err.txt || rc=$?
check "in the background: 0 with the mount up" [ "$rc" = 0 ] && mountpoint -q mnt
fusermount3 -u mnt
check "unmounted" bash -c "! mountpoint -q mnt"
finish
