#!/usr/bin/env bash
# The site builds on a fresh machine, not only where an earlier build left its files behind:
# a browser build configured afresh knows how to make every file it needs (a dry run, no compiling).
set -euo pipefail
SOURCE=$1
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
cd "$SOURCE"
cmake --preset web -B "$fresh" >"$fresh/configure.log" 2>&1 ||
  { cat "$fresh/configure.log"; echo "FAIL: the browser build does not configure afresh"; exit 1; }
ninja -C "$fresh" -n >"$fresh/dry-run.log" 2>&1 ||
  { tail -n 5 "$fresh/dry-run.log"; echo "FAIL: a fresh browser build cannot make the site"; exit 1; }
