#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine.
set -euo pipefail
pkgs=(cmake make g++ libgtest-dev libgmock-dev googletest nasm
      fdisk dosfstools mtools util-linux tmux qemu-system-x86 xz-utils python3
      libblkid-dev libmount-dev zlib1g-dev e2fsprogs time dpkg-dev
      libfuse3-dev fuse3 fusefat fuse2fs)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
