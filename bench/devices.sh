#!/usr/bin/env bash
# Each start-up device of the optimised Linux program (bench/README.md,
# "Start-up devices") against the same program without it: the sources of
# this tree built once as they are and once for each device with only that
# device taken out of CMakeLists.txt, their outputs compared, then
#   - bench/alternate running every build and /bin/true in turn, run by run
#     (ROUNDS rounds, default 3000), for `version` and for `--help`, the
#     first build copied under a second name as the run's noise;
#   - peak RSS and page faults (/usr/bin/time, the median of 21 runs);
#   - the size of each build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${ROUNDS:-3000}
alternate=$root/build/release/bench/alternate
if [[ ! -x $alternate ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 --target alternate
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, then the sed expressions that take the device out.
variants=(
  "with-all|"
  "no-exception-memory|/FUNCTION_LIST_DIR}\/src\/platform\/exception_memory.cc$/d"
  "no-startup-memory|/FUNCTION_LIST_DIR}\/src\/platform\/startup_memory.cc$/d"
  "no-terminate-handler|s|^\( *\)\${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src/platform/terminate_handler.cc)|\1)|;s/-DNO_DEMANGLER=ON/-DNO_DEMANGLER=OFF/"
  "no-code-order|/symbol-ordering-file=/d;/no-warn-symbol-ordering/d"
  "no-layout-script|/-Wl,-T,/d"
  "no-separate-segments|s/ -Wl,-z,separate-loadable-segments)/)/"
  "no-Os|s/PROPERTIES COMPILE_OPTIONS -Os)/PROPERTIES COMPILE_OPTIONS -O3)/"
  "no-gc-sections|s/-Wl,--gc-sections/-Wl,--no-gc-sections/"
  "no-lld|s/set(QUILLFORGE_ORDER_STARTUP ON)/set(QUILLFORGE_ORDER_STARTUP OFF)/"
)
names=()
for v in "${variants[@]}"; do
  name=${v%%|*}
  edit=${v#*|}
  mkdir -p "$work/$name/src"
  git ls-files -z | xargs -0 tar -cf - | tar -xf - -C "$work/$name/src"
  if [[ -n $edit ]]; then
    # Without a device the names it brings are missing: the check after
    # the link would refuse the build.
    echo "# not checked in this build" >"$work/$name/src/cmake/check_startup_names.cmake"
    sed -i "$edit" "$work/$name/src/CMakeLists.txt"
    if cmp -s CMakeLists.txt "$work/$name/src/CMakeLists.txt"; then
      echo "$name: the edit changed nothing in CMakeLists.txt" >&2
      exit 1
    fi
  fi
  (cd "$work/$name/src" && CCACHE_BASEDIR=$PWD cmake -S . -B ../b -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLFORGE_BUILD_TESTS=OFF -DQUILLFORGE_BUILD_TOOLS=OFF >/dev/null &&
    CCACHE_BASEDIR=$PWD cmake --build ../b -j6 --target quillforge >"$work/$name.log") ||
    { tail "$work/$name.log"; exit 1; }
  cp "$work/$name/b/quillforge" "$work/qf-$name"
  names+=("$name")
done
cp "$work/qf-with-all" "$work/qf-with-all-again"

home=$work/home
mkdir -p "$home"
export HOME=$home XDG_CONFIG_HOME=$home
for args in "version" "--help" "posts list --help" "completion bash" "__complete posts ''"; do
  want=$(eval "'$work/qf-with-all' $args" 2>&1 | md5sum)
  for name in "${names[@]}"; do
    [[ $(eval "'$work/qf-$name' $args" 2>&1 | md5sum) == "$want" ]] ||
      { echo "$name: the output of '$args' differs" >&2; exit 1; }
  done
done

echo "commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' (with changes)'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
for args in version --help; do
  commands=("$work/qf-with-all $args" "$work/qf-with-all-again $args" /bin/true)
  for name in "${names[@]:1}"; do commands+=("$work/qf-$name $args"); done
  echo "== $args, $rounds rounds"
  "$alternate" "$rounds" "${commands[@]}"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== peak RSS (KiB) and page faults, median of 21 runs; size (bytes)"
for name in "${names[@]}"; do
  line="$name"
  for args in version --help; do
    m=$(for _ in $(seq 21); do /usr/bin/time -f "%M %R" "$work/qf-$name" $args 2>&1 >/dev/null | tail -1; done |
      sort -n | sed -n 11p)
    line+="  $args: $m"
  done
  echo "$line  size: $(stat -c %s "$work/qf-$name")"
done
