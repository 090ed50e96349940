#!/usr/bin/env bash
# The whole test suite: a plain build and an AddressSanitizer/UBSan build,
# each running every CTest test. Exit status is nonzero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rc=0
for kind in plain asan; do
  dir=build; [ $kind = asan ] && dir=build-asan
  echo "== $kind build"
  bash scripts/build.sh $kind || { echo "build failed ($kind)"; exit 1; }
  echo "== $kind tests"
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --no-tests=error || rc=1
done
exit $rc
