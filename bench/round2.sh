#!/usr/bin/env bash
# Every figure of the heavy paths next to its anchor, from one run (see
# bench/README.md, "All figures in one run"):
#   - posts list --all --raw over PAGES pages from bench_server vs curl -s -K
#     fetching the same URLs on one connection;
#   - the json form of a list body (gen_posts.py, 100,000 records) and of an
#     object body holding that list under "data" vs jq .;
#   - the table form of the list body vs jq .;
#   - peak memory of every form of both bodies next to the body's size;
#   - version, --help and __complete vs /bin/true;
#   - bench/cpu_probe's fixed work, timed in the same rounds, for how fast
#     the machine ran meanwhile.
# The anchor and the program run in turn, round after round (the VM's speed
# drifts for seconds at a time). Environment: ROUNDS (default 7), PAGES
# (default 1000), BODY (list body to reuse), STARTUP_ROUNDS (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/release/quillforge
print_file=build/release/bench/print_file
server=build/release/bench/bench_server
alternate=build/release/bench/alternate
probe=build/release/bench/cpu_probe
if [[ ! -x $bin || ! -x $print_file || ! -x $server || ! -x $alternate || ! -x $probe ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target quillforge print_file bench_server alternate cpu_probe
fi

tmp=$(mktemp -d)
server_pid=
trap 'kill $server_pid 2>/dev/null; rm -rf "$tmp"' EXIT
source bench/server.sh
start_bench_server "${PAGES:-1000}"

list=${BODY:-/tmp/quillforge-posts.json}
[[ -s $list ]] || python3 bench/gen_posts.py 100000 >"$list"
object=${list%.json}-object.json
if [[ ! -s $object || $object -ot $list ]]; then
  { printf '{"data": '; cat "$list"; printf ', "has_more": false, "total": 100000}'; } >"$object"
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/round2.py --bin "$bin" --print-file "$print_file" --alternate "$alternate" \
  --probe "$probe" --url "$url" \
  --pages "${PAGES:-1000}" --list "$list" --object "$object" --tmp "$tmp" \
  --rounds "${ROUNDS:-7}" --startup-rounds "${STARTUP_ROUNDS:-10}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
