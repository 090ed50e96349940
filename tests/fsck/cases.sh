#!/usr/bin/env bash
# The corpus of damaged volumes: every case under cases/f_NAME/ holds a
# script that damages a copy of the base volume (base.img.xz: formatted by
# pelmark, filled by the Linux kernel's HPFS driver with base-fill.vm; the
# guest's md5sums of every file are base.md5), the expected output of the
# first run of fsck.hpfs -y (expect.1) and of the second (expect.2), each
# ending with the exit status.
#
# For every case: fsck.hpfs -n leaves the image as it was (by checksum)
# and says what expect.1 says, answered no; -y gives expect.1, then
# expect.2. Then one hpfs-vm boot judges every fixed image: each is
# mounted with check=strict, every file it holds is read and its md5sum
# compared with base.md5 (or the case's expect.sums, for a case whose fix
# removes or renames files), and the kernel log must stay clean. A case
# with a file named novm leaves damage the checker does not repair and is
# not judged by the kernel.
#
# HPFS_FSCK_UPDATE=1 rewrites expect.1 and expect.2 from what the runs print.
# Arguments: case names to run (default: all).
. "$(dirname "$0")/../scenarios/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
FSCK="$HPFS_BIN/fsck.hpfs"
need "$FSCK" xz md5sum python3 cmp
poke() { python3 "$HERE/poke.py" image "$@"; }

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=($(cd "$HERE/cases" && ls -d f_*))
judged=()
for name in "${cases[@]}"; do
  dir="$HERE/cases/$name"
  mkdir -p "$W/$name" && cd "$W/$name"
  xz -dc "$HERE/base.img.xz" > image
  ( set -e; . "$dir/script" )
  before=$(md5sum < image)
  rc=0; "$FSCK" -n image > out.n 2>&1 || rc=$?; echo "Exit status is $rc" >> out.n
  check "$name: -n leaves the image as it was" [ "$before" = "$(md5sum < image)" ]
  for run in 1 2; do
    rc=0; "$FSCK" -y image > out.$run 2>&1 || rc=$?; echo "Exit status is $rc" >> out.$run
    if [ -n "${HPFS_FSCK_UPDATE:-}" ]; then cp out.$run "$dir/expect.$run"; fi
    if diff -u "$dir/expect.$run" out.$run > diff.$run; then ok "$name: run $run as expected"
    else bad "$name: run $run differs from expect.$run"; cat diff.$run; fi
  done
  # The -n run finds the first problem the -y run fixes; only the answer
  # differs. (The dirty flag is asked about only when fixes may be written.)
  grep -v 'dirty flag' out.1 | awk '/\? yes$/ { sub(/\? yes$/, "? no"); print; exit }' > y.cmp
  check "$name: -n reports what -y fixes" [ -z "$(grep -Fxvf out.n y.cmp)" ]
  [ -e "$dir/novm" ] || judged+=("$name")
  cd "$W"
done

# One boot judges up to 20 images, as many as hpfs-vm attaches.
judge() {
  local names=("$@") disks=() name i=0 dev want
  for name in "${names[@]}"; do disks+=(--disk "$W/$name/image"); done
  xz -dc "$HERE/base.img.xz" > "$W/boot.img"
  local guest=$JUDGE_DISKS_GUEST
  if ! vm "$W/boot.img" "$guest" --ro "${disks[@]}" --timeout 600; then
    bad "the kernel judged the fixed images ${names[*]}"
    return
  fi
  ok "the kernel mounted ${#names[@]} fixed images without a complaint"
  for name in "${names[@]}"; do
    dev=/dev/vd$(printf "\\x$(printf %x $((98 + i)))"); i=$((i + 1))
    sed -n "\\|^--- $dev\$|,/^--- /p" "$W/vm.log" | sed '1d;$d' > "$W/$name/guest.md5"
    want="$HERE/base.md5"; [ -e "$HERE/cases/$name/expect.sums" ] && want="$HERE/cases/$name/expect.sums"
    check "$name: every file read back with its checksum" diff "$want" "$W/$name/guest.md5"
  done
}
if [ ${#judged[@]} -gt 0 ] && have_vm; then
  for ((k = 0; k < ${#judged[@]}; k += 20)); do judge "${judged[@]:k:20}"; done
else
  echo "SKIP: the kernel's judgement (hpfs-vm not available)"
fi
finish
