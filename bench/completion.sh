#!/usr/bin/env bash
# Cost of one completion request, the command a shell runs on every Tab,
# next to /bin/true, release build. Target: within 1.15x of /bin/true
# (bench/README.md, "Targets"; bench/round2.sh measures it interleaved).
exec "$(dirname "$0")/vs_true.sh" "__complete posts list --pl" '__complete ""'
