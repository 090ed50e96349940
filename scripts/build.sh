#!/usr/bin/env bash
# build.sh [plain|asan]: configures and builds build/ or build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
jobs=$(nproc)
case $kind in
  plain) cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
         cmake --build build -j"$jobs" ;;
  asan)  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHPFS_SANITIZE=ON >/dev/null
         cmake --build build-asan -j"$jobs" ;;
  *) echo "usage: build.sh [plain|asan]" >&2; exit 2 ;;
esac
