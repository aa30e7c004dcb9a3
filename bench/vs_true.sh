#!/usr/bin/env bash
# Times program invocations next to /bin/true with hyperfine (-N, 20 warm-up
# runs, 300 runs), on the release build, and prints hyperfine's report, then
# each median and its ratio to /bin/true.
#   bench/vs_true.sh "ARGS..." ["ARGS..." ...]   (each runs build/release/quillforge ARGS)
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/release/quillforge
if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quillforge
fi

commands=(/bin/true)
for args in "$@"; do commands+=("$bin $args"); done

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$json" "${commands[@]}"

python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
width = max(len(r["command"]) for r in results) + 2
print(f"\n{'command':<{width}} {'median':>10} {'ratio':>7}")
for r in results:
    print(f"{r['command']:<{width}} {r['median'] * 1000:>8.3f}ms {r['median'] / base:>7.2f}")
PY
