#!/usr/bin/env bash
# Start-up cost of the program next to /bin/true: the version command and the
# root help screen, release build. Target: within 1.3x of /bin/true.
exec "$(dirname "$0")/vs_true.sh" "version" "--help"
