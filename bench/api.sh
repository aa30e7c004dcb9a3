#!/usr/bin/env bash
# The API client next to curl over loopback HTTP, release build, against
# bench_server (a fast static stand-in of the service):
#   1. one record:  quillforge posts get X --raw   vs  curl -s URL -H 'Authorization: ...'
#   2. every page:  quillforge posts list --all --raw over PAGES pages of 100
#                   records  vs  curl -s -K urls.txt fetching the same URLs on
#                   one reused connection
#   3. peak memory of the --all run (/usr/bin/time -v) next to the bytes received.
# Environment: PAGES (default 1000), RUNS (default 10 for the walk).
set -euo pipefail
cd "$(dirname "$0")/.."

pages=${PAGES:-1000}
runs=${RUNS:-10}
bin=build/release/quillforge
server=build/release/bench/bench_server
if [[ ! -x $bin || ! -x $server ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target quillforge bench_server
fi

tmp=$(mktemp -d)
server_pid=
trap 'kill $server_pid 2>/dev/null; rm -rf "$tmp"' EXIT
source bench/server.sh
start_bench_server "$pages"

# The URLs the walk requests: every full page, then the empty one that ends it.
for ((offset = 0; offset <= pages * 100; offset += 100)); do
  echo "url = \"$url/v1/posts?limit=100&offset=$offset\""
done >"$tmp/urls.txt"
auth='Authorization: Bearer bench-key'
# The client's environment: no config file, no update check.
export APPDATA=$tmp HOME=$tmp

echo "== one record"
hyperfine -N --warmup 20 --runs 300 --export-json "$tmp/get.json" \
  "$bin posts get X --raw --base-url $url --api-key bench-key" \
  "curl -s $url/v1/posts/X -H '$auth'"

echo "== every page: $pages pages of 100 records"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/all.json" \
  "$bin posts list --all --raw --base-url $url --api-key bench-key" \
  "curl -s -K $tmp/urls.txt -H '$auth'"

received=$(curl -s -K "$tmp/urls.txt" -H "$auth" | wc -c)
printed=$("$bin" posts list --all --raw --base-url "$url" --api-key bench-key | wc -c)
/usr/bin/time -v "$bin" posts list --all --raw --base-url "$url" --api-key bench-key \
  2>"$tmp/time.txt" >/dev/null
rss_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time.txt")

python3 - "$tmp/get.json" "$tmp/all.json" "$received" "$printed" "$rss_kib" <<'PY'
import json, sys
get, walk = (json.load(open(p))["results"] for p in sys.argv[1:3])
received, printed, rss_kib = (int(x) for x in sys.argv[3:6])
def line(name, res, target):
    q, c = res[0]["median"], res[1]["median"]
    print(f"{name:<12} quillforge {q*1000:9.2f} ms   curl {c*1000:9.2f} ms   ratio {q/c:5.2f} (target {target})")
print()
line("one record", get, "<= 1.1")
line("every page", walk, "<= 1.1")
print(f"bytes received {received:,}; printed {printed:,}; peak RSS {rss_kib:,} KiB = "
      f"{rss_kib*1024/received:.2f}x the bytes received (target <= 4)")
PY
