#!/usr/bin/env bash
# test.sh [KIND...]: builds each kind of scripts/build.sh and runs every
# CTest test in it; without arguments the plain build and the
# AddressSanitizer/UBSan build. Exit status is nonzero when any fails.
# HPFS_JOBS sets the number of parallel jobs (default: all processors).
# The images a passing build's tests leave in DIR/testwork are removed
# before the next build starts, so a run of every kind needs the disk space
# of one; a failing build keeps them for a look.
# The kernel's judgement of our volumes (the tests labelled vm: a guest under
# software emulation, most of a run's time) is taken in the plain and the
# sanitized builds; Release and packaging run every other test.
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
  echo "   free space: $(df -h --output=avail . | tail -1 | tr -d ' ')"
  select=()
  case $kind in release|packaging) select=(-LE '^vm$') ;; esac
  if ctest --test-dir "$dir" -j"$jobs" "${select[@]}" --output-on-failure --no-tests=error; then
    # Keep the directories: ctest runs each test in its own, made at configure.
    find "$dir/testwork" -mindepth 2 -delete 2>/dev/null || true
  else
    rc=1
  fi
  times+=("$kind: build $((built - start)) s, tests $((SECONDS - built)) s")
done
echo "== times (${jobs} jobs)"
printf '   %s\n' "${times[@]}"
exit $rc
