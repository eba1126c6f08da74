#!/usr/bin/env bash
# Memory of the uninstaller reading large uninstall information files: files of BENCH_MB MiB
# (default 10) of empty records, of one record repeated, and of distinct file records, each read
# and checked whole by QELUninstaller before its first question (the file belongs to no installed
# package, so the unattended question is declined and nothing is changed). Prints the peak memory
# (GNU time's maximum resident set size) and the time per file, beside a file of one record.
#
#   bench/uninstall/run.sh [BIN_DIR]
# Environment: BENCH_MB (default 10), BENCH_DIR (work folder, default a new one below /tmp,
# removed afterwards).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bin}
bin=$(cd "$bin" && pwd)
mb=${BENCH_MB:-10}
work=${BENCH_DIR:-$(mktemp -d /tmp/qel-bench.XXXXXX)}
keep=${BENCH_DIR:+1}
trap '[ -z "$keep" ] && rm -rf "$work"' EXIT
mkdir -p "$work"
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }

export QEL_ROOT=$work/prefix QEL_UI=console
"$bin/qel" prefix init >/dev/null
drive_c=$QEL_ROOT/drive_c
mkdir -p "$drive_c/Bench"

python3 - "$drive_c/Bench" "$mb" <<'PY'
import struct, sys
folder, mb = sys.argv[1], int(sys.argv[2])
size = mb * 1024 * 1024
header = b"UI INFO\x01\x00" + b"  QEL Installer Uninstall Data  "
def rec_text(kind, text):
    t = text.encode("cp1252")
    return bytes([kind]) + struct.pack("<H", len(t)) + t
def write(name, make):
    out = bytearray(header)
    i = 0
    while len(out) < size:
        out += make(i)
        i += 1
    open(folder + "/" + name, "wb").write(out)
open(folder + "/one.ui.info", "wb").write(header + rec_text(1, "C:\\Bench\\a.dll"))
write("empty.ui.info", lambda i: rec_text(0, ""))
write("same.ui.info", lambda i: rec_text(1, "C:\\Bench\\Ordner\\Datei.dll"))
write("distinct.ui.info", lambda i: rec_text(1, "C:\\Bench\\Ordner\\Datei %d.dll" % i))
PY

printf '%-18s %10s %12s %10s\n' "file" "MiB" "peak RSS KiB" "seconds"
for f in one empty same distinct; do
    file=$drive_c/Bench/$f.ui.info
    set +e
    /usr/bin/time -f '%M %e' -o "$work/time.txt" "$bin/QELUninstaller" "C:\\Bench\\$f.ui.info" \
        </dev/null >/dev/null 2>"$work/err.txt"
    status=$?
    set -e
    if [ "$status" -ne 1 ]; then
        echo "$f: unexpected status $status" >&2
        tail -5 "$work/err.txt" >&2
    fi
    read -r rss secs < <(tail -1 "$work/time.txt")
    printf '%-18s %10.1f %12s %10s\n' "$f" "$(awk -v b="$(stat -c %s "$file")" 'BEGIN { print b / 1048576 }')" "$rss" "$secs"
done
