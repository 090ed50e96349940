#!/usr/bin/env bash
# fsck.hpfs stopped by a real signal while it repairs: no fix begins after
# the signal, the one being written completes, the run ends with 32 (and
# 4: problems are left) as fsck(8) says, and the volume is left as a
# mountable one whose remaining damage a rerun fixes.
#
# The volume: the base volume with the run of /docs/report.txt shared with
# /docs/Notes.TXT (a fix of pass 2, then a restart) and most wholly free
# bytes of the band bitmap set to 0xAA, so that pass 3 finds some 6000 runs
# of lost space, each fixed on its own (sectors 1600-2047 stay free for
# the clone). The messages go to a pipe that is
# read slowly, so the run blocks at a known point of its output: the
# signal comes after the reader took 0, 100 000 and 300 000 bytes. At a
# terminal the signal (Ctrl-C) comes while a question waits for its
# answer, once before the first fix and once after the first was made.
#
# Every interrupted image must then show only lost space to -n, mount in
# hpfs-vm with check=strict with every file read back with its checksum,
# and need one more -y run and no third.
. "$(dirname "$0")/../scenarios/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
FSCK="$HPFS_BIN/fsck.hpfs"
need "$FSCK" xz md5sum python3
cd "$W"

damaged() {
  xz -dc "$HERE/base.img.xz" > "$1"
  python3 "$HERE/poke.py" "$1" u32 1113 72 976
  python3 - "$1" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(24 * 512)
    bitmap = bytearray(f.read(2048))
    for i, b in enumerate(bitmap):
        if b == 0xFF and (256 <= i < 1024 or 1040 <= i < 1800):
            bitmap[i] = 0xAA
    f.seek(24 * 512)
    f.write(bitmap)
EOF
}
status() { local rc=0; "$@" > /dev/null 2>&1 || rc=$?; echo $rc; }
# Only lost space left: the one finding a mount does not mind.
only_lost_space() {
  "$FSCK" -n "$1" > "$1.n" 2>&1
  ! grep -v -e '^Pass [123]: ' -e 'are used in the free-space bitmap but by nothing' -e '^$' \
         -e '^Restarting' -e ': [0-9]* directories, ' "$1.n"
}

# The uninterrupted run, for comparison.
damaged full.img
rc=$(status "$FSCK" -y full.img)
check "uninterrupted: fixed, 1" [ "$rc" = 1 ]
check "  ... and nothing left" [ "$(status "$FSCK" -y full.img)" = 0 ]

images=()
for taken in 0 100000 300000; do
  for sig in TERM INT; do
    img=pipe-$taken-$sig.img
    damaged "$img"
    fifo=$img.fifo; mkfifo "$fifo"
    "$FSCK" -y "$img" > "$fifo" 2>&1 & pid=$!
    exec 3< "$fifo"
    head -c "$taken" <&3 > "$img.out1"
    # The run is blocked on the full pipe, or about to be.
    sleep 0.3
    kill -$sig $pid
    cat <&3 > "$img.out2"; exec 3<&-
    rc=0; wait $pid || rc=$?
    cat "$img.out1" "$img.out2" > "$img.out"
    check "SIG$sig after $taken bytes: exit 32 + 4 + 1 ($rc)" [ "$rc" = 37 ]
    # No question is answered yes after the first one answered no.
    check "  ... no fix after the first question answered no" \
      bash -c "! sed -n '/? no\$/,\$p' '$img.out' | grep -q '? yes\$'"
    check "  ... some fixes made, some left" bash -c "grep -q '? yes\$' '$img.out' && grep -q '? no\$' '$img.out'"
    check "  ... only lost space left" only_lost_space "$img"
    images+=("$img")
  done
done

# Ctrl-C at a question of the terminal: the first (nothing changed) and,
# after answering the first one yes, the second.
if command -v tmux > /dev/null; then
  terminal_sessions fsck-int 200 50
  for answered in 0 1; do
    img=ask-$answered.img
    damaged "$img"
    cp "$img" "$img.before"
    # tee -i: Ctrl-C reaches the whole foreground group, tee too.
    start "'$FSCK' '$img' | tee -i '$img.out'; (exit \${PIPESTATUS[0]})"
    check "terminal $answered: the first question" wait_for 'Clone them<y>?'
    if [ $answered = 1 ]; then
      tmux send-keys -t $S y Enter
      check "terminal $answered: the next question" wait_for 'Mark them free<y>?'
    fi
    tmux send-keys -t $S C-c
    check "terminal $answered: interrupted, 32 + 4 ($answered fixes)" wait_for "EXIT=$((36 + answered))"
    check "  ... the question ended by the interrupt" grep -q 'interrupted!' "$img.out"
    if [ $answered = 0 ]; then
      check "  ... nothing written" cmp -s "$img" "$img.before"
    else
      check "  ... the clone made, only lost space left" only_lost_space "$img"
      images+=("$img")
    fi
    rm -f "$img.before"
  done
else
  echo "SKIP: tmux not available"
fi

if have_vm; then
  disks=()
  for img in "${images[@]}"; do disks+=(--disk "$W/$img"); done
  xz -dc "$HERE/base.img.xz" > boot.img
  guest=$JUDGE_DISKS_GUEST
  if vm boot.img "$guest" --ro "${disks[@]}" --timeout 600; then
    ok "the kernel mounted ${#images[@]} interrupted images without a complaint"
    i=0
    for img in "${images[@]}"; do
      dev=/dev/vd$(printf "\\x$(printf %x $((98 + i)))"); i=$((i + 1))
      sed -n "\\|^--- $dev\$|,/^--- /p" vm.log | sed '1d;$d' > "$img.md5"
      check "$img: every file read back with its checksum" diff "$HERE/cases/f_claimed_twice/expect.sums" "$img.md5"
    done
  else
    bad "the kernel judged the interrupted images"
  fi
else
  echo "SKIP: the kernel's judgement (hpfs-vm not available)"
fi

for img in "${images[@]}"; do
  check "$img: the rerun fixes the rest" [ "$(status "$FSCK" -y "$img")" = 1 ]
  check "$img: nothing for a third run" [ "$(status "$FSCK" -y "$img")" = 0 ]
done
finish
