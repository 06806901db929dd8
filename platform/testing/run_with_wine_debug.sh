#!/bin/sh
# Runs a Windows test program under Wine with Wine's event log debug
# channel on and the program's standard error (where Wine writes its debug
# output) in a file that the program reads back: ARVIX_WINE_DEBUG_FILE
# names it. The file is shown when the program fails.
#   run_with_wine_debug.sh <wine> <program.exe> [arguments...]
set -u
wine=$1
program=$2
shift 2
log=$(mktemp "${TMPDIR:-/tmp}/arvix-wine-debug.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
rc=0
WINEDEBUG=+eventlog ARVIX_WINE_DEBUG_FILE=$log "$wine" "$program" "$@" 2>"$log" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "run_with_wine_debug: $program exited with $rc; Wine's debug output:" >&2
  tail -n 200 "$log" >&2
fi
exit "$rc"
