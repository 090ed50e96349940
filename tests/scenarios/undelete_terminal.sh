#!/usr/bin/env bash
# hpfs-undelete in a real terminal (a tmux pane): the scan draws a progress
# bar on standard error, rewritten in place with carriage returns up to
# 100%, and clears it before the listing; with its output in a pipe or a
# file there is no bar, though standard error is still the terminal.
. "$(dirname "$0")/lib.sh"
U="$HPFS_BIN/hpfs-undelete"
need "$U" tmux script zcat
cd "$W"
zcat "$HPFS_SRC/tests/hpfs/fixtures/linux_deleted.img.gz" > d.img
sock="$W/tmux.sock"
t() { tmux -S "$sock" "$@"; }
t new-session -d -x 120 -y 40 "bash --norc --noprofile" || skip "tmux cannot start a session"
trap 't kill-server 2>/dev/null; rm -rf "$W"' EXIT
wait_for() { for _ in $(seq 150); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# Both streams on the terminal; script(1) keeps every byte the program
# wrote to it, so the bar is seen however fast the scan is.
t send-keys "cd '$W' && script -qfec \"'$U' d.img\" typescript > /dev/null; echo done > done.txt" Enter
wait_for done.txt
check "terminal: the bar was drawn" grep -qa 'scanning \[' typescript
check "terminal: up to 100%" grep -qa 'scanning \[#*\] 100%' typescript
check "terminal: rewritten in place" grep -qa $'\rscanning' typescript
check "terminal: the listing follows" grep -qa 'file recoverable' typescript
t send-keys "clear; '$U' d.img; echo rc=\$? > rc1.txt" Enter
wait_for rc1.txt
t capture-pane -p -S -200 > pane.txt
check "terminal: status 0" grep -qx 'rc=0' rc1.txt
check "terminal: the heading on the screen" grep -q 'FNODE' pane.txt
check "terminal: nothing of the bar left on the screen" bash -c "! grep -q 'scanning' pane.txt"

# Output into a pipe or a file: no bar, standard error a terminal all the same.
t send-keys "clear; script -qfec \"'$U' d.img | head -2; '$U' d.img > list.txt\" piped > /dev/null; echo done > done2.txt" Enter
wait_for done2.txt
check "pipe: no bar" bash -c "! grep -qa 'scanning' piped"
check "pipe: the heading came through" grep -qa 'FNODE' piped
check "file: the whole listing, no bar" bash -c "grep -q 'file recoverable' list.txt && ! grep -q scanning list.txt"
finish
