#!/usr/bin/env bash
# test.sh [KIND...]: builds each kind of scripts/build.sh and runs every
# CTest test in it; without arguments the plain build and the
# AddressSanitizer/UBSan build. Exit status is nonzero when any fails.
# HPFS_JOBS sets the number of parallel jobs (default: all processors).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=${HPFS_JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(plain asan)
rc=0
times=()
for kind in "${kinds[@]}"; do
  case $kind in
    plain) dir=build ;;
    asan) dir=build-asan ;;
    release) dir=build-release ;;
    packaging) dir=build-packaging ;;
    *) echo "unknown build kind $kind" >&2; exit 2 ;;
  esac
  echo "== $kind build"
  start=$SECONDS
  bash scripts/build.sh "$kind" || { echo "build failed ($kind)"; exit 1; }
  built=$SECONDS
  echo "== $kind tests"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error || rc=1
  times+=("$kind: build $((built - start)) s, tests $((SECONDS - built)) s")
done
echo "== times (${jobs} jobs)"
printf '   %s\n' "${times[@]}"
exit $rc
