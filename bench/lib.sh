# Measuring helpers shared by the benchmarks; sourced, not run.

# measure COMMAND...: best wall time of five runs (SECONDS_) and the
# largest peak resident set (PEAK_KB); output to /dev/null. A function
# named by BEFORE_RUN (when set) runs before each run, outside the timing,
# e.g. to start from a fresh image.
measure() {
  local best="" peak=0 s e d kb
  for _ in 1 2 3 4 5; do
    [ -z "${BEFORE_RUN:-}" ] || "$BEFORE_RUN"
    s=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o mem.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; exit 1; }
    e=$EPOCHREALTIME
    d=$(awk "BEGIN{printf \"%.4f\", $e - $s}")
    read -r kb < mem.txt
    if [ -z "$best" ] || awk "BEGIN{exit !($d < $best)}"; then best=$d; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  SECONDS_=$best PEAK_KB=$peak
}
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }
verdict() { awk "BEGIN{ print ($1) ? \"meets target\" : \"MISSES target\" }"; }
