#!/usr/bin/env bash
# Cost of one completion request, the command a shell runs on every Tab,
# next to /bin/true, release build. Target: within 1.5x of /bin/true.
exec "$(dirname "$0")/vs_true.sh" "__complete posts list --pl" '__complete ""'
