#!/usr/bin/env bash
# Cost of one completion request, the command a shell runs on every Tab,
# next to /bin/true, release build. Prints hyperfine's report, then the
# medians and their ratio to /bin/true. Target: within 1.5x of /bin/true.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/release/quillforge
if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quillforge
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$json" \
  /bin/true "$bin __complete posts list --pl" "$bin __complete \"\""

python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
print(f"\n{'command':<50} {'median':>10} {'ratio':>7}")
for r in results:
    print(f"{r['command']:<50} {r['median'] * 1000:>8.3f}ms {r['median'] / base:>7.2f}")
PY
