#!/usr/bin/env bash
# test_rules.sh BUILD_DIR SOURCE_DIR CTEST
# Fails when a CTest test of the build has no time limit or no kind label
# (unit, scenario, vm: cmake/hpfs.cmake), or when a shell scenario under
# tests/ is run by no test, so none hangs for CTest's 1500 s and none is
# left out unseen.
set -euo pipefail
build=$1 src=$(cd "$2" && pwd) ctest=$3
"$ctest" --test-dir "$build" --show-only=json-v1 > "${TMPDIR:-/tmp}/hpfs-tests.$$.json"
trap 'rm -f "${TMPDIR:-/tmp}/hpfs-tests.$$.json"' EXIT
python3 - "${TMPDIR:-/tmp}/hpfs-tests.$$.json" "$src" <<'PY'
import json, os, sys, glob
tests = json.load(open(sys.argv[1]))["tests"]
src = sys.argv[2]
kinds = {"unit", "scenario", "vm"}
bad = []
used = set()
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if not props.get("TIMEOUT") or float(props["TIMEOUT"]) <= 0:
        bad.append(f"{t['name']}: no TIMEOUT")
    labels = set(props.get("LABELS", []))
    if len(labels & kinds) != 1:
        bad.append(f"{t['name']}: labels {sorted(labels)} name no single kind of {sorted(kinds)}")
    for arg in t.get("command", []):
        used.add(os.path.realpath(arg))
for script in sorted(glob.glob(os.path.join(src, "tests", "**", "*.sh"), recursive=True)):
    if os.path.basename(script) == "lib.sh":  # sourced by the scenarios
        continue
    if os.path.realpath(script) not in used:
        bad.append(f"{os.path.relpath(script, src)} is run by no test")
for b in bad:
    print("FAIL:", b)
print(f"{len(tests)} tests checked, {len(bad)} problems")
sys.exit(1 if bad else 0)
PY
