#!/usr/bin/env bash
# media upload next to curl -T, over loopback HTTP to nginx, release build:
#   1. wall time of the upload of a 1 GiB file, in interleaved rounds
#      (bench/interleave.py: each round runs both, in turn), and once more
#      with hyperfine for its spread;
#   2. peak memory (/usr/bin/time -v) of media upload for a 1 MiB and a 1 GiB
#      file: the file is streamed, so both stay far under 32 MB.
# nginx stands in for the service and for the storage behind the signed URL:
# it answers POST /v1/media/create-upload-url with an upload URL on itself,
# and takes the PUT in a `dav_methods PUT` location. Its files live in
# /dev/shm when that exists, so the disk does not time the run.
# Environment: ROUNDS (default 10), SIZE_MIB (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-10}
size_mib=${SIZE_MIB:-1024}
bin=$PWD/build/release/quillforge
if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target quillforge
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "nginx is not installed (scripts/install-deps)" >&2; exit 1; }

base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
tmp=$(mktemp -d "$base/qf-upload-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null
  [[ -n ${KEEP:-} ]] && cat "$tmp/logs/error.log" >&2
  rm -rf "$tmp"
}
trap cleanup EXIT

# A free port, then nginx on it in the foreground.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port
mkdir -p "$tmp/www/upload" "$tmp/body" "$tmp/logs"
# Run as root, nginx's workers would be another user, shut out of $tmp.
user_line=
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$tmp/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
error_log $tmp/logs/error.log;
pid $tmp/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/body;
  fastcgi_temp_path $tmp/body;
  uwsgi_temp_path $tmp/body;
  scgi_temp_path $tmp/body;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
    client_max_body_size 0;
    location = /v1/media/create-upload-url {
      default_type application/json;
      return 200 '{"media_id":"med_bench","upload_url":"$url/upload/file"}';
    }
    location /upload/ {
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
EOF
"$nginx" -p "$tmp" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null -X POST "$url/v1/media/create-upload-url" && break
  sleep 0.1
done

# Files that begin as an MP4 does (media upload checks that), the rest zeros.
make_file() {
  printf '\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom' >"$2"
  head -c $(($1 * 1024 * 1024 - 24)) /dev/zero >>"$2"
}
make_file "$size_mib" "$tmp/big.mp4"
make_file 1 "$tmp/small.mp4"
export APPDATA=$tmp HOME=$tmp NO_UPDATE_CHECK=1
upload="$bin media upload $tmp/big.mp4 --raw --base-url $url --api-key bench-key"
put="curl -sS -o /dev/null -T $tmp/big.mp4 $url/upload/file"

echo "== upload of ${size_mib} MiB, $rounds interleaved rounds (first: media upload, second: curl -T)"
python3 bench/interleave.py "$rounds" "$upload" "$put"
echo
echo "== the same with hyperfine"
hyperfine -N --warmup 1 --runs "$rounds" "$upload" "$put"

echo
echo "== peak memory of media upload (/usr/bin/time -v)"
for f in small big; do
  /usr/bin/time -v $bin media upload "$tmp/$f.mp4" --raw --base-url "$url" --api-key bench-key \
    >/dev/null 2>"$tmp/time.txt"
  printf '%s.mp4 (%s bytes): %s KiB\n' "$f" "$(stat -c %s "$tmp/$f.mp4")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time.txt")"
done
/usr/bin/time -v curl -sS -o /dev/null -T "$tmp/big.mp4" "$url/upload/file" 2>"$tmp/time.txt"
printf 'curl -T big.mp4: %s KiB\n' "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time.txt")"
