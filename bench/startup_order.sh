#!/usr/bin/env bash
# Writes cmake/startup-order.txt: the functions of the program that a short
# command runs (the start-up rows of bench/round2.sh and a few help and
# completion lines), by their link names. The Linux release build places
# them together at the start of the program's code (CMakeLists.txt,
# quillforge_link_runtime), so that a short command touches a few pages of
# code instead of one here and one there. Run it again after changes to the
# start-up path: the build fails when a name the list holds is not in the
# program (cmake/check_startup_names.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quillforge >/dev/null
bin=build/release/quillforge
home=$(mktemp -d)
trap 'rm -rf "$home" "$home.out"' EXIT

commands=(
  "version"
  "--help"
  "posts --help"
  "posts list --help"
  "__complete posts list --pl"
  "__complete \"\""
  "__complete posts \"\""
  "completion bash"
)
{
  echo "# Written by bench/startup_order.sh: functions a short command runs."
  # The C runtime's start and exit code, which callgrind shows as
  # "(below main)" or not at all.
  printf '%s\n' _start deregister_tm_clones register_tm_clones __do_global_dtors_aux frame_dummy
  for c in "${commands[@]}"; do
    eval "set -- $c"
    HOME=$home XDG_CONFIG_HOME=$home APPDATA=$home valgrind --tool=callgrind --demangle=no \
      --callgrind-out-file="$home.out" "$bin" "$@" >/dev/null 2>&1
    # One line per function with its cost; keep those of the program itself.
    callgrind_annotate --threshold=100 --inclusive=no "$home.out" |
      sed -nE 's|^ *[0-9,]+ +\([^)]*\) +(\?\?\?:)?([^ ]+) \[.*/quillforge\]$|\2|p' |
      awk '!/^0x/' |  # code callgrind knows only by its address
      sed -E "s/'[0-9]+$//"  # callgrind's mark of a second function of the same name
  done | awk '!seen[$0]++'
} >cmake/startup-order.txt
echo "cmake/startup-order.txt: $(grep -vc '^#' cmake/startup-order.txt) functions"
