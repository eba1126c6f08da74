#!/usr/bin/env bash
# Benchmark of the in-memory INI object on an installation mask of many files: the Google
# Benchmark program (loading, looking up every key, peak heap of loading), then `qel pack` of a
# mask of that many tiny files, which reads the mask through the same object. Prints the figures.
#
#   bench/inifile/run.sh [BUILD_DIR]      (build first: ninja -C BUILD_DIR inifile_bench qel)
# Environment: BENCH_FILES (default 50000), BENCH_DIR (work folder, default a new one below /tmp,
# removed afterwards). Peak memory of `qel pack` needs GNU time (/usr/bin/time).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
files=${BENCH_FILES:-50000}
work=${BENCH_DIR:-$(mktemp -d /tmp/qel-inibench.XXXXXX)}
keep=${BENCH_DIR:+1}
trap '[ -z "$keep" ] && rm -rf "$work"' EXIT
mkdir -p "$work/files"

echo "== INI object, mask of $files files"
"$build/bench/inifile_bench" --files="$files" --benchmark_min_time=1

echo "== qel pack, mask of $files files"
export QEL_ROOT=$work/prefix QEL_UI=console
"$build/bin/qel" prefix init >/dev/null
( cd "$work/files" && seq 0 $(( files - 1 )) | xargs -n 1000 sh -c 'for i; do echo "f$i" > "f$i.txt"; done' _ )
{ printf '[General]\nName=X\nTargetDir=C:\\X\nTargetDirCanBeChanged=0\n[Extended]\nDoSleep=0\n'
  printf '[FilesToCopy]\nCount=%d\n' "$files"
  awk -v n="$files" -v d="$work/files" 'BEGIN { for (i = 0; i < n; i++) printf "Target%d=f%d.txt\nSource%d=%s/f%d.txt\n", i, i, i, d, i }'
} > "$work/mask.ini"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "qel pack: %e s, peak resident %M KiB" "$build/bin/qel" pack "$work/mask.ini" -o "$work/out.pak.exe" --level 6
else
  start=$(date +%s.%N)
  "$build/bin/qel" pack "$work/mask.ini" -o "$work/out.pak.exe" --level 6
  echo "qel pack: $(echo "$(date +%s.%N) - $start" | bc -l) s"
fi
