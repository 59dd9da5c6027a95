#!/usr/bin/env bash
# Starts or stops the private Wine session the Windows tests run in.
#   wine-session.sh start PREFIX   creates PREFIX if needed and starts a
#                                  persistent wineserver for it
#   wine-session.sh stop PREFIX    stops that wineserver
# Wine's helper processes outlive the command that started them; their output
# goes to PREFIX.log, so that they never hold a caller's pipe open (ctest and
# ninja wait for every writer of a pipe to exit).
set -euo pipefail
action=${1:?usage: wine-session.sh start|stop PREFIX}
prefix=${2:?usage: wine-session.sh start|stop PREFIX}
prefix=$(realpath -m "$prefix")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
log=$prefix.log

case $action in
  start)
    mkdir -p "$(dirname "$prefix")"
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >>"$log" 2>&1 </dev/null
    fi
    # Fails harmlessly when the server already runs.
    wineserver -p >>"$log" 2>&1 </dev/null || true
    # Returns once the server answers.
    wine cmd /c exit >>"$log" 2>&1 </dev/null
    ;;
  stop)
    if [ -d "$prefix" ]; then wineserver -k >>"$log" 2>&1 </dev/null || true; fi
    ;;
  *)
    echo "usage: wine-session.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
