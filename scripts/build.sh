#!/usr/bin/env bash
# build.sh [plain|asan|release|packaging]: configures and builds one build
# directory, with compiler warnings as errors (HPFS_WERROR):
#   plain      build/            RelWithDebInfo, the everyday build
#   asan       build-asan/       Debug under AddressSanitizer and UBSan
#   release    build-release/    Release
#   packaging  build-packaging/  Debian's packaging flags (dpkg-buildflags),
#                                as a package build would configure it
# HPFS_JOBS sets the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
jobs=${HPFS_JOBS:-$(nproc)}
common=(-DHPFS_WERROR=ON -DBUILD_TESTING=ON)
case $kind in
  plain)     dir=build;           args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)      dir=build-asan;      args=(-DCMAKE_BUILD_TYPE=Debug -DHPFS_SANITIZE=ON) ;;
  release)   dir=build-release;   args=(-DCMAKE_BUILD_TYPE=Release) ;;
  packaging)
    command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags not found (apt-get install dpkg-dev)" >&2; exit 1; }
    # debhelper passes CPPFLAGS inside CFLAGS and CXXFLAGS, with no build
    # type of CMake's own on top.
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    dir=build-packaging
    args=(-DCMAKE_BUILD_TYPE=None
          "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
          "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
          "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
          "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)") ;;
  *) echo "usage: build.sh [plain|asan|release|packaging]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" "${common[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
