#!/usr/bin/env bash
# include_direction.sh [ROOT]: every #include "dir/..." of a source folder
# must name a folder that the folder may use. The table is the layer map of
# docs/architecture.md; a folder that is not in it fails too, so a new
# library has to be placed before it builds into the tree.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

declare -A may=(
  [platform]="platform"
  [ondisk]="ondisk"
  [cmdline]="cmdline"
  [drive]="platform ondisk drive"
  [hpfs]="platform ondisk drive hpfs hpfs_boot"  # hpfs_boot: the assembled bootstraps
  [display]="platform ondisk drive display"
  [fat]="platform ondisk drive fat"
  [assemble]="platform ondisk drive hpfs assemble"
  [editor]="platform ondisk drive hpfs display editor"
  [optimize]="platform ondisk drive optimize"
  [defrag]="platform cmdline ondisk drive hpfs codepage optimize fsglue defrag"
  [format]="platform cmdline ondisk drive hpfs display assemble format"
  [bootfix]="platform ondisk drive hpfs display bootfix"
  [bootblock]="platform ondisk drive hpfs display bootblock"
  [codepage]="platform ondisk drive hpfs codepage"
  [engine]="platform ondisk drive hpfs engine"
  [readtools]="platform cmdline ondisk drive hpfs codepage readtools"
  [info]="platform cmdline ondisk drive hpfs display info"
  [fsglue]="platform ondisk drive hpfs codepage engine fsglue"
  [filetools]="platform ondisk drive hpfs codepage readtools fsglue filetools"
  [fuse]="platform ondisk drive hpfs codepage readtools fsglue fuse"
  [undelete]="platform cmdline ondisk drive hpfs codepage undelete"
  [fsck]="platform cmdline ondisk drive hpfs assemble fsck"
  [edit]="platform cmdline ondisk drive hpfs display editor edit"
)
# Folders that are no library: anything may be used from them.
free="tests bench scripts cmake docs build"

bad=0
cd "$root" || exit 2
for dir in */; do
  dir=${dir%/}
  case " $free " in *" $dir "*) continue ;; esac
  [[ $dir == build* ]] && continue
  if ! find "$dir" \( -name '*.cpp' -o -name '*.h' \) -print -quit | grep -q .; then continue; fi
  if [ -z "${may[$dir]+x}" ]; then
    echo "$dir/: a source folder missing from the layer table (tests/layers/include_direction.sh, docs/architecture.md)"
    bad=1; continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/.*#include +"([^/"]+)\/.*/\1/' <<<"$rest")
    case " ${may[$dir]} " in *" $target "*) ;; *)
      echo "$file:$line: $dir/ may not include $target/ (allowed: ${may[$dir]})"; bad=1 ;;
    esac
  done < <(grep -rn -E '^[[:space:]]*#[[:space:]]*include +"[^/"]+/' --include='*.cpp' --include='*.h' "$dir")
done
exit $bad
