#!/usr/bin/env bash
# Benchmark of `qel download` over FTP against curl, from pyftpdlib (Debian's python3-pyftpdlib)
# on a free loopback port: one large file (`qel download URL FILE` against `curl -o`), and many
# small files (`qel download -d DIR URL...`, four at a time by default, against one
# `curl --parallel --parallel-max 4` with the same URLs), run alternately. Prints the median wall
# times, their ratio and the peak memory of qel. Both fetch in passive mode (curl's default;
# `--passive` for qel): pyftpdlib stalls sessions for good when several active-mode
# retrievals run at once (curl -P - shows the same), which would measure the server's fault.
# qel runs with the component's defaults, its log lines going nowhere (OnLog and OnProgress
# connected as the package manager connects them).
#
#   bench/download/ftp.sh [BIN_DIR]
# Environment: BENCH_BIG_MB (default 1024), BENCH_SMALL_COUNT (default 2000), BENCH_SMALL_KB
# (default 64), BENCH_ROUNDS (default 3), BENCH_DIR (work folder, default a new one below /tmp,
# removed afterwards), BENCH_FTP_SERVER (pyftpdlib, the default, or vsftpd: Debian's vsftpd,
# started with a configuration written here; it makes a process per session, and curl reuses
# its sessions while qel opens one per file, so the small-file figure differs between them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bin}
bin=$(cd "$bin" && pwd)
big_mb=${BENCH_BIG_MB:-1024}
small_count=${BENCH_SMALL_COUNT:-2000}
small_kb=${BENCH_SMALL_KB:-64}
rounds=${BENCH_ROUNDS:-3}
work=${BENCH_DIR:-$(mktemp -d /tmp/qel-ftp-bench.XXXXXX)}
keep=${BENCH_DIR:+1}
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -z "$keep" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT
mkdir -p "$work/pub/small"
export QEL_ROOT=$work/prefix QEL_UI=console

echo "preparing $big_mb MiB and $small_count files of $small_kb KiB ..." >&2
head -c $(( big_mb * 1024 * 1024 )) /dev/urandom > "$work/pub/big.bin"
head -c $(( small_count * small_kb * 1024 )) /dev/urandom |
  split -b $(( small_kb * 1024 )) -a 5 -d - "$work/pub/small/f"

# The server picks a free port and prints it.
cat > "$work/ftpd.py" <<'EOF'
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
auth = DummyAuthorizer()
auth.add_anonymous(sys.argv[1])
class Handler(FTPHandler):
    authorizer = auth
server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons = 512
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
EOF
if [ "${BENCH_FTP_SERVER:-pyftpdlib}" = vsftpd ]; then
  vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
  [ -x "$vsftpd" ] || { echo "vsftpd is missing (Debian package vsftpd)" >&2; exit 2; }
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/empty"
  cat > "$work/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/pub
local_enable=NO
write_enable=NO
secure_chroot_dir=$work/empty
max_clients=512
max_per_ip=512
xferlog_enable=NO
EOF
  "$vsftpd" "$work/vsftpd.conf" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
    sleep 0.1
  done
else
  coproc FTPD { exec /usr/bin/python3 "$work/ftpd.py" "$work/pub" 2>/dev/null; }
  server_pid=$FTPD_PID
  read -r port <&"${FTPD[0]}"
fi
base=ftp://127.0.0.1:$port

mapfile -t names < <(cd "$work/pub/small" && ls -1)
urls=()
curl_args=()
for n in "${names[@]}"; do
  urls+=("$base/small/$n")
  curl_args+=(-o "$n" "$base/small/$n")
done

have_time=0
[ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1 && have_time=1
now() { date +%s.%N; }
# run LABEL CMD...: wall seconds into $secs, peak KiB (GNU time) into $peak.
run() {
  local t0 t1
  t0=$(now)
  if (( have_time )); then
    /usr/bin/time -o "$work/mem" -f %M "$@" >/dev/null 2>&1
    peak=$(cat "$work/mem")
  else
    "$@" >/dev/null 2>&1
    peak=0
  fi
  t1=$(now)
  secs=$(echo "$t1 - $t0" | bc -l)
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -a qb cb qs cs
peak_big=0 peak_small=0
for (( r = 1; r <= rounds; r++ )); do
  echo "round $r/$rounds ..." >&2
  # The small files of each run go into a folder of their own, deleted only at the end: creating
  # files right after thousands were deleted is several times slower on ext4 for a while.
  mkdir -p "$work/out/q" "$work/out/c" "$work/out/q$r" "$work/out/c$r"
  run "$bin/qel" download --passive "$base/big.bin" "$work/out/q/big.bin"
  qb+=("$secs"); (( peak > peak_big )) && peak_big=$peak
  cmp -s "$work/out/q/big.bin" "$work/pub/big.bin" || { echo "qel: large file differs" >&2; exit 1; }
  run curl -s -o "$work/out/c/big.bin" "$base/big.bin"
  cb+=("$secs")
  rm -f "$work/out/q/big.bin" "$work/out/c/big.bin"

  small_qel() {
    run "$bin/qel" download --passive -d "$work/out/q$r" "${urls[@]}"
    qs+=("$secs"); (( peak > peak_small )) && peak_small=$peak
    (( $(ls "$work/out/q$r" | wc -l) == small_count )) || { echo "qel: small files missing" >&2; exit 1; }
  }
  small_curl() {
    ( cd "$work/out/c$r" && run curl -s --parallel --parallel-max 4 "${curl_args[@]}"; echo "$secs" > "$work/cs" )
    cs+=("$(cat "$work/cs")")
  }
  # The order alternates from round to round.
  if (( r % 2 )); then small_qel; small_curl; else small_curl; small_qel; fi
done

mb=$(median "${qb[@]}"); mc=$(median "${cb[@]}")
sb=$(median "${qs[@]}"); sc=$(median "${cs[@]}")
printf 'FTP, %d MiB:          qel %.2f s, curl %.2f s, ratio %.2f, qel peak %.1f MiB\n' \
  "$big_mb" "$mb" "$mc" "$(echo "$mb / $mc" | bc -l)" "$(echo "$peak_big / 1024" | bc -l)"
printf 'FTP, %d x %d KiB:    qel %.2f s, curl %.2f s, ratio %.2f, qel peak %.1f MiB\n' \
  "$small_count" "$small_kb" "$sb" "$sc" "$(echo "$sb / $sc" | bc -l)" "$(echo "$peak_small / 1024" | bc -l)"
