#!/usr/bin/env bash
# Start-up cost of the program next to /bin/true: the version command and the
# root help screen, release build. Target: within 1.15x of /bin/true
# (bench/README.md, "Targets"; bench/round2.sh measures it interleaved).
exec "$(dirname "$0")/vs_true.sh" "version" "--help"
