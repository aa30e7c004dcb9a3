# Sourced by the bench scripts. start_bench_server PAGES starts $server
# (bench_server) with PAGES pages of 100 records in the background, writing
# its output in the folder $tmp, waits until it listens and sets url to its
# address and server_pid to its process (for the caller's EXIT trap).
start_bench_server() {
  "$server" --port 0 --pages "$1" >"$tmp/server.out" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q listening "$tmp/server.out" 2>/dev/null && break
    sleep 0.1
  done
  url=$(sed -n 's/^bench_server listening on //p' "$tmp/server.out")
  [[ -n $url ]] || { echo "bench_server did not start" >&2; exit 1; }
}
