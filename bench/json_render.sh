#!/usr/bin/env bash
# Times the json and table output forms on a large list body against `jq .`,
# and measures peak memory. Needs the release build:
#   cmake --preset release && cmake --build --preset release -j2 --target print_file
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/release/bench/print_file"
body="${BODY:-/tmp/quillforge-posts.json}"
[ -x "$bin" ] || { echo "build the release preset first ($bin missing)" >&2; exit 1; }
[ -s "$body" ] || python3 "$root/bench/gen_posts.py" 100000 > "$body"
echo "body: $body, $(stat -c %s "$body") bytes"

hyperfine --warmup 1 --runs "${RUNS:-10}" -N --output=null \
  "jq . $body" "$bin json $body" "$bin table $body"
# The same three again in interleaved rounds, which a machine whose speed
# drifts during the run affects alike.
python3 "$root/bench/interleave.py" "${ROUNDS:-10}" "jq . $body" "$bin json $body" "$bin table $body"

for mode in json table; do
  rss=$(/usr/bin/time -v "$bin" "$mode" "$body" 2>&1 >/dev/null |
        awk '/Maximum resident set size/ {print $6}')
  echo "peak RSS, $mode: ${rss} KiB"
done
