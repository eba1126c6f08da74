#!/usr/bin/env bash
# qel download against curl over loopback from nginx (started here on a free port):
#   large: one file, `qel download URL FILE` against `curl -o FILE URL`
#   small: many 64 KiB files, `qel download -d DIR URL...` against
#          `curl --parallel --parallel-max 4 --remote-name-all --output-dir DIR URL...`
# The tools run alternately; the figures are the medians of the rounds. qel runs with the
# component's defaults and its log lines going to a file (its OnLog and OnProgress connected).
#
# Usage: bench/download/run.sh [BUILD_DIR] [LARGE_MIB] [SMALL_COUNT] [ROUNDS]
#        (defaults: build, 1024, 2000, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
large_mib=${2:-1024}
small=${3:-2000}
rounds=${4:-3}
qel=$build/bin/qel
[ -x "$qel" ] || { echo "no $qel: build the project first" >&2; exit 2; }
PATH=$PATH:/usr/sbin
command -v nginx >/dev/null || { echo "nginx is missing (Debian package nginx-light)" >&2; exit 2; }

work=$(mktemp -d /tmp/qel-dlbench.XXXXXX)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www/small" "$work/tmp" "$work/out"

echo "preparing $large_mib MiB and $small x 64 KiB of random data ..."
head -c "${large_mib}M" /dev/urandom > "$work/www/large.bin"
python3 - "$work/www/small" "$small" <<'EOF'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "f%d.bin" % i), "wb") as f:
        f.write(os.urandom(65536))
EOF

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
  sleep 0.1
done
base=http://127.0.0.1:$port
mapfile -t urls < <(for i in $(seq 0 $((small - 1))); do echo "$base/small/f$i.bin"; done)

# measure NAME CMD...: wall seconds and peak memory (KiB) appended to $work/NAME.
measure() {
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>"$work/stderr" || {
    echo "$name failed:" >&2; tail -5 "$work/stderr" >&2; exit 1; }
  cat "$work/t" >> "$work/$name"
}

for r in $(seq "$rounds"); do
  rm -f "$work/out/large.bin"
  measure curl_large curl -s -o "$work/out/large.bin" "$base/large.bin"
  cmp -s "$work/out/large.bin" "$work/www/large.bin" || { echo "curl: large file differs" >&2; exit 1; }
  rm -f "$work/out/large.bin"
  measure qel_large "$qel" download "$base/large.bin" "$work/out/large.bin"
  cmp -s "$work/out/large.bin" "$work/www/large.bin" || { echo "qel: large file differs" >&2; exit 1; }
  rm -f "$work/out/large.bin"

  # Each run writes into a folder of its own, all deleted only at the end: creating files right
  # after thousands were deleted is several times slower on ext4 for a while (it skips the
  # recently freed inodes), which would measure the previous run's clean-up. The order of the
  # two tools alternates from round to round.
  mkdir -p "$work/out/curl-$r" "$work/out/qel-$r"
  small_curl() {
    measure curl_small curl -s --parallel --parallel-max 4 --remote-name-all --output-dir "$work/out/curl-$r" "${urls[@]}"
  }
  small_qel() {
    measure qel_small "$qel" download --parallel 4 -d "$work/out/qel-$r" "${urls[@]}"
    diff -rq "$work/out/qel-$r" "$work/www/small" >/dev/null || { echo "qel: small files differ" >&2; exit 1; }
  }
  if (( r % 2 )); then small_curl; small_qel; else small_qel; small_curl; fi
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local what=$1 limit=$2
  local c q m
  c=$(cut -d' ' -f1 "$work/curl_$what" | median)
  q=$(cut -d' ' -f1 "$work/qel_$what" | median)
  m=$(cut -d' ' -f2 "$work/qel_$what" | sort -n | tail -1)
  awk -v w="$what" -v c="$c" -v q="$q" -v m="$m" -v l="$limit" 'BEGIN {
    printf "%-6s curl %7.2f s   qel %7.2f s   ratio %.2f (goal <= %.2f)   qel peak memory %.1f MiB\n",
           w, c, q, q / c, l, m / 1024 }'
}
echo "rounds: $rounds, large: $large_mib MiB, small: $small x 64 KiB"
report large 1.25
report small 1.5
