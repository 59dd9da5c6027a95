#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest:   wine-run.sh WINE PROGRAM [ARGS...]
# and runs it once more, saying so, only when Wine itself failed:
#   - Wine's loader died of SIGSEGV (status 139). 32-bit Wine now and then
#     does at process exit, in its own signal handling, while the program's
#     threads are still being ended; a fault of the Windows program ends it
#     with the exception's code instead (status 5 for an access violation).
#   - Wine could not load the program and fell back to its start.exe, which
#     prints "ShellExecuteEx failed:" (seen under heavy load) before any of
#     the program's code has run.
# After a second run its status alone decides: when it is not 0 this script
# ends by a signal (SIGSEGV for 139), which ctest counts as a failure whatever
# the first run printed.
set -uo pipefail
wine=${1:?usage: wine-run.sh WINE PROGRAM [ARGS...]}
shift
log=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$log"' EXIT

run() {
  "$wine" "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
}

wine_failed() {
  [ "$status" = 139 ] && return 0
  [ "$status" != 0 ] && grep -q "ShellExecuteEx failed:" "$log"
}

run "$@"
if ! wine_failed; then exit "$status"; fi
echo "wine-run.sh: Wine failed to run $1 (status $status); running it once more"
run "$@"
[ "$status" = 0 ] && exit 0
echo "wine-run.sh: $1 failed again (status $status)"
rm -f "$log"
trap - EXIT
if [ "$status" = 139 ]; then kill -SEGV $$; else kill -ABRT $$; fi
exit "$status"
