#!/usr/bin/env bash
# install.sh BUILD_DIR SOURCE_DIR INSTALL_LIST
# Installs the build into a scratch prefix with `cmake --install`, then
# checks the prefix as a user would meet it, in a clean environment (no
# LD_LIBRARY_PATH; PATH holds the prefix and the system only):
#   - every program, library, man page and document of INSTALL_LIST is
#     there, and bin/ and sbin/ hold nothing else;
#   - every RUNPATH installed is relative to $ORIGIN (and none, installed
#     or in the build tree, has an empty entry), and every library a
#     program or library needs resolves, ours inside the prefix and nothing
#     into the build or source tree;
#   - every program answers --help with exit status 0;
#   - the README's examples run with the installed programs, and mkfs -t
#     hpfs finds mkfs.hpfs in the prefix's sbin.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
list=$3
for tool in readelf ldd sfdisk mkfs; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not available"; exit 77; }
done
[ -s "$list" ] || { echo "FAIL: $list is missing or empty"; exit 1; }

W=$(mktemp -d "${TMPDIR:-/tmp}/hpfs-install.XXXXXX")
trap 'rm -rf "$W"' EXIT
prefix=$W/prefix
fails=0
bad() { fails=$((fails + 1)); echo "FAIL: $*"; }
# listed WORD LIST...: whether WORD is one of LIST.
listed() { local w=$1 x; shift; for x in "$@"; do [ "$x" = "$w" ] && return 0; done; return 1; }

if ! cmake --install "$build" --prefix "$prefix" > "$W/install.log" 2>&1; then
  cat "$W/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
prefix=$(cd "$prefix" && pwd -P)
clean=(env -i "HOME=$W" LANG=C "PATH=$prefix/bin:$prefix/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")

programs=() objects=() ours=()
while read -r kind path; do
  [ -n "$kind" ] || continue
  case $kind in
    program) [ -x "$prefix/$path" ] || bad "program $path not installed"
             programs+=("$path"); objects+=("$path") ;;
    library) [ -f "$prefix/$path" ] || bad "library $path not installed"
             objects+=("$path"); ours+=("$(basename "$path")") ;;
    file)    [ -s "$prefix/$path" ] || bad "$path not installed" ;;
    *)       bad "unknown line in $list: $kind $path" ;;
  esac
done < "$list"
[ ${#programs[@]} -gt 0 ] || bad "$list names no program"

# Nothing but the programs on a user's PATH: no test binary or helper.
for dir in bin sbin; do
  [ -d "$prefix/$dir" ] || continue
  for f in "$prefix/$dir"/*; do
    rel=${f#"$prefix/"}
    listed "$rel" "${programs[@]}" || bad "$rel is installed but is not a program"
  done
done

# An empty RUNPATH entry is the current directory to the loader: a
# program run beside an untrusted image would load libraries from there.
# Checked in the build tree too, where build/bin is on users' PATH.
for obj in "${objects[@]}"; do
  case $obj in
    */lib*.so) file=$build/$obj ;;
    *) file=$build/bin/$(basename "$obj") ;;
  esac
  [ -e "$file" ] || { bad "$file missing in the build tree"; continue; }
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  if [ -n "$runpath" ]; then
    case ":$runpath:" in
      *::*) bad "${file#"$build/"} has an empty RUNPATH entry: [$runpath]" ;;
    esac
  fi
done

for obj in "${objects[@]}"; do
  file=$prefix/$obj
  [ -e "$file" ] || continue
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  IFS=: read -ra entries <<< "$runpath"
  for e in "${entries[@]}"; do
    case $e in
      '$ORIGIN'|'$ORIGIN/'*) ;;
      *) bad "$obj has the RUNPATH entry $e" ;;
    esac
  done
  "${clean[@]}" ldd "$file" > "$W/ldd.out" 2>&1 || { cat "$W/ldd.out"; bad "ldd $obj"; continue; }
  while read -r name arrow where _; do
    [ "$arrow" = "=>" ] || continue
    if [ "$where" = "not" ]; then bad "$obj: $name not found"; continue; fi
    real=$(readlink -f "$where")
    case $real in
      "$build"/*|"$src"/*) bad "$obj: $name resolves into the build or source tree ($real)" ;;
    esac
    if listed "$name" "${ours[@]}"; then
      case $real in
        "$prefix"/*) ;;
        *) bad "$obj: $name resolves outside the prefix ($real)" ;;
      esac
    fi
  done < "$W/ldd.out"
done

for p in "${programs[@]}"; do
  if ! "${clean[@]}" "$prefix/$p" --help > "$W/help.out" 2>&1; then
    cat "$W/help.out"
    bad "$p --help exits with a failure"
  elif [ ! -s "$W/help.out" ]; then
    bad "$p --help prints nothing"
  else
    echo "ok: $p --help"
  fi
done

# The README's examples: the indented block after "Examples:", each line
# run by its own shell in a scratch directory, by name through PATH.
mkdir "$W/readme"
awk '/^Examples:$/ { on = 1; next }
     on && /^    / { sub(/^    /, ""); print; next }
     on && NF { exit }' "$src/README.md" > "$W/examples.sh"
[ -s "$W/examples.sh" ] || bad "README.md has no Examples block"
while IFS= read -r line; do
  if (cd "$W/readme" && "${clean[@]}" bash -c "set -o pipefail; $line" < /dev/null > "$W/example.out" 2>&1); then
    echo "ok: README: $line"
  else
    cat "$W/example.out"
    bad "README example fails from the installed prefix: $line"
  fi
done < "$W/examples.sh"

truncate -s 8M "$W/mkfs.img"
if "${clean[@]}" mkfs -t hpfs -L FROMSBIN "$W/mkfs.img" > "$W/mkfs.out" 2>&1; then
  echo "ok: mkfs -t hpfs"
else
  cat "$W/mkfs.out"
  bad "mkfs -t hpfs does not find the installed mkfs.hpfs"
fi

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "install into $prefix checked"
