#!/bin/sh
# The Wine session of the Windows program's tests (ctest fixture).
#   wine-session.sh start WINE WINESERVER   server that stays up; prefix ready
#   wine-session.sh stop  WINE WINESERVER   server stopped
# WINEPREFIX names the tests' own prefix.
set -eu
action=$1 wine=$2 wineserver=$3

case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server that outlives its programs, so that each run of the program
    # costs tens of milliseconds instead of a server start. Status 2: one is
    # running already. It and the services wineboot starts must not hold
    # ctest's pipes open.
    "$wineserver" -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
    # Creates or updates the prefix: 10-30 seconds the first time.
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop WINE WINESERVER" >&2
    exit 2
    ;;
esac
