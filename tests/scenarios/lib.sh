# Shared helpers for the shell scenarios. Source it; it sets -eu and a
# scratch directory $W that is removed on exit.
set -euo pipefail
: "${HPFS_BIN:?HPFS_BIN must name the bin directory of the build (the programs)}"
: "${HPFS_TEST_BIN:?HPFS_TEST_BIN must name the tests/bin directory of the build (the test helpers)}"
HPFS_SHARED=${HPFS_SHARED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/shared}
W=$(mktemp -d "${TMPDIR:-/tmp}/hpfs-scenario.XXXXXX")
trap 'rm -rf "$W"' EXIT
fails=0
passes=0

skip() { echo "SKIP: $*"; exit 77; }
# need TOOL...: skips when an outside tool is missing; a program of the
# build that is missing is a failure, never a skip.
need() {
  local t
  for t in "$@"; do
    case $t in
      "$HPFS_BIN"/*|"$HPFS_TEST_BIN"/*) [ -x "$t" ] || { echo "FAIL: $t was not built"; exit 1; } ;;
      *) command -v "$t" >/dev/null 2>&1 || [ -x "$t" ] || skip "$t not available" ;;
    esac
  done
}
# feed INPUT COMMAND...: runs COMMAND with INPUT as its standard input (a
# pipe, no newline added); the status is COMMAND's. Not printf | COMMAND:
# under pipefail a COMMAND that exits without reading makes printf die of
# SIGPIPE, and the pipeline then fails with 141 however COMMAND ended.
feed() { local input=$1; shift; "$@" < <(printf '%s' "$input"); }
ok() { passes=$((passes + 1)); echo "ok: $*"; }
bad() { fails=$((fails + 1)); echo "FAIL: $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
finish() { echo "$passes passed, $fails failed"; [ "$fails" = 0 ]; }

# runs_of IMAGE PATH: how many pieces a file's data lies in (runs that
# touch counted as one), as readprobe lists its runs.
runs_of() {
  "$HPFS_TEST_BIN/readprobe" runs "$1" "$2" | sed 's/.* runs \(.*\) allocs.*/\1/' |
    awk '{ n = 0; last = -2; for (i = 1; i <= NF; i++) { split($i, p, "-"); if (p[2] == "") p[2] = p[1];
           if (p[1] != last + 1) n++; last = p[2] } print n }'
}
# sectors IMAGE FIRST COUNT [OFFSET_SECTORS]: the bytes of a sector run.
sectors() { dd if="$1" bs=512 skip=$(( ${4:-0} + $2 )) count="$3" status=none; }
# zero_sectors IMAGE FIRST COUNT [OFFSET_SECTORS]
zero_sectors() { dd if=/dev/zero of="$1" bs=512 seek=$(( ${4:-0} + $2 )) count="$3" conv=notrunc status=none; }
# vm IMAGE SCRIPT-TEXT [hpfs-vm options...]: runs a guest script on the image.
# A failed run shows the end of its log, which the scratch directory's
# removal would otherwise take with it.
vm() {
  local img=$1 text=$2 rc=0; shift 2
  printf '%s\n' "$text" > "$W/vm.sh"
  hpfs_vm "$@" "$img" "$W/vm.sh" > "$W/vm.log" 2>&1 || rc=$?
  [ "$rc" = 0 ] || { echo "hpfs-vm exited with $rc; the end of its log:"; tail -n 15 "$W/vm.log"; }
  return "$rc"
}
# hpfs_vm [hpfs-vm options...] IMAGE SCRIPT: hpfs-vm, its report on stdout
# and its status. The guest runs under software emulation; on a starved
# host its kernel reports a stall with a bare "Call Trace:", or at boot
# misses the emulated timer ("MP-BIOS bug: 8254 timer not connected") or
# finds its clock source skewed, which the judge counts as complaints
# although no line names hpfs. A run whose mount, script and unmount all
# succeeded and whose only kernel lines are such reports of the host's
# load is run once more, on the image as it was before (only IMAGE is put
# back, not the images of --disk).
hpfs_vm() {
  local img=${*: -2:1} try rc
  cp --sparse=always "$img" "$W/vm-before.img"
  for try in 1 2; do
    rc=0
    "$HPFS_SHARED/tools/hpfs-vm" "$@" > "$W/vm-run.log" 2>&1 || rc=$?
    [ "$try" = 1 ] && load_stall "$W/vm-run.log" || break
    echo "note: the guest kernel reported a stall of the host, not of the volume; run again" >&2
    cp --sparse=always "$W/vm-before.img" "$img"
  done
  rm -f "$W/vm-before.img"
  cat "$W/vm-run.log"
  return "$rc"
}
# load_stall LOG: an hpfs-vm report of a sound run whose kernel lines all
# come from a starved guest: bare call traces, the missed boot timer, a
# clock source found skewed.
load_stall() {
  local lines
  grep -q 'mount ok, script rc=0, umount ok, kernel hpfs messages: [1-9]' "$1" || return 1
  lines=$(sed -n '/^--- kernel messages mentioning hpfs/,/^hpfs-vm: /p' "$1" | sed '1d;$d')
  [ -n "$lines" ] && ! grep -qi hpfs <<< "$lines" &&
    ! grep -qvE '^ *<[0-9]+>\[ *[0-9.]+\] (Call Trace:|\.*MP-BIOS bug: 8254 timer not connected to IO-APIC|clocksource: .*)$' <<< "$lines"
}
# A guest script judging many images in one boot: every disk of --disk
# mounted read-only under check=strict, "--- DEVICE" and the md5sum of
# every file on it, then "--- end".
JUDGE_DISKS_GUEST='set -e
for d in $HPFS_DISKS; do
  case $d in /*) ;; *) d=/dev/$d ;; esac
  mkdir -p /judge; mount -t hpfs -o ro,check=strict $d /judge
  echo "--- $d"; (cd /judge && find . -type f -exec md5sum {} + | sort -k2)
  umount /judge
done
echo "--- end"'
have_vm() { [ -x "$HPFS_SHARED/tools/hpfs-vm" ] && [ -z "${HPFS_NO_VM:-}" ]; }

# Loop devices and mounts of scenarios that need root: after loop_devices,
# `attach VAR IMAGE [losetup options]` puts a new loop device in VAR and
# `mount_at DEVICE DIR` mounts it (neither in a subshell, so that they are
# remembered), and the exit unmounts every mount, detaches every loop
# device and removes the scratch directory.
loop_devices() {
  loops=()
  mounts=()
  trap loop_cleanup EXIT
}
loop_cleanup() {
  local m l
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$W"
}
attach() { local var=$1 l; shift; l=$(losetup -f --show "$@") || return 1; loops+=("$l"); printf -v "$var" '%s' "$l"; }
mount_at() { mkdir -p "$2"; mount "$1" "$2" && mounts+=("$2"); }

# A volume the Linux driver fills in one boot, and what the guest says of
# it. driver_fill IMAGE WORKLOAD: runs the guest script WORKLOAD on
# partition 1 of IMAGE, writable and under check=strict, after set -e and
# these functions of its own:
#   fact WORDS...   a line the host reads back ("fact WORDS...")
#   facts FILE...   "file INODE SIZE ATIME MTIME CTIME FILE" for each (the
#                   inode is the file's fnode sector)
#   chunks FILE N   N chunks of 2048 bytes, 'A', 'B', ..., each followed on
#                   the disk by a file of its own, so that every chunk is a run
# True when the mount, the script and the unmount succeeded and the kernel
# said nothing of hpfs; the facts are then in $W/facts.txt, and the root's
# fact among them.
driver_fill() {
  local img=$1 workload=$2 guest
  guest=$(cat <<'GUEST'
set -e
fact() { printf 'fact %s\n' "$*"; }
facts() { for f in "$@"; do fact file $(stat -c '%i %s %X %Y %Z' "$f") "$f"; done; }
chunks() { i=0; while [ $i -lt $2 ]; do
  dd if=/dev/zero bs=2048 count=1 2>/dev/null | tr '\0' "$(printf "\\$(printf %o $((65 + i)))")" >> $1
  sync; dd if=/dev/zero bs=512 count=1 of=$1.gap$i 2>/dev/null; sync; i=$((i + 1)); done; }
GUEST
)
  vm "$img" "$guest"$'\n'"$workload" --rw --check strict --partition 1 || { tail -30 "$W/vm.log"; return 1; }
  grep -q "mount ok, script rc=0, umount ok, kernel hpfs messages: 0" "$W/vm.log" || { tail -30 "$W/vm.log"; return 1; }
  sed -n 's/^fact //p' "$W/vm.log" > "$W/facts.txt"
  grep -q '^root ' "$W/facts.txt"
}

# Full-screen programs in tmux terminals. terminal_sessions NAME COLUMNS
# ROWS [HISTORY]: sessions of COLUMNS x ROWS, their server in $W and killed
# on exit; screen captures HISTORY lines above the visible ones too.
#   start COMMAND...  runs COMMAND (words joined, as a shell reads them) in
#                     $W in a new session $S, then "EXIT=status". Each run
#                     gets a session of its own, made before the last one
#                     is killed: killing the server's only session and
#                     starting another at once races with the server's exit.
#   screen            what session $S shows
#   wait_for TEXT     until the screen shows TEXT (at most 30 s); else the
#                     screen is printed and the status is 1
# A script that wants more of start calls session_start from its own.
terminal_sessions() {
  term_base=$1-$$ term_columns=$2 term_rows=$3 term_history=${4:-0}
  runs=0 S=$1-$$-0
  export TMUX_TMPDIR="$W"
  # The server is given a moment to go before its directory does.
  trap 'tmux kill-server 2>/dev/null || true; sleep 0.3; rm -rf "$W"' EXIT
  start() { session_start "$@"; }
  screen() {
    if [ "$term_history" -gt 0 ]; then tmux capture-pane -p -t $S -S -"$term_history"; else tmux capture-pane -p -t $S; fi
  }
  wait_for() { for _ in $(seq 300); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
    echo "screen (wanted: $1):"; screen; return 1; }
}
session_start() {
  local old=$S; runs=$((runs + 1)); S=$term_base-$runs
  tmux new-session -d -s $S -x "$term_columns" -y "$term_rows" "cd '$W' && $*; echo EXIT=\$?; sleep 60"
  tmux kill-session -t "$old" 2>/dev/null || true
}
