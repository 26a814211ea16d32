#!/usr/bin/env bash
# Checks that every program a script runs from a build tree ("build/release/…"
# or "$build/…") is a program of the build tree BUILD, which has the same
# layout. A program moved to another folder otherwise breaks the script
# unnoticed.
#
#   check_script_programs.sh BUILD SCRIPT...
set -uo pipefail
build=$1
shift
status=0
for script in "$@"; do
  while read -r place; do
    program=${place#build/release/}
    program=${program#\$build/}
    if [ ! -x "$build/$program" ]; then
      echo "$script runs $place, which is not a program of the build" >&2
      status=1
    fi
  done < <(grep -oE '(build/release|\$build)/[A-Za-z0-9_./-]+' "$script" | grep -v '/$' | sort -u)
done
exit $status
